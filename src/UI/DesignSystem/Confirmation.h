#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

// The one way a view asks before a destructive action: a window-modal question
// (named "confirmation") with the question as its title and text, what the
// action does below it, one destructive button and Cancel, the default. Every
// text is shown literally: questions hold the user's names ("Delete “R&D”?").
namespace Confirmation {

// The signature of `ask`, for views whose tests answer in its place.
using Ask = std::function<void(QWidget* parent, const QString& question, const QString& message,
                               const QString& action, std::function<void()> onConfirm)>;

// Opens the question and returns at once; `onConfirm` runs when the user presses
// `action`. The box deletes itself when it closes.
QMessageBox* ask(QWidget* parent, const QString& question, const QString& message, const QString& action,
                 std::function<void()> onConfirm);

} // namespace Confirmation
