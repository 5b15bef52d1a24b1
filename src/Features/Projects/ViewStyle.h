#pragma once

#include "Core/Models/MeetingLanguage.h"

#include <QBrush>
#include <QLabel>
#include <QString>

// Small shared pieces of the project and meeting pages.
namespace ViewStyle {

// A caption-sized label of plain text (statuses and errors carry outside text),
// in the secondary text colour unless a colour is named.
QLabel* caption(const QString& text, QWidget* parent, const QString& colour = {});
QString languageName(MeetingLanguage language);
// The background of a highlighted transcript line: the accent colour at 15 %.
QBrush highlight();

} // namespace ViewStyle
