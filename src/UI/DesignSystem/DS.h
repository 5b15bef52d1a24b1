#pragma once

#include "Core/Models/MeetingLanguage.h"
#include "Core/Models/SessionState.h"

#include <QColor>
#include <QFont>
#include <QLocale>
#include <QPalette>
#include <QString>

class QFrame;
class QWidget;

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

// The one wording of the session state: "Idle", "Connecting…", "Live",
// "Live · lost 2.5 s" (the seconds with one fractional digit in `locale`),
// "Paused", "Reconnecting…", "Reconnecting (2)…", "Stopping…", "Error".
QString statusText(const SessionState& state, double lostAudio,
                   const QLocale& locale = QLocale());
// The status dot: secondary when idle, green running, orange paused, red failed,
// yellow while starting, stopping or reconnecting.
QColor statusColour(SessionState::Kind kind, const QPalette& palette);

// What the microphone indicator shows for a status.
struct MicrophoneLook {
    bool visible = false;   // off: nothing, taking no space
    QString symbol;         // "mic", "mic.fill", "mic.slash"
    enum class Tint { secondary, accent, orange } tint = Tint::secondary;
    bool smallSymbol = false; // live: the small caption size
    bool showsMeter = false;  // live and not compact: a level meter 30 × 5
    QString help;             // the tooltip
};
MicrophoneLook microphoneLook(const MicrophoneStatus& status, bool compact);

// The language badge: "EN" or "বাং", and its tooltip "Meeting language: English"
// or "Meeting language: বাংলা".
QString languageShortName(MeetingLanguage language);
QString languageFullName(MeetingLanguage language);
QString languageHelp(MeetingLanguage language);

// The part of a level meter that is filled: level × 4, at most 1 (0 for a negative
// or not-a-number level), so a level of 0.25 or more fills it.
double levelFraction(float level);

// The thin, half-faded line between a header and the content below it.
QFrame* divider(QWidget* parent);

// A box with rounded corners (radius 6) on `fill`, named `name` (the style
// applies to the box alone, not to the frames inside it).
QFrame* tintedBox(const QString& name, const QColor& fill, QWidget* parent);
// Gives an existing frame that look (a widget that is itself the box).
void setTinted(QFrame* box, const QColor& fill);

} // namespace DS
