/*
 * Checks how window titles become meetings. The parser tests feed single titles to
 * MeetWindowParser and compare the key, name and code it finds, or expect no meeting, and check
 * which titles tell of a shared screen. The last test passes whole window lists to
 * MeetDetector::scan, which merges windows with the same key and sets the sharing flag. The key
 * links the two steps: it is the meeting code if the title has one, otherwise "title:" followed by
 * the name.
 */
#include "Features/MeetDetection/MeetDetector.h"
#include "Features/MeetDetection/MeetWindowParser.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

struct TitleCase {
    const char* title;
    const char* key;  // nullptr: no meeting
    const char* name; // nullptr: no name
    const char* code; // nullptr: no code
};

TEST(MeetWindowParser, ReadsMeetingsOutOfWindowTitles)
{
    // Take the second row: the "(2)" count is dropped from the front, the browser name and the
    // recording note from the end, which leaves "Weekly sync". It holds no code, so the key is
    // "title:Weekly sync". In the third row the code becomes the key, while the name keeps the
    // whole text, code included. A title that starts with its code yields no name, even with
    // "(Team)" after it.
    const TitleCase cases[] = {
        {"Meet - abc-defg-hij - Google Chrome", "abc-defg-hij", nullptr, "abc-defg-hij"},
        {"(2) Meet – Weekly sync – Camera recording – Google Chrome", "title:Weekly sync", "Weekly sync", nullptr},
        {"Meet — Sync abc-defg-hij", "abc-defg-hij", "Sync abc-defg-hij", "abc-defg-hij"},
        {"Meet - ABC-DEFG-HIJ", "title:ABC-DEFG-HIJ", "ABC-DEFG-HIJ", nullptr},
        {"Meet", nullptr, nullptr, nullptr},
        {"Meet -    ", nullptr, nullptr, nullptr},
        {"Google Meet - abc-defg-hij", nullptr, nullptr, nullptr},
        {"Notes - Meet - abc-defg-hij", nullptr, nullptr, nullptr},
        {"  (12)Meet - Standup — Mozilla Firefox  ", "title:Standup", "Standup", nullptr},
        {"Meet - Planning - Microphone recording - Audio playing - Chromium", "title:Planning", "Planning", nullptr},
        {"Meet - Planning – network CONNECTION lost", "title:Planning", "Planning", nullptr},
        {"Meet - Review - Sharing your screen — Brave", "title:Review", "Review", nullptr},
        // A browser name only counts as a whole word.
        {"Meet - Arcade night - Firefox", "title:Arcade night", "Arcade night", nullptr},
        // The code is a whole word of lower-case letters; a longer run is none.
        {"Meet - xabc-defg-hij", "title:xabc-defg-hij", "xabc-defg-hij", nullptr},
        {"Meet - abc-defg-hij (Team)", "abc-defg-hij", nullptr, "abc-defg-hij"},
        {"Meet - ঢাকা sync abc-defg-hij", "abc-defg-hij", "ঢাকা sync abc-defg-hij", "abc-defg-hij"},
        // Unicode digits and blanks, as in ICU.
        {"(٣) Meet\u00A0-\u2003Daily", "title:Daily", "Daily", nullptr},
        {"Meet -\tRetro\t", "title:Retro", "Retro", nullptr},
        {"meet - lower case app name", nullptr, nullptr, nullptr},
        // Controls never reach a name: a line break is a blank, direction
        // overrides and other controls are dropped.
        {"Meet - a\nb", "title:a b", "a b", nullptr},
        {"Meet - Payroll\r\n - Google Chrome", "title:Payroll", "Payroll", nullptr},
        {"Meet - Weekly\u2028\u2029sync", "title:Weekly sync", "Weekly sync", nullptr},
        {"Meet - \u202Egnitsop\u202C review", "title:gnitsop review", "gnitsop review", nullptr},
        {"Meet - \u2067ঢাকা\u2069 sync\x07", "title:ঢাকা sync", "ঢাকা sync", nullptr},
    };
    for (const TitleCase& c : cases) {
        // The same app name goes in for every title, including those that end in another browser's
        // name, so the app check below shows that it comes from this argument and not from the
        // title.
        const auto meeting = MeetWindowParser::meeting(QStringLiteral("Firefox"), QString::fromUtf8(c.title));
        SCOPED_TRACE(c.title);
        if (!c.key) {
            // The message is evaluated only when the check fails, that is, when a meeting exists,
            // so dereferencing it here is sound.
            EXPECT_FALSE(meeting) << meeting->key.toStdString();
            continue;
        }
        // Must be fatal, because the lines below dereference the result.
        ASSERT_TRUE(meeting);
        EXPECT_EQ(meeting->key, QString::fromUtf8(c.key));
        EXPECT_EQ(meeting->name.value_or(QStringLiteral("<none>")), c.name ? QString::fromUtf8(c.name) : QStringLiteral("<none>"));
        EXPECT_EQ(meeting->code.value_or(QStringLiteral("<none>")), c.code ? QString::fromUtf8(c.code) : QStringLiteral("<none>"));
        EXPECT_EQ(meeting->app, QStringLiteral("Firefox"));
    }
}

TEST(MeetWindowParser, RecognisesTheScreenSharingIndicator)
{
    // Case does not matter, and the text before "is sharing" may be a site or a browser. Sharing a
    // single window does not count, nor does the phrase without "is".
    const std::pair<const char*, bool> cases[] = {
        {"meet.google.com is sharing your screen.", true},
        {"meet.google.com IS SHARING THE ENTIRE SCREEN", true},
        {"Chromium is sharing your entire screen", true},
        {"meet.google.com is sharing a window", false},
        {"Sharing your screen", false},
    };
    for (const auto& [title, sharing] : cases)
        EXPECT_EQ(MeetWindowParser::isSharing(QString::fromUtf8(title)), sharing) << title;
}

TEST(MeetScanOfWindows, KeepsTheFirstWindowOfEachMeetingAndNotesSharing)
{
    // Five windows give two meetings: the first two share the key abc-defg-hij, the next two share
    // title:Weekly, and the inbox is no meeting.
    const std::vector<CandidateWindow> windows{
        {QStringLiteral("firefox"), QStringLiteral("Meet - abc-defg-hij - Mozilla Firefox")},
        {QStringLiteral("Chromium"), QStringLiteral("Meet - Other name abc-defg-hij - Chromium")},
        {QStringLiteral("Chromium"), QStringLiteral("Meet - Weekly - Chromium")},
        {QStringLiteral("Chromium"), QStringLiteral("Meet - Weekly - Chromium")},
        {QStringLiteral("Chromium"), QStringLiteral("Inbox - Chromium")},
    };
    const MeetScan scan = MeetDetector::scan(windows);
    ASSERT_EQ(scan.meetings.size(), 2u);
    // The first window wins outright: the name is still empty although the second window had one,
    // and the app is the first window's "firefox".
    EXPECT_EQ(scan.meetings[0], (DetectedMeeting{QStringLiteral("abc-defg-hij"), std::nullopt,
                                                 QStringLiteral("abc-defg-hij"), QStringLiteral("firefox")}));
    EXPECT_EQ(scan.meetings[1].key, QStringLiteral("title:Weekly"));
    EXPECT_FALSE(scan.isSharingEntireScreen);

    // The indicator window sets the flag without adding a meeting of its own.
    const MeetScan sharing = MeetDetector::scan(
        {{QStringLiteral("Chromium"), QStringLiteral("meet.google.com is sharing your screen.")}});
    EXPECT_TRUE(sharing.meetings.empty());
    EXPECT_TRUE(sharing.isSharingEntireScreen);
    // No windows at all gives the same result as a default-constructed scan.
    EXPECT_TRUE(MeetDetector::scan({}) == MeetScan{});
}

} // namespace
