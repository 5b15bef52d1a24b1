#include "Knowledge/Chunking/Chunker.h"

#include "Core/Utilities/TextTools.h"
#include "Core/Utilities/TokenEstimator.h"
#include "Knowledge/Chunking/ClampedInt.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

// The routes of the chunker by document kind: heading sections, code
// declarations, table row groups, transcript line groups.

namespace {

constexpr qsizetype headingTitleCharacters = 80;
constexpr qsizetype declarationTitleCharacters = 100;
constexpr qsizetype tableRowCharacters = 4000;
constexpr qint64 meetingPauseSeconds = 90;

// A text's first `count` characters, without walking short texts: a text of at
// most `count` UTF-16 units cannot hold more characters than that.
QString characterPrefix(QStringView text, qsizetype count)
{
    if (text.size() <= count)
        return text.toString();
    return TextTools::graphemePrefix(text.toString(), count);
}

// The declaration pattern. Unicode properties make \w, \s and \b match letters
// and spaces beyond ASCII; compiled once, up front, so that threads matching
// against it only read it.
const QRegularExpression& declarationPattern()
{
    static const QRegularExpression pattern = [] {
        QRegularExpression compiled(
            QStringLiteral(
                R"re(^(export\s+(default\s+)?)?(public|private|protected|internal|fileprivate|open|static|final|abstract|async|override|@\w+|\s)*(func|class|struct|enum|protocol|extension|actor|interface|trait|impl|fn|def|function|module|namespace|type|const\s+\w+\s*=\s*(async\s*)?\(|let\s+\w+\s*=\s*(async\s*)?\()\b)re"),
            QRegularExpression::UseUnicodePropertiesOption);
        compiled.optimize();
        return compiled;
    }();
    return pattern;
}

// A comment or attribute line that belongs to the declaration below it.
bool belongsToDeclaration(QStringView line)
{
    const QStringView p = TextTools::trimBlanksView(line);
    static const char16_t* const prefixes[] = {u"///", u"//", u"/*", u"*", u"#[", u"@", u"\"\"\""};
    for (const char16_t* prefix : prefixes) {
        if (p.startsWith(QStringView(prefix)))
            return true;
    }
    return p.startsWith(u'#') && !p.startsWith(u"#!");
}

// Optional sign and ASCII digits, nothing else, within 64 bits.
std::optional<qint64> strictInteger(QStringView text)
{
    qsizetype i = 0;
    const bool negative = !text.isEmpty() && text[0] == u'-';
    if (!text.isEmpty() && (text[0] == u'-' || text[0] == u'+'))
        ++i;
    if (i == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Accumulated towards the sign, so the most negative value is readable.
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, negative ? -digit : digit, &value))
            return std::nullopt;
    }
    return value;
}

// value × 60 + next, saturated at the integer's bounds: a stamp with huge numbers
// gives a huge time, never an overflow.
qint64 foldedSeconds(qint64 value, qint64 next)
{
    constexpr qint64 highest = std::numeric_limits<qint64>::max();
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    qint64 product = 0;
    if (__builtin_mul_overflow(value, 60, &product))
        product = value < 0 ? lowest : highest;
    qint64 result = 0;
    if (__builtin_add_overflow(product, next, &result))
        result = next < 0 ? lowest : highest;
    return result;
}

// later - earlier > limit, also where the difference does not fit 64 bits.
bool gapExceeds(qint64 later, qint64 earlier, qint64 limit)
{
    qint64 gap = 0;
    if (__builtin_sub_overflow(later, earlier, &gap))
        return later > earlier;
    return gap > limit;
}

} // namespace

std::vector<ChunkDraft> Chunker::chunk(const ExtractedText& text, DocumentKind kind) const
{
    switch (kind) {
    case DocumentKind::markdown:
    case DocumentKind::record:
        return pack(markdownUnits(text.fullText()), overlapTokens);
    case DocumentKind::text:
    case DocumentKind::pdf:
    case DocumentKind::richText: {
        // Page boundaries do not break chunks; a chunk carries the page of its first unit.
        std::vector<Unit> units;
        for (const ExtractedText::Page& page : text.pages) {
            for (Unit& unit : paragraphUnits(page.text, page.number, std::nullopt))
                units.push_back(std::move(unit));
        }
        return pack(units, overlapTokens);
    }
    case DocumentKind::code:
        return pack(codeUnits(text.fullText()), 0);
    case DocumentKind::data:
        return pack(lineUnits(text.fullText()), 0);
    case DocumentKind::table:
        return tableChunks(text.fullText());
    case DocumentKind::meeting:
        return meetingChunks(text.fullText());
    }
    return {};
}

// --- Heading sections ---

std::optional<Chunker::Heading> Chunker::heading(QStringView line)
{
    const QStringView t = TextTools::trimBlanksView(line);
    qsizetype level = 0;
    while (level < t.size() && t[level] == u'#')
        ++level;
    if (level < 1 || level > 6)
        return std::nullopt;
    const QStringView rest = t.sliced(level);
    if (rest.isEmpty() || rest[0] != u' ')
        return std::nullopt;
    QStringView title = TextTools::trimBlanksView(rest);
    while (title.startsWith(u'#'))
        title = title.sliced(1);
    while (title.endsWith(u'#'))
        title.chop(1);
    title = TextTools::trimBlanksView(title);
    if (title.isEmpty())
        return std::nullopt;
    return Heading{int(level), characterPrefix(title, headingTitleCharacters)};
}

std::vector<Chunker::Unit> Chunker::markdownUnits(const QString& text) const
{
    std::vector<Unit> units;
    std::vector<Heading> path;
    bool inFence = false;
    // The open section's lines are contiguous in the text: a range replaces a buffer.
    qsizetype sectionStart = 0;
    qsizetype sectionEnd = -1; // end of the last line taken; -1 while none is

    const auto closeSection = [&] {
        const QStringView body =
            sectionEnd < 0 ? QStringView() : QStringView(text).sliced(sectionStart, sectionEnd - sectionStart);
        sectionEnd = -1;
        std::optional<QString> section;
        if (!path.empty()) {
            QStringList titles;
            for (const Heading& h : path)
                titles.append(h.title);
            section = titles.join(QStringLiteral(" \u203A "));
        }
        for (Unit& unit : paragraphUnits(body, std::nullopt, section))
            units.push_back(std::move(unit));
    };

    qsizetype lineStart = 0;
    while (lineStart <= text.size()) {
        qsizetype lineEnd = text.indexOf(u'\n', lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        const QStringView line = QStringView(text).sliced(lineStart, lineEnd - lineStart);
        const QStringView t = TextTools::trimBlanksView(line);
        if (t.startsWith(u"```") || t.startsWith(u"~~~")) {
            inFence = !inFence;
        } else if (!inFence) {
            if (std::optional<Heading> h = heading(t)) {
                closeSection();
                std::erase_if(path, [&](const Heading& entry) { return entry.level >= h->level; });
                path.push_back(std::move(*h));
            }
        }
        if (sectionEnd < 0)
            sectionStart = lineStart;
        sectionEnd = lineEnd;
        lineStart = lineEnd + 1;
    }
    closeSection();
    return units;
}

// --- Declarations ---

bool Chunker::isDeclarationLine(QStringView line)
{
    if (line.isEmpty() || line.front().isSpace())
        return false;
    return declarationPattern().match(line).hasMatch();
}

QString Chunker::declarationTitle(QStringView line)
{
    QStringView t = TextTools::trimBlanksView(line);
    if (const qsizetype brace = t.indexOf(u'{'); brace >= 0)
        t = t.first(brace);
    return characterPrefix(TextTools::trimBlanksView(t), declarationTitleCharacters);
}

std::vector<Chunker::Unit> Chunker::codeUnits(const QString& text) const
{
    // Lines as ranges of the text, so a unit's body is one slice.
    struct Line {
        qsizetype begin;
        qsizetype end;
    };
    std::vector<Line> lines;
    for (qsizetype begin = 0;;) {
        const qsizetype end = text.indexOf(u'\n', begin);
        lines.push_back({begin, end < 0 ? text.size() : end});
        if (end < 0)
            break;
        begin = end + 1;
    }
    const auto lineAt = [&](std::size_t i) {
        return QStringView(text).sliced(lines[i].begin, lines[i].end - lines[i].begin);
    };

    std::vector<Unit> units;
    std::size_t start = 0;
    std::optional<QString> title;

    const auto closeAt = [&](std::size_t end) {
        if (start >= end)
            return;
        const QStringView body = QStringView(text).sliced(lines[start].begin, lines[end - 1].end - lines[start].begin);
        if (!body.trimmed().isEmpty())
            appendUnits(body, title, std::nullopt, clampedInt(qint64(start) + 1), clampedInt(qint64(end)), units);
        start = end;
    };

    // The first line never opens a unit of its own; it only titles a text whose
    // one declaration it is.
    const bool firstIsDeclaration = isDeclarationLine(lineAt(0));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (i <= start || !isDeclarationLine(lineAt(i)))
            continue;
        std::size_t b = i;
        while (b > start && belongsToDeclaration(lineAt(b - 1)))
            --b;
        closeAt(b);
        title = declarationTitle(lineAt(i));
    }
    // No title yet means no later line was a declaration: only the first line can be.
    if (!title && firstIsDeclaration)
        title = declarationTitle(lineAt(0));
    closeAt(lines.size());
    return units;
}

// --- Tables ---

std::vector<ChunkDraft> Chunker::tableChunks(const QString& text) const
{
    std::vector<QStringView> rows;
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (!TextTools::isBlank(line))
            rows.push_back(line);
    }
    if (rows.empty())
        return {};

    // The header starts every chunk. One whose estimate alone exceeds the target
    // would leave every row a chunk of its own (a huge header over many short rows
    // gives hundreds of thousands of chunks, each too long to embed): then only its
    // first characters are repeated, counted as half the target, so rows share
    // chunks again.
    QString header = rows.front().toString();
    qint64 headerTokens = TokenEstimator::estimate(header);
    if (headerTokens > targetTokens) {
        header = characterPrefix(header, tableRowCharacters);
        headerTokens = targetTokens / 2;
    }

    std::vector<ChunkDraft> drafts;
    QStringList current;
    qint64 sum = headerTokens;
    qint64 first = 2; // row positions count the header as 1

    const auto closeGroup = [&](qint64 last) {
        if (current.isEmpty())
            return;
        ChunkDraft draft;
        draft.content = header + u'\n' + current.join(u'\n');
        draft.tokenCount = clampedInt(sum);
        draft.sectionTitle = QStringLiteral("Rows %1\u2013%2").arg(first - 1).arg(last - 1);
        draft.startLine = clampedInt(first);
        draft.endLine = clampedInt(last);
        drafts.push_back(std::move(draft));
        current.clear();
        sum = headerTokens;
        first = last + 1;
    };

    for (std::size_t k = 1; k < rows.size(); ++k) {
        const qint64 rowTokens = TokenEstimator::estimate(rows[k]);
        if (sum + rowTokens > targetTokens)
            closeGroup(qint64(k));
        // A long row is stored cut, but its whole estimate counts.
        current.append(characterPrefix(rows[k], tableRowCharacters));
        sum += rowTokens;
    }
    closeGroup(qint64(rows.size()));
    return drafts;
}

// --- Meeting transcripts ---

std::optional<qint64> Chunker::timestampSeconds(QStringView line)
{
    const QStringView t = TextTools::trimBlanksView(line);
    if (!t.startsWith(u'['))
        return std::nullopt;
    const qsizetype close = t.indexOf(u']');
    if (close < 0)
        return std::nullopt;
    qint64 seconds = 0;
    for (QStringView piece : t.sliced(1, close - 1).split(u':', Qt::SkipEmptyParts)) {
        if (const std::optional<qint64> number = strictInteger(piece))
            seconds = foldedSeconds(seconds, *number);
    }
    return seconds;
}

std::vector<ChunkDraft> Chunker::meetingChunks(const QString& text) const
{
    struct Line {
        qint64 seconds; // -1 without a stamp
        QStringView text;
        int tokens;
    };

    std::vector<ChunkDraft> drafts;
    std::vector<Line> group;
    qint64 sum = 0;

    const auto closeGroup = [&] {
        if (group.empty())
            return;
        ChunkDraft draft;
        const Line& firstLine = group.front();
        if (firstLine.seconds >= 0) {
            draft.sectionTitle =
                clock(firstLine.seconds) + u'\u2013' + clock(std::max(group.back().seconds, firstLine.seconds));
        }
        qsizetype length = 0;
        for (const Line& line : group)
            length += line.text.size() + 1;
        draft.content.reserve(length);
        for (const Line& line : group) {
            if (&line != &group.front())
                draft.content += u'\n';
            draft.content += line.text;
        }
        draft.tokenCount = clampedInt(sum);
        drafts.push_back(std::move(draft));
        group.clear();
        sum = 0;
    };

    for (QStringView raw : QStringView(text).split(u'\n')) {
        const QStringView trimmed = TextTools::trimBlanksView(raw);
        if (trimmed.isEmpty())
            continue;
        const Line line{timestampSeconds(trimmed).value_or(-1), trimmed, TokenEstimator::estimate(trimmed)};
        if (!group.empty() && (sum + line.tokens > targetTokens ||
                               gapExceeds(line.seconds, group.back().seconds, meetingPauseSeconds)))
            closeGroup();
        group.push_back(line);
        sum += line.tokens;
    }
    closeGroup();
    return drafts;
}
