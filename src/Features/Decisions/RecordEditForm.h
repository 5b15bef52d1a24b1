#pragma once

#include <QWidget>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The small in-place form that edits a record's title and description: made for
// the one row being edited and laid over it. Return in the title, or "Save",
// saves; "Cancel" or Escape closes it. The texts are the form's own until then.
class RecordEditForm : public QWidget {
    Q_OBJECT

public:
    RecordEditForm(const QString& title, const QString& description, QWidget* parent = nullptr);

    QString title() const;
    QString description() const;
    QLineEdit* titleField() const { return m_title; }
    QPlainTextEdit* descriptionField() const { return m_description; }

signals:
    void saveRequested();
    void cancelRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLineEdit* m_title;
    QPlainTextEdit* m_description;
};
