/*
 * Packs the outcome of an extraction, text or error, into one byte array and unpacks it again. The
 * encode overloads append fields through putNumber and putText; decode takes them in the same
 * order through a Reader, so a change of layout must be made on both sides. Bytes that do not fit
 * the layout raise the damaged error, while a well-formed error message is thrown as the error it
 * carries.
 */
#include "Knowledge/Extraction/ExtractionMessage.h"

#include <cstring>
#include <optional>

// Layout: the magic "BXT1", then 'T', the page count and per page its number
// (-1 for none) and its text; or 'E', the error's kind and its reason. Numbers
// are 32-bit and texts a 32-bit count of UTF-16 units followed by the units, all
// in the machine's own byte order.

namespace {

constexpr char magic[] = "BXT1";
constexpr qsizetype magicSize = 4;

void putNumber(QByteArray& out, qint32 value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }

void putText(QByteArray& out, const QString& text)
{
    putNumber(out, qint32(text.size()));
    out.append(reinterpret_cast<const char*>(text.utf16()), text.size() * qsizetype(sizeof(char16_t)));
}

// Holds a reference, so the byte array must outlive it.
class Reader {
public:
    explicit Reader(const QByteArray& bytes)
        : m_bytes(bytes)
    {
    }

    std::optional<qint32> number()
    {
        if (m_bytes.size() - m_at < qsizetype(sizeof(qint32)))
            return std::nullopt;
        qint32 value = 0;
        // Copied bytewise because the one-byte tag leaves numbers unaligned: the first starts at
        // offset 5.
        std::memcpy(&value, m_bytes.constData() + m_at, sizeof value);
        m_at += sizeof value;
        return value;
    }

    std::optional<QString> text()
    {
        const std::optional<qint32> units = number();
        // The count is checked against the whole units left before the string is built: with 7
        // bytes left, 7 / 2 = 3, so 3 units pass and 4 are refused.
        if (!units || *units < 0 || (m_bytes.size() - m_at) / qsizetype(sizeof(char16_t)) < *units)
            return std::nullopt;
        QString result(reinterpret_cast<const QChar*>(m_bytes.constData() + m_at), *units);
        m_at += *units * qsizetype(sizeof(char16_t));
        return result;
    }

    std::optional<char> tag()
    {
        if (m_at >= m_bytes.size())
            return std::nullopt;
        return m_bytes[m_at++];
    }

    bool atEnd() const { return m_at == m_bytes.size(); }
    void skip(qsizetype count) { m_at += count; }

private:
    const QByteArray& m_bytes;
    qsizetype m_at = 0;
};

ExtractionError damaged() { return ExtractionError::unreadable(ExtractionMessage::damagedReason()); }

ExtractionError errorOf(qint32 kind, const QString& reason)
{
    switch (ExtractionError::Kind(kind)) {
    case ExtractionError::Kind::unreadable: return ExtractionError::unreadable(reason);
    case ExtractionError::Kind::binary: return ExtractionError::binary();
    case ExtractionError::Kind::empty: return ExtractionError::empty();
    case ExtractionError::Kind::passwordProtected: return ExtractionError::passwordProtected();
    }
    // Reached when the number matches no kind, since the cast accepts any value.
    return damaged();
}

} // namespace

namespace ExtractionMessage {

QString damagedReason() { return QStringLiteral("the text reader's answer is damaged"); }

QByteArray encode(const ExtractedText& text)
{
    // One unnumbered page "Hi" takes 21 bytes: 4 magic, 1 tag, 4 page count, 4 page number, 4
    // length, 4 for two units.
    QByteArray out(magic, magicSize);
    out += 'T';
    putNumber(out, qint32(text.pages.size()));
    for (const ExtractedText::Page& page : text.pages) {
        putNumber(out, page.number.value_or(-1));
        putText(out, page.text);
    }
    return out;
}

QByteArray encode(const ExtractionError& error)
{
    QByteArray out(magic, magicSize);
    out += 'E';
    // The description is not sent; errorOf rebuilds it from kind and reason.
    putNumber(out, qint32(error.kind()));
    putText(out, error.reason());
    return out;
}

ExtractedText decode(const QByteArray& message)
{
    if (!message.startsWith(QByteArrayView(magic, magicSize)))
        throw damaged();
    Reader reader(message);
    reader.skip(magicSize);
    const std::optional<char> tag = reader.tag();
    if (tag == 'E') {
        const std::optional<qint32> kind = reader.number();
        const std::optional<QString> reason = reader.text();
        if (!kind || !reason || !reader.atEnd())
            throw damaged();
        throw errorOf(*kind, *reason);
    }
    // An absent tag equals neither letter, so the magic alone ends here too.
    if (tag != 'T')
        throw damaged();
    const std::optional<qint32> count = reader.number();
    if (!count || *count < 0)
        throw damaged();
    ExtractedText text;
    // Nothing is reserved from the count, which is still unproven; one too large fails at the
    // first page the bytes cannot supply.
    for (qint32 i = 0; i < *count; ++i) {
        const std::optional<qint32> number = reader.number();
        std::optional<QString> pageText = reader.text();
        if (!number || !pageText)
            throw damaged();
        text.pages.push_back({*number >= 0 ? std::optional<int>(*number) : std::nullopt, std::move(*pageText)});
    }
    if (!reader.atEnd())
        throw damaged();
    return text;
}

} // namespace ExtractionMessage
