/*
 * Feeds session and microphone states to the design system and checks the words, colours, symbols
 * and tooltips that come back. DS::statusText and DS::microphoneLook are called directly, while
 * StatusBadge and MicrophoneIndicator receive a status through setStatus and are then read back.
 * The tests share no objects, and those that cover many states loop over a table of cases.
 */
#include "UI/DesignSystem/DS.h"
#include "UI/DesignSystem/LevelMeter.h"
#include "UI/DesignSystem/MicrophoneIndicator.h"
#include "UI/DesignSystem/StatusBadge.h"

#include <gtest/gtest.h>

using State = SessionState;

// Lost seconds show with one decimal and only while running: 12.34 gives 12.3, while 0 and -1
// leave plain Live, and a paused session with 3 seconds lost still reads Paused. Reconnect attempt
// 1 has no number; attempts 2 and 8 show theirs.
TEST(StatusText, WordsEveryState)
{
    // A fixed locale keeps the expected decimal point independent of the machine that runs the
    // test.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const struct {
        State state;
        double lost;
        const char* text;
    } cases[] = {
        {State::idle(), 0, "Idle"},
        {State::starting(), 0, "Connecting…"},
        {State::running(), 0, "Live"},
        {State::running(), -1, "Live"},
        {State::running(), 12.34, "Live · lost 12.3 s"},
        {State::running(), 2.5, "Live · lost 2.5 s"},
        {State::paused(), 3, "Paused"},
        {State::reconnecting(1), 0, "Reconnecting…"},
        {State::reconnecting(2), 0, "Reconnecting (2)…"},
        {State::reconnecting(8), 0, "Reconnecting (8)…"},
        {State::stopping(), 0, "Stopping…"},
        {State::failed("Connection refused"), 0, "Error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DS::statusText(c.state, c.lost, english), QString::fromUtf8(c.text)) << c.text;
}

TEST(StatusText, LostSecondsUseTheLocalesDecimalSeparator)
{
    EXPECT_EQ(DS::statusText(State::running(), 2.5, QLocale(QLocale::German, QLocale::Germany)),
              QString::fromUtf8("Live · lost 2,5 s"));
    EXPECT_EQ(DS::statusText(State::running(), 2.5, QLocale(QLocale::French, QLocale::France)),
              QString::fromUtf8("Live · lost 2,5 s"));
}

TEST(StatusBadge, DotColourFollowsTheState)
{
    StatusBadge badge;
    // The idle colour is worked out from a palette, so the expected value must use the badge's
    // own.
    const QPalette palette = badge.palette();
    const std::pair<State, QColor> cases[] = {
        {State::idle(), DS::Colour::secondary(palette)}, {State::running(), DS::Colour::green()},
        {State::paused(), DS::Colour::orange()},         {State::failed("x"), DS::Colour::red()},
        {State::starting(), DS::Colour::yellow()},       {State::stopping(), DS::Colour::yellow()},
        {State::reconnecting(3), DS::Colour::yellow()},
    };
    for (const auto& [state, colour] : cases) {
        badge.setStatus(state, 0);
        EXPECT_EQ(badge.dotColour(), colour) << badge.text().toStdString();
    }
    // The message of a failure must not reach the badge, which says only Error.
    badge.setStatus(State::failed("Anything at all"), 0);
    EXPECT_EQ(badge.text(), "Error");
}

TEST(MicrophoneIndicator, ShowsEachStatus)
{
    const struct {
        MicrophoneStatus status;
        // The two live(true) rows differ only in this flag: compact drops the meter but keeps the
        // symbol and the tooltip.
        bool compact;
        bool visible;
        const char* symbol;
        bool meter;
        const char* help;
    } cases[] = {
        {MicrophoneStatus::off(), false, false, "", false, ""},
        {MicrophoneStatus::starting(), false, true, "mic", false, "Starting your microphone…"},
        {MicrophoneStatus::reconnecting(), false, true, "mic", false, "Reconnecting your microphone…"},
        {MicrophoneStatus::live(true), false, true, "mic.fill", true,
         "Transcribing your microphone as “You” · echo cancellation on"},
        {MicrophoneStatus::live(false), false, true, "mic.fill", true,
         "Transcribing your microphone as “You” · echo cancellation unavailable on this device (echo is still "
         "filtered from the transcript)"},
        {MicrophoneStatus::live(true), true, true, "mic.fill", false,
         "Transcribing your microphone as “You” · echo cancellation on"},
        {MicrophoneStatus::failed("No microphone is available."), false, true, "mic.slash", false,
         "Your microphone is not being transcribed: No microphone is available."},
    };
    for (const auto& c : cases) {
        // The host is never shown, so isVisible would be false for every row. The checks use
        // isHidden, which reports whether the indicator or meter itself was hidden.
        QWidget host;
        auto* indicator = new MicrophoneIndicator(&host);
        indicator->setStatus(c.status, 0.1f, c.compact);
        EXPECT_EQ(!indicator->isHidden(), c.visible) << c.help;
        EXPECT_EQ(indicator->look().symbol, QString::fromUtf8(c.symbol)) << c.help;
        EXPECT_EQ(!indicator->meter()->isHidden(), c.meter) << c.help;
        EXPECT_EQ(indicator->toolTip(), QString::fromUtf8(c.help));
        if (c.meter) {
            // The level 0.1 passed above must fill 0.4 of the meter; the tolerance absorbs the
            // rounding of the float 0.1f.
            EXPECT_NEAR(indicator->meter()->shownFraction(), 0.4, 1e-6);
        }
    }
    EXPECT_EQ(DS::microphoneLook(MicrophoneStatus::failed("x"), false).tint, DS::MicrophoneLook::Tint::orange);
    EXPECT_EQ(DS::microphoneLook(MicrophoneStatus::live(true), false).tint, DS::MicrophoneLook::Tint::accent);
}
