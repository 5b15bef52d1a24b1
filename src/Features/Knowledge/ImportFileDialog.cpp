#include "Features/Knowledge/ImportFileDialog.h"

#include <QAbstractItemView>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>

ImportFileDialog::ImportFileDialog(QWidget* parent)
    : QFileDialog(parent, QStringLiteral("Add to Project Knowledge"))
{
    setObjectName(QStringLiteral("importDialog"));
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);
    setLabelText(QFileDialog::Accept, QStringLiteral("Add"));
    for (auto* view : findChildren<QAbstractItemView*>())
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The dialog has no message line of its own: a row below its buttons.
    auto* message = new QLabel(
        QStringLiteral("Choose files or folders. Secrets, dependencies, build output and binaries are skipped."), this);
    message->setObjectName(QStringLiteral("importMessage"));
    message->setWordWrap(true);
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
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
