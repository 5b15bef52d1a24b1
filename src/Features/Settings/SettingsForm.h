#pragma once

#include <QString>

class QFormLayout;
class QLabel;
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

} // namespace SettingsForm
