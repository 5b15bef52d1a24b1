/*
 * Checks the design system's tokens and small widgets through what they expose: numbers, label
 * texts, tooltips and drawn pixels. Each test builds its own objects and shares no state, so order
 * does not matter. The widgets are never shown, but Qt still needs a QApplication before one is
 * constructed.
 */
#include "UI/DesignSystem/DS.h"
#include "UI/DesignSystem/ErrorBanner.h"
#include "UI/DesignSystem/Icons.h"
#include "UI/DesignSystem/LanguageBadge.h"
#include "UI/DesignSystem/LevelMeter.h"

#include <QLabel>
#include <gtest/gtest.h>

TEST(DesignTokens, Spacing)
{
    EXPECT_EQ(DS::Spacing::s, 8);
    EXPECT_EQ(DS::Spacing::m, 12);
}

TEST(DesignTokens, LevelFillsFourTimesItsValueAtMostAll)
{
    // Inside the range the fraction is four times the level (0.1 gives 0.4); 0.9 would give 3.6
    // and is held at 1. NaN has its own case because it compares false with both bounds, so a
    // plain clamp would pass it on.
    const std::pair<float, double> cases[] = {
        {0.0f, 0.0}, {0.1f, 0.4}, {0.25f, 1.0}, {0.9f, 1.0}, {-0.5f, 0.0}, {std::nanf(""), 0.0},
    };
    for (auto [level, fraction] : cases)
        EXPECT_NEAR(DS::levelFraction(level), fraction, 1e-6) << level;

    LevelMeter meter; // hidden: takes the level at once
    meter.setLevel(0.1f);
    EXPECT_NEAR(meter.shownFraction(), 0.4, 1e-6);
}

TEST(LanguageBadge, ShortNameAndTooltip)
{
    // A new badge already reads English, before any call to setLanguage.
    LanguageBadge badge;
    EXPECT_EQ(badge.text(), "EN");
    EXPECT_EQ(badge.toolTip(), "Meeting language: English");
    badge.setLanguage(MeetingLanguage::bangla);
    EXPECT_EQ(badge.text(), QString::fromUtf8("বাং"));
    EXPECT_EQ(badge.toolTip(), QString::fromUtf8("Meeting language: বাংলা"));
}

TEST(ErrorBanner, ShowsASelectableMessage)
{
    ErrorBanner banner("Transcript is not being saved: disk full");
    auto* text = banner.findChild<QLabel*>("message");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "Transcript is not being saved: disk full");
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(text->textFormat(), Qt::PlainText); // a message is never read as markup
}

TEST(Icons, EverySymbolTheViewsUseHasAnIcon)
{
    const char* symbols[] = {
        "record.circle", "stop.fill", "pause.fill", "play.fill", "arrow.up.left.and.arrow.down.right",
        "arrow.down.right.and.arrow.up.left", "speaker.wave.2", "mic", "mic.fill", "mic.slash", "folder",
        "exclamationmark.triangle.fill",
    };
    for (const char* symbol : symbols) {
        const QIcon icon = Icons::icon(QString::fromLatin1(symbol), Qt::red);
        ASSERT_FALSE(icon.isNull()) << symbol << " (" << Icons::themeName(symbol).toStdString() << ")";
        // Tinted: the drawn pixels carry the colour asked for.
        const QImage image = icon.pixmap(16, 16).toImage();
        bool red = false;
        // One solid red pixel is enough; the alpha limit skips faint antialiased edges.
        for (int y = 0; y < image.height() && !red; ++y)
            for (int x = 0; x < image.width() && !red; ++x)
                red = qAlpha(image.pixel(x, y)) > 128 && qRed(image.pixel(x, y)) > 200 && qGreen(image.pixel(x, y)) < 50;
        EXPECT_TRUE(red) << symbol;
    }
    EXPECT_TRUE(Icons::icon("no.such.symbol", Qt::red).isNull());
}
