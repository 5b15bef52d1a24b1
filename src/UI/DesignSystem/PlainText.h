#pragma once

#include <QFont>
#include <QString>
#include <Qt>

class QFontMetrics;

class QLabel;
class QWidget;

// Text the program did not write (meeting titles, project and document names,
// window titles, model answers, server messages, file text) is shown exactly as
// it is: never read as markup, never as a keyboard mnemonic. Every view shows
// such text through these.
namespace PlainText {

// A label that shows `text` literally: a QLabel otherwise guesses the format and
// draws "<b>…</b>" bold and "<img src=…>" as an image it loads.
QLabel* label(const QString& text = {}, QWidget* parent = nullptr);
// Makes `label` show `text` literally from now on.
void show(QLabel* label, const QString& text);

// The text colour of a label: the palette's, or a lighter shade of it for
// labels of lesser weight (DS::Colour::secondary and tertiary).
enum class Tone { primary, secondary, tertiary };
void setTone(QLabel* label, Tone tone);

// A wrapped, selectable label in `font` and `tone`: how the views show a
// record's, a summary's or an answer's text. It keeps its height for the last
// widths a layout asked about, so a list of hundreds of such labels lays out
// again in what its changed labels cost (Qt's own label measures its text anew
// each time a layout asks).
QLabel* paragraph(const QString& text, QWidget* parent, const QFont& font = QFont(), Tone tone = Tone::primary);

// The text of a button, check box, tab, group box or menu item that has no
// keyboard mnemonic: every "&" doubled, so "R&D" reads "R&D" and not "RD".
QString withoutMnemonic(const QString& text);

// A tooltip that shows `text` literally (tooltips guess the format too).
QString toolTip(const QString& text);

// An outside name (a meeting title, a project or document name) shown on one
// line: line breaks, tabs and other control characters read as spaces (a
// painter or label would start a new line at a break), and a name holding
// right-to-left letters or direction marks is isolated (FSI … PDI, with its own
// marks balanced inside), so it cannot turn round the text that follows it in
// the same line. A left-to-right name without marks comes back unchanged but for
// its spaces.
QString oneLine(const QString& text);

// The same, cut with "…" to `width` pixels of `metrics` (the isolation is
// applied after the cut, so the cut never drops its end).
QString oneLine(const QString& text, const QFontMetrics& metrics, int width,
                Qt::TextElideMode mode = Qt::ElideRight);

} // namespace PlainText
