/*
 * Builds the in-place editor as a title line, a description box and a row of buttons, and reports
 * the user's choice through two signals. It stores nothing itself: whoever made the form listens
 * for saveRequested or cancelRequested, reads title() and description() while the form still
 * exists, and then closes it. Keys that its fields leave unhandled end up in keyPressEvent, which
 * decides what may travel on to the parent.
 */
#include "Features/Decisions/RecordEditForm.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

RecordEditForm::RecordEditForm(const QString& title, const QString& description, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("recordEditForm"));
    setAutoFillBackground(true);
    m_title = new QLineEdit(title, this);
    m_title->setObjectName(QStringLiteral("editTitle"));
    m_title->setPlaceholderText(QStringLiteral("Title"));
    m_title->setAccessibleName(QStringLiteral("Title"));
    m_description = new QPlainTextEdit(this);
    m_description->setObjectName(QStringLiteral("editDescription"));
    m_description->setPlaceholderText(QStringLiteral("Description"));
    m_description->setAccessibleName(QStringLiteral("Description"));
    m_description->setPlainText(description);
    // Tab moves on to the buttons instead of typing a tab character, so the form can be worked by
    // keyboard alone.
    m_description->setTabChangesFocus(true);
    const int line = m_description->fontMetrics().lineSpacing();
    // Between two and five text lines, plus 12 pixels: at a line spacing of 16 the box is 44 to 92
    // high, and longer text scrolls inside it.
    m_description->setMinimumHeight(line * 2 + 12);
    m_description->setMaximumHeight(line * 5 + 12);
    auto* save = new QPushButton(QStringLiteral("Save"), this);
    save->setObjectName(QStringLiteral("save"));
    save->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    layout->addWidget(m_title);
    layout->addWidget(m_description);
    layout->addLayout(buttons);

    connect(save, &QPushButton::clicked, this, &RecordEditForm::saveRequested);
    connect(m_title, &QLineEdit::returnPressed, this, &RecordEditForm::saveRequested);
    connect(cancel, &QPushButton::clicked, this, &RecordEditForm::cancelRequested);
    setFocusProxy(m_title);
}

QString RecordEditForm::title() const
{
    return m_title->text();
}

QString RecordEditForm::description() const
{
    return m_description->toPlainText();
}

void RecordEditForm::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        // Accepted, so that the same Escape does not also reach the list around the form.
        event->accept();
        emit cancelRequested();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The title field saved already; the key must not reach the list, where
        // it would act on the row.
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}
