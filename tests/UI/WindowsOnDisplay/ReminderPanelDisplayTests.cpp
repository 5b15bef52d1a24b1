/*
 * Puts a reminder card on the real test display and checks its place, keyboard focus,
 * window-manager states, height and dragging. Each test builds preferences, a project store and an
 * environment over them, then a reminder whose detector is given one fixed Meet window instead of
 * the desktop's own list. Attaching the environment sets the reminder going, and the test waits
 * for the panel to be visible before it touches it. Window-manager changes arrive late, so
 * expected changes are polled with spinUntil, while settle() leaves time for unwanted ones to
 * show.
 */
#include "Core/Configuration/AppPreferences.h"
#include "support/AsyncTest.h"
#include "Features/Projects/ProjectStore.h"
#include "UI/Windows/MeetingReminder.h"
#include "UI/Windows/ReminderEnvironment.h"
#include "UI/Windows/ReminderPanel.h"
#include "support/DatabaseFixture.h"
#include "support/XTestClient.h"
#include "DesktopProbe.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QScreen>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Serves the reminder real preferences and projects, but reports no running meeting and no caption
// panel, and ignores requests to start or stop one. It holds references only, so both objects must
// outlive it.
class DisplayEnvironment : public ReminderEnvironment {
public:
    DisplayEnvironment(AppPreferences& preferences, ProjectStore& projects)
        : m_preferences(preferences)
        , m_projects(projects)
    {
    }
    AppPreferences& preferences() override { return m_preferences; }
    ProjectStore& projects() override { return m_projects; }
    bool isMeetingRunning() const override { return false; }
    void startMeeting(std::optional<Project>, MeetingLanguage, std::optional<QString>) override {}
    void stopMeeting() override {}
    QWidget* captionPanel() override { return nullptr; }
    void showCaptionPanel() override {}
    void log(const QString&) override {}

private:
    AppPreferences& m_preferences;
    ProjectStore& m_projects;
};

// Runs events for the full 300 ms and waits for no condition. Checks that something did not happen
// need this, since they would pass at once if made too early.
void settle()
{
    QDeadlineTimer deadline(300);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class ReminderPanelOnDisplay : public DatabaseFixture {};

TEST_F(ReminderPanelOnDisplay, ACardAppearsAtTheTopWithoutTakingTheFocusUntilANameIsTyped)
{
    AppPreferences preferences(
        std::make_unique<QSettings>(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat));
    preferences.setReminderSound(false);
    ProjectStore projects(ProjectRepository{db});
    // Declared before the reminder, which gets a pointer to it: locals are destroyed in reverse
    // order, so the environment is still there when the reminder goes.
    DisplayEnvironment environment(preferences, projects);
    MeetingReminder reminder(std::make_unique<MeetDetector>(
        [] {
            return std::vector<CandidateWindow>{{QStringLiteral("Chromium"), QStringLiteral("Meet - Weekly sync")}};
        },
        std::chrono::hours(1)));

    XTestClient meetingApp;
    // The client must hold the focus before the card appears, or finding it there afterwards would
    // prove nothing.
    ASSERT_TRUE(meetingApp.focusOwnWindow());
    reminder.attach(&environment);
    ASSERT_TRUE(spinUntil([&] { return reminder.panel() && reminder.panel()->isVisible(); }));
    settle();
    EXPECT_EQ(meetingApp.focusedWindow(), meetingApp.ownWindow()) << "the browser keeps the keyboard focus";
    EXPECT_FALSE(reminder.panel()->isActiveWindow());

    // At the top centre of the screen under the mouse, 12 points below its top.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    // screenAt() returns null when the pointer's position lies on no screen.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    EXPECT_TRUE(spinUntil([&] { return reminder.panel()->geometry().top() == area.top() + ReminderPanel::topInset; }))
        << reminder.panel()->geometry().top();
    // QRect::center() works in whole pixels, so the two centres may differ slightly through
    // rounding.
    EXPECT_NEAR(reminder.panel()->geometry().center().x(), area.center().x(), 2);
    EXPECT_EQ(reminder.panel()->width(), ReminderPanel::panelWidth);

    // "New Project…" asks for the focus: the name can be typed.
    reminder.beginNewProject();
    // This shows only that the focus left the other client; the wait on the field below shows that
    // it arrived there.
    EXPECT_TRUE(spinUntil([&] { return meetingApp.focusedWindow() != meetingApp.ownWindow(); }));
    auto* field = reminder.panel()->findChild<QLineEdit*>(QStringLiteral("newProjectName"));
    ASSERT_TRUE(field);
    EXPECT_TRUE(spinUntil([&] { return field->hasFocus(); }));
}

TEST_F(ReminderPanelOnDisplay, TheCardStaysOutOfTheTaskbarAndFollowsTheUserToAnotherDesktop)
{
    // Declared first, so destroyed last: the display returns to desktop 0 after both windows are
    // gone, even when an ASSERT ends the test early.
    DesktopProbe::FirstDesktopAfterwards restore;
    AppPreferences preferences(
        std::make_unique<QSettings>(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat));
    preferences.setReminderSound(false);
    ProjectStore projects(ProjectRepository{db});
    DisplayEnvironment environment(preferences, projects);
    MeetingReminder reminder(std::make_unique<MeetDetector>(
        [] {
            return std::vector<CandidateWindow>{{QStringLiteral("Chromium"), QStringLiteral("Meet - Weekly sync")}};
        },
        std::chrono::hours(1)));
    QWidget ordinary;
    ordinary.resize(200, 100);
    ordinary.show();
    reminder.attach(&environment);
    ASSERT_TRUE(spinUntil([&] { return reminder.panel() && reminder.panel()->isVisible(); }));
    ReminderPanel& panel = *reminder.panel();
    // The check below reads the panel's states once, without waiting, so the window manager must
    // have set them by then.
    ASSERT_TRUE(spinUntil([&] { return DesktopProbe::states(panel).contains(QStringLiteral("_NET_WM_STATE_ABOVE")); }))
        << "taken by the window manager";
    settle();

    ASSERT_NO_FATAL_FAILURE(DesktopProbe::expectOutOfTaskbarOnEveryDesktop(panel, ordinary));
}

// Nothing but the card's padding lies below its lowest shown part.
::testing::AssertionResult fitsItsCard(ReminderPanel& panel)
{
    QWidget* card = panel.findChild<QWidget*>(QStringLiteral("card"));
    if (!card)
        return ::testing::AssertionFailure() << "no card";
    int lowest = 0;
    for (QWidget* part : card->findChildren<QWidget*>()) {
        // Hidden parts keep their old geometry and would count as too low. A visible part 30 high
        // whose top is at 100 in the panel maps to 130, so with the padding the panel must be 144
        // high.
        if (part->isVisible())
            lowest = std::max(lowest, part->mapTo(&panel, QPoint(0, part->height())).y());
    }
    const int padding = 14;
    if (lowest + padding != panel.height())
        return ::testing::AssertionFailure() << "card ends at " << lowest << ", panel " << panel.height() << " high";
    return ::testing::AssertionSuccess();
}

TEST_F(ReminderPanelOnDisplay, ThePanelIsAsTallAsEachCardAndGoesWhereItIsDragged)
{
    AppPreferences preferences(
        std::make_unique<QSettings>(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat));
    preferences.setReminderSound(false);
    ProjectStore projects(ProjectRepository{db});
    DisplayEnvironment environment(preferences, projects);
    MeetingReminder reminder(std::make_unique<MeetDetector>(
        [] {
            return std::vector<CandidateWindow>{{QStringLiteral("Chromium"), QStringLiteral("Meet - Weekly sync")}};
        },
        std::chrono::hours(1)));
    reminder.attach(&environment);
    ASSERT_TRUE(spinUntil([&] { return reminder.panel() && reminder.panel()->isVisible(); }));
    ReminderPanel& panel = *reminder.panel();
    settle();
    EXPECT_TRUE(fitsItsCard(panel));
    const int shortHeight = panel.height();

    // The new-project row makes the card taller, and closing it shorter again.
    reminder.beginNewProject();
    EXPECT_TRUE(spinUntil([&] { return panel.height() > shortHeight; }));
    settle();
    EXPECT_TRUE(fitsItsCard(panel));
    reminder.cancelNewProject();
    EXPECT_TRUE(spinUntil([&] { return panel.height() == shortHeight; })) << panel.height();
    settle();
    EXPECT_TRUE(fitsItsCard(panel));

    // Dragged by its background (inside the card's padding).
    XTestClient mouse;
    const QPoint before = panel.geometry().topLeft();
    const QPoint grip = panel.mapToGlobal(QPoint(6, 6));
    mouse.movePointer(grip.x(), grip.y());
    // The press must wait until Qt has seen the pointer enter the panel.
    ASSERT_TRUE(spinUntil([&] { return panel.underMouse(); }, 5000));
    mouse.pressButton();
    for (int step = 1; step <= 4; ++step) {
        // Offsets count from the original grip, not from the moving panel, so the fourth step ends
        // at 4 × 20 = 80 across and 4 × 15 = 60 down.
        mouse.movePointer(grip.x() + 20 * step, grip.y() + 15 * step);
        settle();
    }
    mouse.releaseButton();
    EXPECT_TRUE(spinUntil([&] { return panel.geometry().topLeft() == before + QPoint(80, 60); }))
        << panel.geometry().x() << "," << panel.geometry().y();

    // A change of the card fits it where the user put it.
    reminder.beginNewProject();
    EXPECT_TRUE(spinUntil([&] { return panel.height() > shortHeight; }));
    // Gives a late jump back to the top centre time to show before the position is compared.
    settle();
    EXPECT_EQ(panel.geometry().topLeft(), before + QPoint(80, 60));
}

} // namespace
