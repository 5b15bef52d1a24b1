#pragma once

#include <QFileDialog>
#include <QList>
#include <QUrl>

// The open dialog of "Add Files or Folder…" ("Add to Project Knowledge"): one dialog in which several files
// and folders are chosen at once. Qt's own (non-native) dialog, since a native
// one takes either files or one folder; "Open" with a folder selected takes the
// folder instead of entering it (a double click still enters it).
class ImportFileDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit ImportFileDialog(QWidget* parent = nullptr);

    // What the user chose, in the dialog's order; empty until accepted.
    const QList<QUrl>& chosen() const { return m_chosen; }

public slots:
    void accept() override;

private:
    QList<QUrl> m_chosen;
};
