#pragma once

#include <QFileDialog>
#include <QList>
#include <QUrl>

class QPushButton;

// The open dialog of "Add Files or Folder…" ("Add to Project Knowledge"): one dialog in which several files
// and folders are chosen at once. Qt's own (non-native) dialog, since a native
// one takes either files or one folder.
//
// Its accept button always reads "Add" and takes what is selected, folders
// included. Qt's own accept button renames itself "Open" whenever a folder is
// selected, so it is hidden and replaced by one of ours. Return (in the name
// field or the list) enters a typed or selected folder and takes files only: a
// whole folder, whose text may go to the cloud, is only added by pressing "Add".
class ImportFileDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit ImportFileDialog(QWidget* parent = nullptr);

    // What the user chose, in the dialog's order; empty until accepted.
    const QList<QUrl>& chosen() const { return m_chosen; }
    QPushButton* addButton() const { return m_add; }

public slots:
    // What "Add" does: takes the selected files and folders.
    void add();
    // What Return does (Qt's dialog calls it from the name field and for an
    // activated file): enters a single selected folder, takes files alone.
    void accept() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The selection as absolute paths; empty when a name does not exist.
    QStringList existingSelection() const;
    void take(const QStringList& paths);

    QPushButton* m_add = nullptr;
    QList<QUrl> m_chosen;
};
