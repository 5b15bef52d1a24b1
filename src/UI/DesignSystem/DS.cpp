/*
 * Maps application state to what views display: colours, fonts, status texts, microphone looks,
 * language names and small frames. The functions keep no state of their own; colours come from the
 * palette passed in or are fixed, and fonts start from the application's current font, so a result
 * does not follow a later palette or font change. Views have to ask again then. The text shades
 * derive from one another through withOpacity, and tintedBox styles its frame through setTinted.
 */
#include "UI/DesignSystem/DS.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsOpacityEffect>

#include <algorithm>
#include <cmath>

namespace DS {

namespace Colour {

QColor primary(const QPalette& palette)
{
    return palette.color(QPalette::WindowText);
}

QColor secondary(const QPalette& palette)
{
    return withOpacity(primary(palette), 0.62);
}

QColor tertiary(const QPalette& palette)
{
    return withOpacity(primary(palette), 0.38);
}

QColor quaternaryFill(const QPalette& palette)
{
    return withOpacity(primary(palette), 0.10);
}

QColor accent(const QPalette& palette)
{
    return palette.color(QPalette::Highlight);
}

QColor green()
{
    return QColor(0x34, 0xC7, 0x59);
}

QColor orange()
{
    return QColor(0xFF, 0x95, 0x00);
}

QColor red()
{
    return QColor(0xFF, 0x3B, 0x30);
}

QColor yellow()
{
    return QColor(0xFF, 0xCC, 0x00);
}

// Scales the alpha the colour already has instead of replacing it: a colour at 0.5 given 0.62 ends
// at 0.31. The product is clamped, so a factor above 1 cannot leave the valid range.
QColor withOpacity(QColor colour, double opacity)
{
    colour.setAlphaF(float(std::clamp(colour.alphaF() * opacity, 0.0, 1.0)));
    return colour;
}

} // namespace Colour

namespace Font {

namespace {
// A font sized in pixels reports a point size of -1; 10 points then serve as the base, so
// caption() gives 8.5.
QFont scaled(double factor)
{
    QFont font = QApplication::font();
    const double base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    font.setPointSizeF(base * factor);
    return font;
}
} // namespace

QFont caption()
{
    return scaled(0.85);
}

QFont smallCaption()
{
    return scaled(0.78);
}

QFont callout()
{
    return scaled(0.95);
}

QFont system(double pointSize)
{
    QFont font = QApplication::font();
    // NaN, infinity, zero and negative sizes leave the application font's own size in place.
    if (std::isfinite(pointSize) && pointSize > 0)
        font.setPointSizeF(pointSize);
    return font;
}

} // namespace Font

QString statusText(const SessionState& state, double lostAudio, const QLocale& locale)
{
    using Kind = SessionState::Kind;
    switch (state.kind) {
    case Kind::idle:
        return QStringLiteral("Idle");
    case Kind::starting:
        return QStringLiteral("Connecting\u2026");
    case Kind::running:
        // Lost audio shows only while running, with one decimal in the locale's format: 2.34 reads
        // as 2.3 in an English locale. A tiny loss such as 0.04 still shows, as 0.0.
        if (lostAudio > 0)
            return QStringLiteral("Live \u00B7 lost ") + locale.toString(lostAudio, 'f', 1) + QStringLiteral(" s");
        return QStringLiteral("Live");
    case Kind::paused:
        return QStringLiteral("Paused");
    case Kind::reconnecting:
        // Attempts 0 and 1 show no number; the count appears from the second attempt on.
        if (state.attempt < 2)
            return QStringLiteral("Reconnecting\u2026");
        return QStringLiteral("Reconnecting (") + QString::number(state.attempt) + QStringLiteral(")\u2026");
    case Kind::stopping:
        return QStringLiteral("Stopping\u2026");
    case Kind::failed:
        return QStringLiteral("Error");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new kind lacks a case.
    return {};
}

QColor statusColour(SessionState::Kind kind, const QPalette& palette)
{
    using Kind = SessionState::Kind;
    switch (kind) {
    case Kind::idle:
        return Colour::secondary(palette);
    case Kind::running:
        return Colour::green();
    case Kind::paused:
        return Colour::orange();
    case Kind::failed:
        return Colour::red();
    // All three transitional states share one colour; statusText tells them apart.
    case Kind::starting:
    case Kind::stopping:
    case Kind::reconnecting:
        return Colour::yellow();
    }
    return Colour::secondary(palette);
}

// Starts from a default look, and each case sets only what differs from it. A field left out of a
// case therefore keeps the default given in MicrophoneLook, and for off the whole look is that
// default.
MicrophoneLook microphoneLook(const MicrophoneStatus& status, bool compact)
{
    using Kind = MicrophoneStatus::Kind;
    MicrophoneLook look;
    switch (status.kind) {
    case Kind::off:
        break;
    case Kind::starting:
    case Kind::reconnecting:
        look.visible = true;
        look.symbol = QStringLiteral("mic");
        look.help = status.kind == Kind::starting ? QStringLiteral("Starting your microphone\u2026")
                                                  : QStringLiteral("Reconnecting your microphone\u2026");
        break;
    case Kind::live:
        look.visible = true;
        look.symbol = QStringLiteral("mic.fill");
        look.tint = MicrophoneLook::Tint::accent;
        look.smallSymbol = true;
        // The live state is the only one that can show the meter, and the compact form leaves it
        // out.
        look.showsMeter = !compact;
        look.help = status.echoCancellation
            ? QStringLiteral("Transcribing your microphone as \u201CYou\u201D \u00B7 echo cancellation on")
            : QStringLiteral("Transcribing your microphone as \u201CYou\u201D \u00B7 echo cancellation "
                             "unavailable on this device (echo is still filtered from the transcript)");
        break;
    case Kind::failed:
        look.visible = true;
        look.symbol = QStringLiteral("mic.slash");
        look.tint = MicrophoneLook::Tint::orange;
        look.help = QStringLiteral("Your microphone is not being transcribed: ") + status.message;
        break;
    }
    return look;
}

QString languageShortName(MeetingLanguage language)
{
    switch (language) {
    case MeetingLanguage::english:
        return QStringLiteral("EN");
    case MeetingLanguage::bangla:
        return QStringLiteral("\u09AC\u09BE\u0982");
    }
    return {};
}

QString languageFullName(MeetingLanguage language)
{
    switch (language) {
    case MeetingLanguage::english:
        return QStringLiteral("English");
    case MeetingLanguage::bangla:
        return QStringLiteral("\u09AC\u09BE\u0982\u09B2\u09BE");
    }
    return {};
}

QString languageHelp(MeetingLanguage language)
{
    return QStringLiteral("Meeting language: ") + languageFullName(language);
}

double levelFraction(float level)
{
    // Written as a negated comparison so that NaN also gives 0; level <= 0 would let it through.
    if (!(level > 0))
        return 0;
    // Levels are magnified four times and capped: 0.1 fills 0.4 of the meter, and 0.25 or more
    // fills it.
    return std::min(double(level) * 4, 1.0);
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    auto* faded = new QGraphicsOpacityEffect(line);
    faded->setOpacity(0.5);
    // The frame takes ownership of the effect, and a widget holds one effect at a time: setting
    // another deletes this one.
    line->setGraphicsEffect(faded);
    return line;
}

QFrame* tintedBox(const QString& name, const QColor& fill, QWidget* parent)
{
    auto* box = new QFrame(parent);
    // The name has to be set before setTinted, which builds its selector from it.
    box->setObjectName(name);
    setTinted(box, fill);
    return box;
}

// Can be called again to recolour a box, as it replaces the whole style sheet. The box needs an
// object name usable in a selector; the selector keeps the fill off child widgets with other
// names. HexArgb puts alpha first, so opaque green() becomes #ff34c759 and a translucent fill
// stays translucent.
void setTinted(QFrame* box, const QColor& fill)
{
    box->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 6px; }")
                           .arg(box->objectName(), fill.name(QColor::HexArgb)));
}

} // namespace DS
