#include "Knowledge/Chunking/Chunker.h"

#include "Core/Utilities/TextTools.h"
#include "Core/Utilities/TokenEstimator.h"
#include "Knowledge/Chunking/ClampedInt.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>

// The generic stages: sentences, hard splits, oversize splitting, the paragraph
// and line unit builders and the packer. The routes by document kind live in
// ChunkerKinds.cpp.

namespace {

bool isSentenceTerminator(QChar c)
{
    return c == u'\n' || c == u'.' || c == u'!' || c == u'?' || c == QChar(0x0964); // ।, the Bangla danda
}

} // namespace

namespace {

// Calls f with every sentence of the text (see Chunker::sentences), as views.
template <typename F>
void forEachSentence(QStringView text, F&& f)
{
    if (text.isEmpty())
        return;
    // A terminator counts only as a character of its own: a "." carrying a
    // combining mark is a different character.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const auto isCharacterBoundary = [&](qsizetype position) {
        finder.setPosition(position);
        return finder.isAtBoundary();
    };
    qsizetype pieceStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isSentenceTerminator(text[i]) && isCharacterBoundary(i) && isCharacterBoundary(i + 1)) {
            f(text.sliced(pieceStart, i + 1 - pieceStart));
            pieceStart = i + 1;
        }
    }
    if (pieceStart < text.size())
        f(text.sliced(pieceStart));
}

// Calls f with every piece of the hard split of the text (see Chunker::hardSplit).
template <typename F>
void forEachHardPiece(QStringView text, int limit, F&& f)
{
    if (TokenEstimator::estimate(text) <= limit) {
        f(text);
        return;
    }
    const qint64 length = std::max<qint64>(200, 2 * qint64(limit));
    // One walk over the text: cutting with a prefix per piece would start again
    // at the beginning every time.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype pieceStart = 0;
    qint64 clusters = 0;
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        if (++clusters == length) {
            f(text.sliced(pieceStart, next - pieceStart));
            pieceStart = next;
            clusters = 0;
        }
    }
    if (pieceStart < text.size())
        f(text.sliced(pieceStart));
}

} // namespace

QStringList Chunker::sentences(const QString& text)
{
    QStringList result;
    forEachSentence(text, [&](QStringView sentence) { result.append(sentence.toString()); });
    return result;
}

QStringList Chunker::hardSplit(const QString& text, int maxTokens)
{
    QStringList pieces;
    forEachHardPiece(text, maxTokens, [&](QStringView piece) { pieces.append(piece.toString()); });
    return pieces;
}

namespace {

// The oversize splitting of a text: its sentences, hard-split when long, refilled
// up to the target. The pieces lie one after the other in the text, so the
// refilled text is a range of it, with a running estimate: nothing is copied or
// estimated again until a unit is made.
void splitLongText(const Chunker& chunker, QStringView text, const std::optional<QString>& section,
                   std::optional<int> page, std::optional<int> startLine, std::vector<Chunker::Unit>& into)
{
    qsizetype currentStart = 0;
    qsizetype currentEnd = 0; // currentStart == currentEnd: nothing collected
    qint64 currentQuarters = 0;
    std::optional<int> nextLine = startLine;

    const auto flush = [&] {
        const QStringView trimmed = text.sliced(currentStart, currentEnd - currentStart).trimmed();
        currentStart = currentEnd;
        currentQuarters = 0;
        if (trimmed.isEmpty())
            return;
        const int lines = clampedInt(qint64(trimmed.count(u'\n')) + 1);
        Chunker::Unit piece{trimmed.toString(), TokenEstimator::estimate(trimmed), section, page, std::nullopt,
                            std::nullopt};
        if (nextLine) {
            piece.startLine = *nextLine;
            piece.endLine = clampedInt(qint64(*nextLine) + lines - 1);
            nextLine = clampedInt(qint64(*nextLine) + lines);
        }
        into.push_back(std::move(piece));
    };

    forEachSentence(text, [&](QStringView sentence) {
        forEachHardPiece(sentence, chunker.targetTokens, [&](QStringView piece) {
            const qint64 quarters = TokenEstimator::quarterTokens(piece);
            if (TokenEstimator::fromQuarterTokens(currentQuarters + quarters) > chunker.targetTokens)
                flush();
            currentEnd = piece.data() + piece.size() - text.data();
            currentQuarters += quarters;
        });
    });
    flush();
}

} // namespace

std::vector<Chunker::Unit> Chunker::splitOversized(const Unit& unit) const
{
    if (unit.tokens <= maxTokens)
        return {unit};
    std::vector<Unit> result;
    splitLongText(*this, unit.text, unit.section, unit.page, unit.startLine, result);
    return result;
}

void Chunker::appendUnits(QStringView text, const std::optional<QString>& section, std::optional<int> page,
                          std::optional<int> startLine, std::optional<int> endLine, std::vector<Unit>& into) const
{
    const int tokens = TokenEstimator::estimate(text);
    if (tokens <= maxTokens)
        into.push_back(Unit{text.toString(), tokens, section, page, startLine, endLine});
    else
        splitLongText(*this, text, section, page, startLine, into);
}

std::vector<Chunker::Unit> Chunker::paragraphUnits(QStringView text, std::optional<int> page,
                                                   const std::optional<QString>& section) const
{
    std::vector<Unit> units;
    for (QStringView piece : text.split(u"\n\n")) {
        const QStringView trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            appendUnits(trimmed, section, page, std::nullopt, std::nullopt, units);
    }
    return units;
}

std::vector<Chunker::Unit> Chunker::lineUnits(QStringView text) const
{
    std::vector<Unit> units;
    int index = 0;
    for (QStringView line : text.split(u'\n')) {
        ++index;
        if (!TextTools::isBlank(line))
            appendUnits(line, std::nullopt, std::nullopt, index, index, units);
    }
    return units;
}

std::vector<ChunkDraft> Chunker::pack(const std::vector<Unit>& units, int overlap) const
{
    std::vector<ChunkDraft> drafts;
    std::vector<const Unit*> pending;
    qint64 sum = 0;
    bool fresh = false; // a unit was added since the last chunk

    const auto flush = [&] {
        if (!fresh || pending.empty())
            return;
        const bool lined = std::any_of(pending.begin(), pending.end(), [](const Unit* u) { return u->startLine.has_value(); });
        const QString separator = lined ? QStringLiteral("\n") : QStringLiteral("\n\n");

        ChunkDraft draft;
        qsizetype length = 0;
        for (const Unit* u : pending)
            length += u->text.size() + separator.size();
        draft.content.reserve(length);
        for (const Unit* u : pending) {
            if (u != pending.front())
                draft.content += separator;
            draft.content += u->text;
            if (u->startLine && (!draft.startLine || *u->startLine < *draft.startLine))
                draft.startLine = u->startLine;
            if (u->endLine && (!draft.endLine || *u->endLine > *draft.endLine))
                draft.endLine = u->endLine;
        }
        draft.tokenCount = clampedInt(sum);
        draft.sectionTitle = pending.front()->section;
        draft.pageNumber = pending.front()->page;
        drafts.push_back(std::move(draft));

        // The overlap tail: trailing units that fit the overlap, never the first one.
        std::size_t tailBegin = pending.size();
        qint64 tailSum = 0;
        if (overlap >= 1 && pending.size() >= 2) {
            for (std::size_t i = pending.size() - 1; i >= 1; --i) {
                if (tailSum + pending[i]->tokens > overlap)
                    break;
                tailSum += pending[i]->tokens;
                tailBegin = i;
            }
        }
        pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(tailBegin));
        sum = tailSum;
        fresh = false;
    };

    for (const Unit& unit : units) {
        if (!pending.empty() && unit.section != pending.back()->section) {
            flush();
            pending.clear();
            sum = 0;
        } else if (!pending.empty() && sum + unit.tokens > targetTokens) {
            flush();
        }
        // The tail was part of the chunk just emitted; it is given up when it and
        // this unit together would be too large.
        if (sum + unit.tokens > maxTokens) {
            pending.clear();
            sum = 0;
        }
        pending.push_back(&unit);
        sum += unit.tokens;
        fresh = true;
    }
    flush();
    return drafts;
}
