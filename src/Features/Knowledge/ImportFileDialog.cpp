#include "Features/Knowledge/ImportFileDialog.h"

#include <QAbstractItemView>
#include <QFileInfo>

ImportFileDialog::ImportFileDialog(QWidget* parent)
    : QFileDialog(parent, QStringLiteral("Add Files or Folder"))
{
    setObjectName(QStringLiteral("importDialog"));
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);
    setLabelText(QFileDialog::Accept, QStringLiteral("Add"));
    for (auto* view : findChildren<QAbstractItemView*>())
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
}

void ImportFileDialog::accept()
{
    // The base dialog opens a selected folder instead of returning it.
    QList<QUrl> urls;
    for (const QString& path : selectedFiles()) {
        const QFileInfo info(path);
        if (!info.exists())
            return; // a mistyped name: stay open, as the base dialog does
        urls.append(QUrl::fromLocalFile(info.absoluteFilePath()));
    }
    if (urls.isEmpty())
        return;
    m_chosen = urls;
    QDialog::accept();
}
