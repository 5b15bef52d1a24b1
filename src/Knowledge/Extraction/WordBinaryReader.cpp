#include "Knowledge/Extraction/WordBinaryReader.h"

#include "Knowledge/Extraction/ExtractionError.h"

#include <QStringDecoder>
#include <QtEndian>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace {

ExtractionError invalid()
{
    return ExtractionError::unreadable(QStringLiteral("not a valid Word 97-2003 document"));
}

ExtractionError encrypted()
{
    return ExtractionError::unreadable(QStringLiteral("the Word document is encrypted"));
}

ExtractionError tooOld()
{
    return ExtractionError::unreadable(QStringLiteral("Word documents older than Word 97 are not supported"));
}

void ignoreLibraryMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) { }

void initializeLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gsf_init();
        // A damaged container makes the library warn on standard error; the
        // caller gets an error of its own instead.
        for (const char* domain : {"libgsf", "libgsf:msole"})
            g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_MASK), ignoreLibraryMessage, nullptr);
    });
}

// Owns one reference of a GObject.
template <typename T>
struct GObjectRef {
    T* object = nullptr;
    explicit GObjectRef(T* owned)
        : object(owned)
    {
    }
    ~GObjectRef()
    {
        if (object)
            g_object_unref(object);
    }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
};

// A stream of the container read whole. No stream can be larger than the file
// that holds it.
QByteArray readStream(GsfInfile* container, const char* name, qsizetype containerSize)
{
    GObjectRef<GsfInput> stream(gsf_infile_child_by_name(container, name));
    if (!stream.object)
        throw invalid();
    const gsf_off_t size = gsf_input_size(stream.object);
    if (size < 0 || size > containerSize)
        throw invalid();
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    if (size > 0
        && !gsf_input_read(stream.object, size_t(size), reinterpret_cast<guint8*>(bytes.data())))
        throw invalid();
    return bytes;
}

bool hasStream(GsfInfile* container, const char* name)
{
    GObjectRef<GsfInput> stream(gsf_infile_child_by_name(container, name));
    return stream.object != nullptr;
}

// Bounds-checked little-endian reads; a read past the end means a damaged file.
class Bytes {
public:
    explicit Bytes(const QByteArray& bytes)
        : m_bytes(bytes)
    {
    }
    qint64 size() const { return m_bytes.size(); }
    quint8 u8(qint64 offset) const { return quint8(at(offset, 1)[0]); }
    quint16 u16(qint64 offset) const { return qFromLittleEndian<quint16>(at(offset, 2)); }
    quint32 u32(qint64 offset) const { return qFromLittleEndian<quint32>(at(offset, 4)); }
    const char* at(qint64 offset, qint64 length) const
    {
        if (offset < 0 || length < 0 || offset > m_bytes.size() || length > m_bytes.size() - offset)
            throw invalid();
        return m_bytes.constData() + offset;
    }

private:
    const QByteArray& m_bytes;
};

// What the file information block at the start of the main stream says.
struct FileInformation {
    bool tableIsOne = false; // "1Table" holds the tables, else "0Table"
    quint32 mainTextLength = 0; // characters of the main text, from position 0
    quint32 pieceTableOffset = 0;
    quint32 pieceTableLength = 0;
    quint32 characterPropertiesOffset = 0; // bin table of character formatting pages
    quint32 characterPropertiesLength = 0;
};

FileInformation readFileInformation(const Bytes& main)
{
    const quint16 ident = main.u16(0);
    const quint16 version = main.u16(2);
    if (ident == 0xA5DC || ident == 0xA5DB || ident == 0xA59B || (ident == 0xA5EC && version < 0x00C0))
        throw tooOld();
    if (ident != 0xA5EC)
        throw invalid();
    const quint16 flags = main.u16(0x0A);
    if (flags & 0x0100) // encrypted or obfuscated
        throw encrypted();

    FileInformation info;
    info.tableIsOne = flags & 0x0200;
    // Three variable-length arrays follow the fixed 32-byte base: 16-bit values,
    // 32-bit values, and offset/length pairs, each led by its count.
    const qint64 shortsCount = main.u16(32);
    const qint64 longsAt = 34 + shortsCount * 2;
    const qint64 longsCount = main.u16(longsAt);
    const qint64 longs = longsAt + 2;
    if (longsCount < 4)
        throw invalid();
    info.mainTextLength = main.u32(longs + 3 * 4);
    const qint64 pairsAt = longs + longsCount * 4;
    const qint64 pairsCount = main.u16(pairsAt);
    const qint64 pairs = pairsAt + 2;
    if (pairsCount < 34)
        throw invalid();
    info.characterPropertiesOffset = main.u32(pairs + 12 * 8);
    info.characterPropertiesLength = main.u32(pairs + 12 * 8 + 4);
    info.pieceTableOffset = main.u32(pairs + 33 * 8);
    info.pieceTableLength = main.u32(pairs + 33 * 8 + 4);
    return info;
}

// One run of text in the main stream.
struct Piece {
    quint32 firstCharacter = 0;
    quint32 endCharacter = 0;
    quint32 offset = 0;  // byte offset in the main stream
    bool compressed = false; // one byte per character (windows-1252) instead of UTF-16
};

std::vector<Piece> readPieces(const Bytes& table, const FileInformation& info)
{
    qint64 position = info.pieceTableOffset;
    const qint64 end = qint64(info.pieceTableOffset) + info.pieceTableLength;
    if (end > table.size())
        throw invalid();
    // Property modifiers come first, then the piece table itself.
    while (position < end) {
        const quint8 type = table.u8(position);
        if (type == 1) {
            const qint16 length = qint16(table.u16(position + 1));
            if (length < 0)
                throw invalid();
            position += 3 + length;
        } else if (type == 2) {
            const qint64 length = table.u32(position + 1);
            const qint64 start = position + 5;
            if (length < 16 || (length - 4) % 12 != 0 || start + length > end)
                throw invalid();
            const qint64 count = (length - 4) / 12;
            std::vector<Piece> pieces;
            pieces.reserve(std::size_t(count));
            for (qint64 i = 0; i < count; ++i) {
                Piece piece;
                piece.firstCharacter = table.u32(start + i * 4);
                piece.endCharacter = table.u32(start + (i + 1) * 4);
                if (piece.endCharacter < piece.firstCharacter)
                    throw invalid();
                const quint32 location = table.u32(start + (count + 1) * 4 + i * 8 + 2);
                piece.compressed = location & 0x40000000;
                piece.offset = location & 0x3FFFFFFF;
                if (piece.compressed)
                    piece.offset /= 2;
                pieces.push_back(piece);
            }
            return pieces;
        } else {
            throw invalid();
        }
    }
    throw invalid();
}

// Size of a property modifier's operand, from the modifier's size code; 0 where
// the size cannot be told.
int operandSize(quint16 modifier, const Bytes& page, qint64 operandAt)
{
    switch (modifier >> 13) {
    case 0: case 1: return 1;
    case 2: case 4: case 5: return 2;
    case 3: return 4;
    case 7: return 3;
    case 6: return 1 + page.u8(operandAt);
    default: return 0;
    }
}

// The byte ranges of the main stream whose characters are marked deleted
// (tracked changes), sorted and merged.
std::vector<std::pair<quint32, quint32>> deletedRanges(const Bytes& main, const Bytes& table,
                                                       const FileInformation& info)
{
    constexpr quint16 markDeleted = 0x0800;
    std::vector<std::pair<quint32, quint32>> ranges;
    const qint64 length = info.characterPropertiesLength;
    if (length < 12 || (length - 4) % 8 != 0)
        return ranges;
    const qint64 start = info.characterPropertiesOffset;
    const qint64 count = (length - 4) / 8;
    table.at(start, length);
    for (qint64 i = 0; i < count; ++i) {
        const qint64 pageAt = qint64(table.u32(start + (count + 1) * 4 + i * 4) & 0x3FFFFF) * 512;
        if (pageAt + 512 > main.size())
            continue;
        const QByteArray pageBytes(main.at(pageAt, 512), 512);
        const Bytes page(pageBytes);
        const int runs = page.u8(511);
        if ((runs + 1) * 4 + runs > 511)
            continue;
        for (int run = 0; run < runs; ++run) {
            const int propertiesAt = page.u8((runs + 1) * 4 + run) * 2;
            if (propertiesAt == 0)
                continue;
            const int size = page.u8(propertiesAt);
            const qint64 end = std::min<qint64>(propertiesAt + 1 + size, 511);
            for (qint64 at = propertiesAt + 1; at + 2 <= end;) {
                const quint16 modifier = page.u16(at);
                const int operand = operandSize(modifier, page, at + 2);
                if (operand == 0 || at + 2 + operand > end)
                    break;
                if (modifier == markDeleted) {
                    const quint8 value = page.u8(at + 2);
                    if (value == 0x01 || value == 0x81)
                        ranges.emplace_back(page.u32(run * 4), page.u32((run + 1) * 4));
                }
                at += 2 + operand;
            }
        }
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<quint32, quint32>> merged;
    for (const auto& range : ranges) {
        if (!merged.empty() && range.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, range.second);
        else if (range.first < range.second)
            merged.push_back(range);
    }
    return merged;
}

class MainText {
public:
    MainText(std::vector<std::pair<quint32, quint32>> deleted, const TextLimit& limit)
        : m_deleted(std::move(deleted))
        , m_limit(limit)
    {
    }

    void add(char16_t c, quint32 offset)
    {
        switch (c) {
        case 0x13: // field begin: its instruction follows
            m_fields.push_back(false);
            ++m_instructionLevels;
            return;
        case 0x14: // field separator: its shown result follows
            if (!m_fields.empty() && !m_fields.back()) {
                m_fields.back() = true;
                --m_instructionLevels;
            }
            return;
        case 0x15: // field end
            if (!m_fields.empty()) {
                if (!m_fields.back())
                    --m_instructionLevels;
                m_fields.pop_back();
            }
            return;
        default:
            break;
        }
        // Fields nest: text shows only outside every open field's instruction.
        if (m_instructionLevels > 0)
            return;
        if (isDeleted(offset))
            return;
        switch (c) {
        case 0x0D: // paragraph end
        case 0x0B: // line break
        case 0x07: // end of a table cell or row
        case 0x0C: // page or section break
        case 0x0E: // column break
            m_text += u'\n';
            break;
        case 0x1E:
            m_text += QChar(0x2011);
            break;
        case 0x1F: // optional hyphen
            return;
        default:
            m_text += QChar(c);
            break;
        }
        // Pieces may list one stretch of the file over and over.
        m_limit.check(m_text.size());
    }

    QString take() { return std::move(m_text); }

private:
    bool isDeleted(quint32 offset) const
    {
        auto after = std::upper_bound(m_deleted.begin(), m_deleted.end(), offset,
                                      [](quint32 value, const auto& range) { return value < range.first; });
        return after != m_deleted.begin() && offset < std::prev(after)->second;
    }

    std::vector<std::pair<quint32, quint32>> m_deleted;
    std::vector<bool> m_fields; // open fields: true once past their instruction
    qint64 m_instructionLevels = 0; // open fields still in their instruction
    TextLimit m_limit;
    QString m_text;
};

QString wordDocumentText(const QByteArray& mainBytes, const QByteArray& tableBytes, const FileInformation& info,
                         const TextLimit& limit)
{
    const Bytes main(mainBytes);
    const Bytes table(tableBytes);
    MainText text(deletedRanges(main, table, info), limit);
    QStringDecoder windows1252("windows-1252", QStringConverter::Flag::Stateless);
    for (const Piece& piece : readPieces(table, info)) {
        if (piece.firstCharacter >= info.mainTextLength)
            break;
        const qint64 count = std::min(piece.endCharacter, info.mainTextLength) - piece.firstCharacter;
        if (piece.compressed) {
            const QString decoded = windows1252.decode(QByteArrayView(main.at(piece.offset, count), count));
            for (qint64 i = 0; i < decoded.size(); ++i)
                text.add(decoded[i].unicode(), piece.offset + quint32(i));
        } else {
            const char* units = main.at(piece.offset, count * 2);
            for (qint64 i = 0; i < count; ++i)
                text.add(qFromLittleEndian<quint16>(units + i * 2), piece.offset + quint32(i * 2));
        }
    }
    return text.take();
}

} // namespace

namespace WordBinaryReader {

bool isCompoundFile(const QByteArray& data)
{
    return data.startsWith(QByteArrayLiteral("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"));
}

QString text(const QByteArray& data, const TextLimit& limit)
{
    // Word 1 and 2 files are not compound files; they start with their own mark.
    if (data.size() >= 2) {
        const quint16 ident = qFromLittleEndian<quint16>(data.constData());
        if (ident == 0xA59B || ident == 0xA5DB)
            throw tooOld();
    }
    if (!isCompoundFile(data))
        throw invalid();
    initializeLibrary();

    GObjectRef<GsfInput> input(
        gsf_input_memory_new(reinterpret_cast<const guint8*>(data.constData()), data.size(), FALSE));
    GError* error = nullptr;
    GObjectRef<GsfInfile> container(gsf_infile_msole_new(input.object, &error));
    if (error)
        g_error_free(error);
    if (!container.object)
        throw invalid();
    // A password-protected Office Open XML document is a compound file too.
    if (hasStream(container.object, "EncryptedPackage"))
        throw encrypted();

    const QByteArray mainBytes = readStream(container.object, "WordDocument", data.size());
    const FileInformation info = readFileInformation(Bytes(mainBytes));
    const QByteArray tableBytes = readStream(container.object, info.tableIsOne ? "1Table" : "0Table", data.size());
    return wordDocumentText(mainBytes, tableBytes, info, limit);
}

} // namespace WordBinaryReader
