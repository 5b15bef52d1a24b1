#pragma once

#include "Core/Models/ChunkDraft.h" // what the chunker makes
#include "Core/Models/ChunkSizes.h"
#include "Core/Models/DocumentKind.h"
#include "Core/Utilities/DateText.h"
#include "Knowledge/Extraction/ExtractedText.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <vector>

// Cuts an extracted document into chunks in two stages: the text is cut into
// units along its own structure (paragraphs, lines, heading sections, code
// declarations), then the units are packed into chunks up to a token budget,
// with a short overlap of trailing units repeated at the start of the next chunk.
// All sizes are estimated tokens (TokenEstimator); every length in characters
// counts user-perceived characters (TextTools).
//
// A plain value: every operation is a pure function of its input and the three
// sizes, so it may run on any thread (the ingestion runs it off the GUI thread).
struct Chunker : ChunkSizes {
    // A piece of text packed into chunks. The units of one document stay in
    // document order.
    struct Unit {
        QString text;
        int tokens = 0; // the estimate of text
        std::optional<QString> section;
        std::optional<int> page;
        std::optional<int> startLine; // 1-based, inclusive
        std::optional<int> endLine;

        bool operator==(const Unit&) const = default;
    };

    struct Heading {
        int level = 0; // 1 to 6
        QString title;

        bool operator==(const Heading&) const = default;
    };

    // The clock text of a time offset within a meeting ("01:05", "1:02:05"). The
    // one such text of the program lives in DateText, so layers below the
    // knowledge engine use the same function.
    static QString clock(qint64 seconds) { return DateText::clock(seconds); }

    // --- Generic stages ---

    // The text cut after every line feed, ".", "!", "?" and "।"; the pieces keep
    // their terminators and are not trimmed.
    static QStringList sentences(const QString& text);
    // The text alone when its estimate is at most the limit, else cut into pieces
    // of max(200, 2 × limit) characters, the last holding the rest.
    static QStringList hardSplit(const QString& text, int maxTokens);
    // The unit itself when it fits maxTokens, else its sentences (hard-split when
    // long) refilled up to targetTokens, trimmed, with successive line numbers.
    std::vector<Unit> splitOversized(const Unit& unit) const;
    // Appends the units of a text at the given place: one unit with the text's
    // estimate, split as above when oversized.
    void appendUnits(QStringView text, const std::optional<QString>& section, std::optional<int> page,
                     std::optional<int> startLine, std::optional<int> endLine, std::vector<Unit>& into) const;
    // The text's paragraphs (cut at blank lines), trimmed and split when oversized.
    std::vector<Unit> paragraphUnits(QStringView text, std::optional<int> page,
                                     const std::optional<QString>& section) const;
    // One unit per non-blank line, untrimmed, with its line number.
    std::vector<Unit> lineUnits(QStringView text) const;
    // Units packed into chunk drafts; a section change always starts a new chunk.
    std::vector<ChunkDraft> pack(const std::vector<Unit>& units, int overlap) const;

    // --- By document kind ---

    // The chunk drafts of one document; empty when it has no indexable text.
    std::vector<ChunkDraft> chunk(const ExtractedText& text, DocumentKind kind) const;

    // Heading sections of Markdown (and of approved-record texts), titled by
    // their heading path.
    std::vector<Unit> markdownUnits(const QString& text) const;
    // Source code cut at top-level declarations, with the comments and attributes
    // above each declaration.
    std::vector<Unit> codeUnits(const QString& text) const;
    // Row groups of a table, each under the header line.
    std::vector<ChunkDraft> tableChunks(const QString& text) const;
    // Transcript lines grouped by budget and broken at pauses over 90 seconds.
    std::vector<ChunkDraft> meetingChunks(const QString& text) const;

    // A Markdown heading ("## Title") and its title, cut to 80 characters.
    static std::optional<Heading> heading(QStringView line);
    // The title of a declaration line: up to its first "{", cut to 100 characters.
    static QString declarationTitle(QStringView line);
    // A transcript line's leading time stamp ("[01:02:03]") in seconds; absent
    // without a leading "[" and a "]".
    static std::optional<qint64> timestampSeconds(QStringView line);
    // Whether a line opens a top-level declaration.
    static bool isDeclarationLine(QStringView line);

    bool operator==(const Chunker&) const = default;
};
