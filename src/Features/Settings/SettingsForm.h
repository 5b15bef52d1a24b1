#pragma once

#include <QString>

#include <functional>

class QFormLayout;
class QLabel;
class QMessageBox;
class QVBoxLayout;
class QWidget;

// The grouped form every settings page is made of: sections with an optional
// header above and an optional footer (secondary text) below, stacked in a
// scrollable column.
namespace SettingsForm {

// A page's column: `page` gets a scroll area whose content is the returned layout.
QVBoxLayout* makePage(QWidget* page);

// Appends a section to `column` and returns its form, whose rows are label and control.
QFormLayout* addSection(QVBoxLayout* column, const QString& header = {}, const QString& footer = {});

// A wrapped text in the secondary style (footers, notes).
QLabel* secondaryText(const QString& text, QWidget* parent = nullptr);

// Asks before a destructive action: a window-modal question whose one action is
// the destructive button `action` (and a Cancel). Returns at once; `onConfirm`
// runs when the user presses the action.
QMessageBox* confirmDestructive(QWidget* parent, const QString& title, const QString& message, const QString& action,
                                std::function<void()> onConfirm);

} // namespace SettingsForm
