/*
 * Builds a warning box with one destructive button and Cancel, opens it without blocking and
 * reports back through a callback. The connection is made before the box opens, and the box owns
 * its own lifetime from then on.
 */
#include "UI/DesignSystem/Confirmation.h"

#include "UI/DesignSystem/PlainText.h"

#include <QLabel>
#include <QPushButton>
#include <QMessageBox>

namespace Confirmation {

QMessageBox* ask(QWidget* parent, const QString& question, const QString& message, const QString& action,
                 std::function<void()> onConfirm)
{
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("confirmation"));
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(question);
    box->setText(question);
    box->setInformativeText(message);
    // Qt's own label for it guesses the format; the message may name a project.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        PlainText::show(informative, message);
    // The returned pointer dangles once the box has closed, so a caller must not hold on to it
    // unguarded.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QAbstractButton* destructive = box->addButton(PlainText::withoutMnemonic(action), QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    // Cancel arrives here too, hence the comparison with the destructive button. An empty
    // onConfirm is skipped, since calling an empty std::function throws.
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [destructive, onConfirm = std::move(onConfirm)](QAbstractButton* clicked) {
                         if (clicked == destructive && onConfirm)
                             onConfirm();
                     });
    box->open();
    return box;
}

} // namespace Confirmation
