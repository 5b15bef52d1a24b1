#include "Knowledge/Extraction/RtfReader.h"

#include "Knowledge/Extraction/ExtractionError.h"

#include <QHash>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace {

// Real documents nest a few dozen groups; anything deeper is not a document.
constexpr std::size_t maxGroupDepth = 1024;
constexpr int ansiCodePage = 1252;

enum class Destination : std::uint8_t { text, skip, fontTable };

// Formatting state that a group inherits from its parent and that ends with it.
struct GroupState {
    // Nested groups copy this, so a group inside a skipped one is skipped too. Within a group it
    // never goes back to text; the closing brace restores the parent's value.
    Destination destination = Destination::text;
    int unicodeSkip = 1; // \ucN: fallback characters after each \uN
    int codePage = 0;    // of the current font; 0: the document's
    bool deleted = false;
};

// Destinations whose content is never document text.
bool isSkippedDestination(std::string_view word)
{
    // Whole words are compared. "fldrslt" is not listed, so a field's shown result stays in the
    // text while its instruction is dropped. The array size must match the list, as a larger one
    // would add empty entries.
    static constexpr std::array<std::string_view, 40> skipped{
        "colortbl", "stylesheet", "info", "pict", "fldinst", "header", "headerl", "headerr", "headerf",
        "footer", "footerl", "footerr", "footerf", "footnote", "annotation", "xe", "tc", "txe", "pntext",
        "pntxta", "pntxtb", "listtext", "listtable", "listoverridetable", "revtbl", "rsidtbl", "generator",
        "filetbl", "datastore", "themedata", "colorschememapping", "latentstyles", "xmlnstbl", "sp", "sn",
        "sv", "nonshppict", "ftnsep", "ftnsepc", "ftncn",
    };
    return std::find(skipped.begin(), skipped.end(), word) != skipped.end();
}

// Characters that control words stand for.
char16_t characterOf(std::string_view word)
{
    // A row written as a\cell b\cell\row comes out as the lines a and b followed by an empty line,
    // since the row adds its own line end after the last cell's.
    static constexpr std::array<std::pair<std::string_view, char16_t>, 20> characters{{
        {"par", u'\n'}, {"line", u'\n'}, {"sect", u'\n'}, {"page", u'\n'}, {"column", u'\n'},
        {"cell", u'\n'}, {"nestcell", u'\n'}, {"row", u'\n'}, {"nestrow", u'\n'}, {"tab", u'\t'},
        {"emdash", u'\u2014'}, {"endash", u'\u2013'}, {"emspace", u'\u2003'}, {"enspace", u'\u2002'},
        {"qmspace", u'\u2005'}, {"bullet", u'\u2022'}, {"lquote", u'\u2018'}, {"rquote", u'\u2019'},
        {"ldblquote", u'\u201C'}, {"rdblquote", u'\u201D'},
    }};
    for (const auto& [name, character] : characters) {
        if (name == word)
            return character;
    }
    // Zero means that the word stands for no character; controlWord tests for it, so no entry of
    // the table may map to zero.
    return 0;
}

// The Windows code page of a font character set; 0 for the document's own.
int codePageOfCharset(int charset)
{
    // For example, \fcharset204 gives 1251, which encodingName turns into "windows-1251".
    switch (charset) {
    case 77: return 10000;
    case 78: case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;
    case 255: return 850;
    default: return 0;
    }
}

QByteArray encodingName(int codePage)
{
    switch (codePage) {
    case 932: return "Shift_JIS";
    case 936: return "GBK";
    case 949: return "CP949";
    case 950: return "Big5";
    case 10000: return "macintosh";
    case 10007: return "x-mac-cyrillic";
    case 20866: return "KOI8-R";
    case 65001: return "UTF-8";
    default: break;
    }
    if (codePage == 874 || (codePage >= 1250 && codePage <= 1258))
        return "windows-" + QByteArray::number(codePage);
    // The name may be one that no decoder knows; decoderFor handles that case.
    return "IBM" + QByteArray::number(codePage);
}

// Holds the state of one pass over one document. It is used once: read() moves the text out at the
// end.
class Reader {
public:
    Reader(const QByteArray& data, const TextLimit& limit)
        : m_data(data.constData())
        , m_size(data.size())
        , m_limit(limit)
    {
    }

    QString read()
    {
        qsizetype start = 0;
        while (start < m_size && (m_data[start] == ' ' || m_data[start] == '\t' || m_data[start] == '\r'
                                  || m_data[start] == '\n'))
            ++start;
        // Just the prefix is compared, so any version number may follow. The position stays on the
        // brace, and the loop below opens the document's group like any other.
        if (m_size - start < 5 || std::string_view(m_data + start, 5) != "{\\rtf")
            throw ExtractionError::unreadable(QStringLiteral("not a valid RTF document"));
        m_position = start;
        // A base entry below the document's group keeps the stack from running empty: the loop
        // stops as soon as a closing brace leaves this entry alone.
        m_groups.push_back(GroupState{});

        while (m_position < m_size) {
            const char c = m_data[m_position++];
            if (c == '{') {
                flushBytes();
                // The base entry counts here, so 1024 open groups are accepted and the 1025th
                // throws.
                if (m_groups.size() > maxGroupDepth)
                    throw ExtractionError::unreadable(QStringLiteral("the RTF document is nested too deeply"));
                m_groups.push_back(m_groups.back());
                // A brace ends the fallback early, so a count larger than the characters present
                // cannot swallow text beyond the group's edge.
                m_fallbackToSkip = 0;
            } else if (c == '}') {
                flushBytes();
                m_fallbackToSkip = 0;
                m_groups.pop_back();
                if (m_groups.size() == 1)
                    break; // the document's group has ended
            } else if (c == '\\') {
                controlSequence();
            } else if (c == '\r' || c == '\n') {
                // Line ends of the file are not text.
            } else if (consumeFallback()) {
            } else if (static_cast<unsigned char>(c) >= 0x80) {
                appendByte(c);
            } else {
                append(QChar(char16_t(c)));
            }
        }
        // A file that ends before its last closing brace keeps the text read so far, including
        // bytes still waiting.
        flushBytes();
        return std::move(m_text);
    }

private:
    GroupState& state() { return m_groups.back(); }

    bool visible() { return state().destination == Destination::text && !state().deleted; }

    // After \uN the next characters (one per byte, symbol or control word) are the
    // fallback for readers without Unicode.
    bool consumeFallback()
    {
        if (m_fallbackToSkip == 0)
            return false;
        --m_fallbackToSkip;
        return true;
    }

    void append(QChar c)
    {
        // Waiting bytes come earlier in the document, so they must be decoded before this
        // character is added.
        flushBytes();
        if (visible()) {
            m_text += c;
            m_limit.check(m_text.size());
        }
    }

    // Bytes of a code page are gathered, so a two-byte character of an East Asian
    // code page is decoded whole.
    void appendByte(char byte)
    {
        // Visibility is decided when a byte arrives. flushBytes can therefore add its result
        // without asking again, even if the group has changed since.
        if (!visible())
            return;
        const int codePage = state().codePage != 0 ? state().codePage : m_documentCodePage;
        // One decoder handles the whole buffer, so bytes of different code pages must not share
        // it.
        if (!m_bytes.isEmpty() && codePage != m_bytesCodePage)
            flushBytes();
        m_bytesCodePage = codePage;
        m_bytes += byte;
    }

    void flushBytes()
    {
        if (m_bytes.isEmpty())
            return;
        QStringDecoder* decoder = decoderFor(m_bytesCodePage);
        m_text += decoder->decode(m_bytes);
        m_limit.check(m_text.size());
        // A lead byte left without its second byte must not affect the next run.
        decoder->resetState();
        m_bytes.clear();
    }

    QStringDecoder* decoderFor(int codePage)
    {
        auto found = m_decoders.find(codePage);
        if (found == m_decoders.end()) {
            // Shared pointers are used because the hash needs values it can copy, which a decoder
            // is not.
            auto decoder = std::make_shared<QStringDecoder>(encodingName(codePage).constData(),
                                                            QStringConverter::Flag::Stateless);
            if (!decoder->isValid())
                decoder = std::make_shared<QStringDecoder>("windows-1252", QStringConverter::Flag::Stateless);
            // The windows-1252 substitute is stored under the requested number as well, so an
            // unknown code page is looked up by name just once.
            found = m_decoders.insert(codePage, decoder);
        }
        return found.value().get();
    }

    int fontCodePage(int font) const
    {
        // A \cpg entry wins over the character set. An unknown font counts as character set 0,
        // which gives 0 and so the document's code page.
        const auto explicitPage = m_fontCodePages.constFind(font);
        if (explicitPage != m_fontCodePages.constEnd())
            return explicitPage.value();
        return codePageOfCharset(m_fontCharsets.value(font, 0));
    }

    // Starts just behind the backslash and leaves the position behind the whole sequence,
    // including a parameter and one delimiting space.
    void controlSequence()
    {
        if (m_position >= m_size)
            return;
        const char c = m_data[m_position];
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++m_position;
            controlSymbol(c);
            return;
        }
        const qsizetype wordStart = m_position;
        while (m_position < m_size && std::isalpha(static_cast<unsigned char>(m_data[m_position])))
            ++m_position;
        // Control words are at most 32 letters; longer ones match nothing.
        const std::string_view word(m_data + wordStart, std::size_t(std::min<qsizetype>(m_position - wordStart, 33)));

        bool hasParameter = false;
        bool negative = false;
        std::int64_t parameter = 0;
        if (m_position < m_size && m_data[m_position] == '-') {
            negative = true;
            ++m_position;
        }
        while (m_position < m_size && std::isdigit(static_cast<unsigned char>(m_data[m_position]))) {
            hasParameter = true;
            // The cap keeps a long row of digits from overflowing: 2^40 times ten plus nine still
            // fits in 64 bits.
            parameter = std::min<std::int64_t>(parameter * 10 + (m_data[m_position] - '0'), INT64_C(1) << 40);
            ++m_position;
        }
        if (negative)
            parameter = -parameter;
        if (m_position < m_size && m_data[m_position] == ' ')
            ++m_position; // the delimiter belongs to the control word

        if (word == "bin") {
            // Raw bytes follow; their count may be any number, so never more than is there.
            const std::int64_t count = std::max<std::int64_t>(parameter, 0);
            // The bytes are jumped over because they may contain braces or backslashes. This
            // happens before the fallback test, so binary data inside a fallback is passed over
            // too and counts as one character.
            m_position += qsizetype(std::min<std::int64_t>(count, m_size - m_position));
            consumeFallback();
            return;
        }
        // A control word that is part of a fallback is used up without any effect.
        if (consumeFallback())
            return;
        controlWord(word, hasParameter, parameter);
    }

    void controlSymbol(char c)
    {
        if (c == '\'') {
            const int high = m_position < m_size ? hexValue(m_data[m_position]) : -1;
            const int low = m_position + 1 < m_size ? hexValue(m_data[m_position + 1]) : -1;
            if (high < 0 || low < 0)
                return;
            m_position += 2;
            // Two-byte characters rely on values below 0x80 being gathered here too: in code page
            // 932, \'83\'5c is one character, U+30BD.
            if (!consumeFallback())
                appendByte(char(high * 16 + low));
            return;
        }
        if (consumeFallback())
            return;
        switch (c) {
        case '\\': case '{': case '}':
            append(QChar(char16_t(c)));
            break;
        case '~':
            append(QChar(0x00A0));
            break;
        case '_':
            append(QChar(0x2011));
            break;
        case '*':
            // An optional destination: whatever it is, it holds no document text.
            flushBytes();
            state().destination = Destination::skip;
            break;
        case '\n': case '\r':
            append(u'\n');
            break;
        default:
            break; // optional hyphen, index and formula marks
        }
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    void controlWord(std::string_view word, bool hasParameter, std::int64_t parameter)
    {
        const int value = int(std::clamp<std::int64_t>(parameter, INT32_MIN, INT32_MAX));
        GroupState& group = state();
        // Here \f names the entry being described instead of selecting a font, and the character
        // set or code page that follows is stored under that number.
        if (group.destination == Destination::fontTable) {
            if (word == "f")
                m_fontEntry = value;
            else if (word == "fcharset")
                m_fontCharsets.insert(m_fontEntry, value);
            else if (word == "cpg")
                m_fontCodePages.insert(m_fontEntry, value);
            return;
        }
        if (word == "u") {
            if (hasParameter) {
                // A signed 16-bit value; anything beyond is not a character.
                const std::int64_t unit = parameter < 0 ? parameter + 65536 : parameter;
                append(unit >= 0 && unit <= 0xFFFF ? QChar(char16_t(unit)) : QChar(QChar::ReplacementCharacter));
                m_fallbackToSkip = group.unicodeSkip;
            }
            return;
        }
        if (const char16_t character = characterOf(word)) {
            append(QChar(character));
            return;
        }
        // Words that reach this point end a run of bytes, so a lead byte before one is not joined
        // with a byte after it.
        flushBytes();
        if (word == "uc") {
            group.unicodeSkip = std::clamp(value, 0, 255);
        } else if (word == "f") {
            // Resolved when the font is selected; font table entries read later do not change it.
            group.codePage = fontCodePage(value);
        } else if (word == "plain") {
            group.codePage = fontCodePage(m_defaultFont);
            group.deleted = false;
        } else if (word == "deleted") {
            // \deleted and \deleted1 turn the mark on, \deleted0 turns it off.
            group.deleted = !hasParameter || value != 0;
        } else if (word == "ansicpg") {
            m_documentCodePage = value > 0 ? value : ansiCodePage;
        } else if (word == "ansi") {
            m_documentCodePage = ansiCodePage;
        } else if (word == "mac") {
            m_documentCodePage = 10000;
        } else if (word == "pc") {
            m_documentCodePage = 437;
        } else if (word == "pca") {
            m_documentCodePage = 850;
        } else if (word == "deff") {
            m_defaultFont = value;
        } else if (word == "fonttbl") {
            // A font table inside a skipped destination stays skipped.
            if (group.destination == Destination::text)
                group.destination = Destination::fontTable;
        } else if (isSkippedDestination(word)) {
            group.destination = Destination::skip;
        }
    }

    // Borrowed from the caller's byte array, which must outlive the reader.
    const char* m_data;
    qsizetype m_size;
    qsizetype m_position = 0;
    TextLimit m_limit;
    std::vector<GroupState> m_groups;
    QString m_text;
    int m_fallbackToSkip = 0;

    int m_documentCodePage = ansiCodePage;
    int m_defaultFont = 0;
    int m_fontEntry = 0;
    QHash<int, int> m_fontCharsets;
    QHash<int, int> m_fontCodePages;

    QByteArray m_bytes;
    int m_bytesCodePage = ansiCodePage;
    QHash<int, std::shared_ptr<QStringDecoder>> m_decoders;
};

} // namespace

namespace RtfReader {

QString text(const QByteArray& data, const TextLimit& limit)
{
    return Reader(data, limit).read();
}

} // namespace RtfReader
