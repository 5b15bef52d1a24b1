#pragma once

#include "Core/Models/DocumentKind.h"
#include "Core/Utilities/TextTools.h"

#include <QChar>

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

// Finds graph entities in indexed text without any cloud call: the technologies
// a text names (a fixed catalogue of 155 with their aliases) and the modules a
// code section declares. Its word set and bounded phrase search also decide the
// graph's mentions. The tables are built once, on first use, and never change;
// every function is pure and safe from any thread.
//
// "Letter or number" is decided per user-perceived character by the code point
// it starts with, so a Bangla word with vowel signs or a virama stays one word.
namespace RuleBasedExtractor {

// The catalogue: canonical name and its aliases (lower case, ending with the
// canonical name in lower case), in catalogue order.
const std::vector<std::pair<QString, QStringList>>& technologies();

// Aliases made of letters and numbers only, to their canonical name.
const QHash<QString, QString>& wordAliases();
// Every other alias (a blank, a point, a hyphen, a number sign …) with its
// canonical name, row by row; an alias may appear twice.
const std::vector<std::pair<QString, QString>>& phraseAliases();
// Words that are also ordinary English or too short to be sure of: they count
// only when the text also holds the canonical name as a whole word with its
// exact capitals, whatever the kind of document.
const QHash<QString, QString>& ambiguousWords();

// Calls `visit` with each piece of the text between characters that are neither
// letters nor numbers (a QStringView into the text), in order, empty pieces left
// out; the text is taken as it is, not lowered.
template <typename Visit>
void forEachWord(QStringView text, Visit&& visit)
{
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    const auto isWordCharacter = [&](qsizetype start) {
        if (ascii) {
            // Every ASCII character is a user-perceived character of its own here (a
            // carriage return joined to its line feed is no letter either way).
            const char16_t c = text[start].unicode();
            return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        }
        return QChar::isLetterOrNumber(TextTools::codePointAt(text, start));
    };
    std::vector<qsizetype> starts;
    if (!ascii)
        starts = TextTools::graphemeStarts(text);
    const qsizetype count = ascii ? text.size() : qsizetype(starts.size()) - 1;
    const auto startOf = [&](qsizetype i) { return ascii ? i : starts[std::size_t(i)]; };
    qsizetype wordStart = -1;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype start = startOf(i);
        if (isWordCharacter(start)) {
            if (wordStart < 0)
                wordStart = start;
        } else if (wordStart >= 0) {
            visit(text.mid(wordStart, start - wordStart));
            wordStart = -1;
        }
    }
    if (wordStart >= 0)
        visit(text.mid(wordStart));
}

// Those pieces as a list.
QStringList splitWords(QStringView text);

// The lower-cased text's words as a set.
QSet<QString> words(QStringView text);

// Whether `needle` occurs in `haystack` (plain, case-sensitive) with no letter or
// number directly before or after it: "react" is not in "reactive", ".net" is
// not in "asp.net". An empty needle is never found.
bool containsBounded(QStringView haystack, QStringView needle);

// Canonical names of the technologies the text names. An ambiguous word counts
// only when the text also holds its canonical name as a whole word, as written.
// Every kind of document follows the same rules.
QSet<QString> technologies(QStringView text, DocumentKind kind);
// The same for a caller that already holds the text lowered and its words.
QSet<QString> technologies(QStringView text, QStringView lower, const QSet<QString>& lowerWords, DocumentKind kind);

// Identifiers of the types the text declares ("class PaymentService" →
// "PaymentService"), in order, repeats kept; nothing for no text.
QStringList codeModules(const std::optional<QString>& text);

} // namespace RuleBasedExtractor
