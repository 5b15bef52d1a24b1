#include "Features/Knowledge/ImportFileDialog.h"

#include "UI/DesignSystem/PlainText.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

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

    if (auto* buttons = findChild<QDialogButtonBox*>()) {
        // Gone, not hidden: the button box shows its buttons again whenever it lays them out.
        if (QPushButton* own = buttons->button(QDialogButtonBox::Open)) {
            buttons->removeButton(own);
            delete own;
        }
        m_add = new QPushButton(QStringLiteral("Add"), buttons);
        m_add->setObjectName(QStringLiteral("add"));
        buttons->addButton(m_add, QDialogButtonBox::ActionRole);
        m_add->setDefault(true);
        connect(m_add, &QPushButton::clicked, this, &ImportFileDialog::add);
    }

    // The dialog has no message line of its own: a row below its buttons.
    auto* message = PlainText::label(
        QStringLiteral("Choose files or folders. Secrets, dependencies, build output and binaries are skipped."), this);
    message->setObjectName(QStringLiteral("importMessage"));
    message->setWordWrap(true);
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
}

QStringList ImportFileDialog::existingSelection() const
{
    QStringList paths;
    for (const QString& path : selectedFiles()) {
        const QFileInfo info(path);
        if (!info.exists())
            return {};
        paths.append(info.absoluteFilePath());
    }
    return paths;
}

void ImportFileDialog::take(const QStringList& paths)
{
    m_chosen.clear();
    for (const QString& path : paths)
        m_chosen.append(QUrl::fromLocalFile(path));
    QDialog::accept();
}

void ImportFileDialog::add()
{
    // The base dialog would open a selected folder instead of returning it.
    const QStringList paths = existingSelection();
    if (paths.isEmpty())
        return; // nothing chosen, or a mistyped name: stay open, as the base dialog does
    take(paths);
}

void ImportFileDialog::accept()
{
    const QStringList paths = existingSelection();
    if (paths.isEmpty())
        return;
    if (paths.size() == 1 && QFileInfo(paths.front()).isDir()) {
        setDirectory(paths.front());
        if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->clear();
        return;
    }
    for (const QString& path : paths)
        if (QFileInfo(path).isDir())
            return; // a folder among files is only added by "Add"
    take(paths);
}

void ImportFileDialog::keyPressEvent(QKeyEvent* event)
{
    // A focused button takes Return itself ("Add" adds, "Cancel" cancels), and the
    // name field answers it through accept(); what arrives here must not press the
    // default button, "Add".
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QFileDialog::keyPressEvent(event);
        return;
    }
    event->accept();
    // The list entered a folder, or took a file, as it was activated.
    if (qobject_cast<QAbstractItemView*>(focusWidget()) || !isVisible())
        return;
    accept();
}
