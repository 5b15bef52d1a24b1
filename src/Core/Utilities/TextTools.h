#pragma once

#include <QString>
#include <QStringView>

#include <vector>

// Text rules shared by every subsystem.
namespace TextTools {

// Removes leading and trailing blanks (Unicode space separators) and tabs only.
// Line breaks stay: where a rule says "trimmed", it never means line breaks
// (QString::trimmed would).
QString trimBlanks(QStringView text);
// The same, as a view into the given text (no copy).
QStringView trimBlanksView(QStringView text);

// True when the text holds nothing but blanks and tabs.
bool isBlank(QStringView text);

// True when the text holds a control character (C0, DEL or C1): such a text
// must never go into an HTTP header, where a line break would start a new one.
bool hasControlCharacter(QStringView text);

// The text as one line without invisible controls, for text taken from outside
// (a browser tab's title): each run of line breaks (U+2028 and U+2029 included)
// and tabs becomes one blank; other control characters and the bidirectional
// formatting characters (marks, embeddings, overrides, isolates) are dropped.
// Joiners stay: Bangla spelling needs them.
QString withoutControlCharacters(QStringView text);

// Number of user-perceived characters (grapheme clusters), so a Bangla letter
// with its vowel sign counts once.
qsizetype graphemeCount(QStringView text);

// The first `count` user-perceived characters; never cuts inside a cluster.
QString graphemePrefix(const QString& text, qsizetype count);

// Where each user-perceived character of the text starts (UTF-16 offsets,
// ascending), followed by the text's length: character i spans
// [starts[i], starts[i + 1]). Rules that say "a letter", "a blank" … of a
// character decide by the code point each one starts with, so a Bangla letter
// with its vowel sign or virama is one letter (a code-point rule would see a mark).
std::vector<qsizetype> graphemeStarts(QStringView text);

// The start of the user-perceived character that holds the UTF-16 unit at
// `position` (0 <= position < size).
qsizetype graphemeStart(QStringView text, qsizetype position);

// The code point at `position`; a surrogate pair is read whole, a lone
// surrogate gives U+FFFD.
char32_t codePointAt(QStringView text, qsizetype position);

} // namespace TextTools
