#pragma once

#include <QString>
#include <QStringView>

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

// Number of user-perceived characters (grapheme clusters), so a Bangla letter
// with its vowel sign counts once.
qsizetype graphemeCount(QStringView text);

// The first `count` user-perceived characters; never cuts inside a cluster.
QString graphemePrefix(const QString& text, qsizetype count);

} // namespace TextTools
