#pragma once

#include "Core/Models/MeetingLanguage.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

// The design tokens every window shares: spacing, colours and fonts, and the
// wording of the small badges, so that every view words and draws them alike.
namespace DS {

namespace Spacing {
inline constexpr int s = 8;
inline constexpr int m = 12;
} // namespace Spacing

// Colours, derived from the widget's palette so they follow a dark theme.
namespace Colour {
QColor primary(const QPalette& palette);
QColor secondary(const QPalette& palette);   // labels of lesser weight
QColor tertiary(const QPalette& palette);    // placeholders, time stamps
QColor quaternaryFill(const QPalette& palette);
QColor accent(const QPalette& palette);
QColor green();
QColor orange();
QColor red();
QColor yellow();
// `colour` at `opacity` (0 to 1).
QColor withOpacity(QColor colour, double opacity);
} // namespace Colour

// Fonts, sized from the application's font.
namespace Font {
QFont caption();      // small labels (badges, times, speaker names)
QFont smallCaption(); // the smallest labels (the language badge)
QFont callout();      // placeholders and banners
QFont system(double pointSize);
} // namespace Font

// The language badge: "EN" or "বাং", and its tooltip "Meeting language: English"
// or "Meeting language: বাংলা".
QString languageShortName(MeetingLanguage language);
QString languageFullName(MeetingLanguage language);
QString languageHelp(MeetingLanguage language);

// The part of a level meter that is filled: level × 4, at most 1 (0 for a negative
// or not-a-number level), so a level of 0.25 or more fills it.
double levelFraction(float level);

} // namespace DS
