#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QKeySequence>
#include <QLabel>
#include <QString>
#include <QTextDocument>

// What a widget really shows of its text, decided as Qt decides it, so a test
// sees what the user sees rather than the string a view handed over.
namespace ShownText {

// A button, check box, tab or menu item: "&&" shows one "&", a single "&" marks
// the next letter as the mnemonic and is not shown.
inline QString ofMnemonicText(const QString& text)
{
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        shown.append(text[i]);
    }
    return shown;
}

inline QString of(const QAbstractButton* button)
{
    return ofMnemonicText(button->text());
}

inline QString of(const QAction* action)
{
    return ofMnemonicText(action->text());
}

// True when the text makes a keyboard mnemonic (an "&" the user never typed).
inline bool hasMnemonic(const QString& text)
{
    return !QKeySequence::mnemonic(text).isEmpty();
}

// Text that may be taken as markup: a label or tooltip of Qt::AutoText renders
// it as rich text when it looks like some.
inline QString ofMaybeRichText(const QString& text, Qt::TextFormat format = Qt::AutoText)
{
    if (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument document;
        document.setHtml(text);
        return document.toPlainText();
    }
    return text;
}

inline QString of(const QLabel* label)
{
    return ofMaybeRichText(label->text(), label->textFormat());
}

inline QString ofToolTip(const QString& toolTip)
{
    return ofMaybeRichText(toolTip);
}

// The labels under `root` (named by object name, else by text) that read their
// text as markup: what a view shows of a title, a name or a message must never be.
inline QStringList labelsReadingMarkup(const QWidget* root)
{
    QStringList found;
    for (const QLabel* label : root->findChildren<QLabel*>())
        if (!label->text().isEmpty() && ofMaybeRichText(label->text(), label->textFormat()) != label->text())
            found << (label->objectName().isEmpty() ? label->text() : label->objectName());
    return found;
}

} // namespace ShownText
