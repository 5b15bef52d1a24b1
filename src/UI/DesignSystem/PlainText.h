#pragma once

#include <QString>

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

// The text of a button, check box, tab, group box or menu item that has no
// keyboard mnemonic: every "&" doubled, so "R&D" reads "R&D" and not "RD".
QString withoutMnemonic(const QString& text);

// A tooltip that shows `text` literally (tooltips guess the format too).
QString toolTip(const QString& text);

} // namespace PlainText
