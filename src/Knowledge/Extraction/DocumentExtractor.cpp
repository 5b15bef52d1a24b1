#include "Knowledge/Extraction/DocumentExtractor.h"

#include "Core/Utilities/PathExtension.h"
#include "Knowledge/Extraction/ExtractionError.h"
#include "Knowledge/Extraction/OpenDocumentReader.h"
#include "Knowledge/Extraction/PdfReader.h"
#include "Knowledge/Extraction/RtfReader.h"
#include "Knowledge/Extraction/WordBinaryReader.h"
#include "Knowledge/Extraction/WordXmlReader.h"

#include <QStringDecoder>

#include <uchardet.h>

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr qsizetype binaryCheckLength = 8192;

// The encoding the detector names for the bytes; empty when it names none.
QByteArray detectEncoding(QByteArrayView bytes)
{
    const std::unique_ptr<std::remove_pointer_t<uchardet_t>, decltype(&uchardet_delete)> detector(
        uchardet_new(), &uchardet_delete);
    if (!detector || uchardet_handle_data(detector.get(), bytes.data(), std::size_t(bytes.size())) != 0)
        return {};
    uchardet_data_end(detector.get());
    const char* name = uchardet_get_charset(detector.get());
    return name ? QByteArray(name) : QByteArray();
}

QString richText(const QByteArray& data, const QString& extension, const TextLimit& limit)
{
    if (extension == u"docx") {
        // A password-protected .docx is a compound file holding the encrypted
        // package (as is a .doc given the wrong name).
        if (WordBinaryReader::isCompoundFile(data))
            return WordBinaryReader::text(data, limit);
        return WordXmlReader::text(data, limit);
    }
    if (extension == u"doc") {
        // Word writes RTF under the .doc extension too.
        if (data.startsWith(QByteArrayLiteral("{\\rtf")))
            return RtfReader::text(data, limit);
        return WordBinaryReader::text(data, limit);
    }
    if (extension == u"odt")
        return OpenDocumentReader::text(data, limit);
    return RtfReader::text(data, limit);
}

bool isBlankOrTab(QChar c) { return c == u' ' || c == u'\t'; }

// Line ends become line feeds, no-break spaces spaces; control characters other
// than tab and line feed go, as do blanks and tabs at line ends; at most one empty
// line in a row; white space trimmed at both ends. Half a surrogate pair (readers
// of binary formats can meet one) becomes the replacement character.
QString clean(const QString& text)
{
    QString result;
    result.reserve(text.size());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        QChar c = text[i];
        if (c == u'\r') {
            if (i + 1 < size && text[i + 1] == u'\n')
                ++i;
            c = u'\n';
        } else if (c.unicode() == 0x00A0) {
            c = u' ';
        } else if (c.isHighSurrogate() && i + 1 < size && text[i + 1].isLowSurrogate()) {
            result += c;
            result += text[++i];
            continue;
        } else if (c.isSurrogate()) {
            c = QChar::ReplacementCharacter;
        } else if (c.category() == QChar::Other_Control && c != u'\t' && c != u'\n') {
            continue;
        }
        if (c == u'\n') {
            qsizetype end = result.size();
            while (end > 0 && isBlankOrTab(result[end - 1]))
                --end;
            result.truncate(end);
            if (end >= 2 && result[end - 1] == u'\n' && result[end - 2] == u'\n')
                continue;
        }
        result += c;
    }
    return result.trimmed();
}

std::vector<ExtractedText::Page> rawPages(const QByteArray& data, DocumentKind kind, const QUrl& url,
                                         const TextLimit& limit)
{
    switch (kind) {
    case DocumentKind::richText:
        return {{std::nullopt, richText(data, pathExtension(url.fileName()).toLower(), limit)}};
    case DocumentKind::pdf:
        return PdfReader::pages(data, limit);
    default: {
        QString text = DocumentExtractor::decodeText(data);
        limit.check(text.size());
        return {{std::nullopt, std::move(text)}};
    }
    }
}

} // namespace

namespace DocumentExtractor {

ExtractedText extract(const QByteArray& data, DocumentKind kind, const QUrl& url, const TextLimit& limit)
{
    std::vector<ExtractedText::Page> pages;
    try {
        pages = rawPages(data, kind, url, limit);
    } catch (const std::bad_alloc&) {
        throw ExtractionError::unreadable(QStringLiteral("not enough memory to read the file"));
    }
    ExtractedText result;
    for (ExtractedText::Page& page : pages) {
        QString text = clean(page.text);
        if (!text.isEmpty())
            result.pages.push_back({page.number, std::move(text)});
    }
    if (result.pages.empty())
        throw ExtractionError::empty();
    return result;
}

QString decodeText(const QByteArray& data)
{
    if (std::memchr(data.constData(), 0, std::size_t(std::min(data.size(), binaryCheckLength))))
        throw ExtractionError::binary();
    QByteArrayView bytes(data);
    // A byte-order mark would hide a Markdown heading on the first line.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);

    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;

    const QByteArray encoding = detectEncoding(bytes);
    if (!encoding.isEmpty()) {
        QStringDecoder detected(encoding.constData(), QStringConverter::Flag::Stateless);
        if (detected.isValid()) {
            text = detected.decode(bytes);
            if (!detected.hasError())
                return text;
        }
    }
    // Every byte sequence is Latin-1, so "unknown text encoding" cannot arise here.
    return QString::fromLatin1(bytes);
}

} // namespace DocumentExtractor
