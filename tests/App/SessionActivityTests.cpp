// The project pages' view of the live meeting over the real session controller.
#include "App/AppEnvironment.h"
#include "App/SessionMeetingActivity.h"

#include "App/AppFixture.h"

#include <QSignalSpy>

namespace {

// Drives the meeting adapter over the root that the base fixture builds, and checks what it
// reports and what it forwards. SetUp makes the root first and then the adapter from it, and
// TearDown releases them in the reverse order. Commands given to the adapter show up as states of
// the real session, while its snapshots and its two signals are compared with that session, with
// the request the fake speech server received and with the caption panel.
class SessionActivityTests : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        AppEnvironment::Setup s = setup();
        s.hotKeyDisplay = QByteArrayLiteral(":9999");
        makeRoot(std::move(s));
        activity = std::make_unique<SessionMeetingActivity>(*env);
    }
    void TearDown() override
    {
        activity.reset();
        AppFixture::TearDown();
    }

    Project addProject(const QString& name, const QString& keyterms)
    {
        // Creation takes only a name, so the key terms are set on the returned project and need a
        // second save to reach the store. The caller gets the project with the same terms.
        Project project = *await(env->projects().create(name));
        project.keyterms = keyterms;
        await(env->projects().save(project));
        return project;
    }

    std::unique_ptr<SessionMeetingActivity> activity;
};

TEST_F(SessionActivityTests, TheSnapshotFollowsTheMeetingFromStartToEnd)
{
    const Project project = addProject(QStringLiteral("Alpha"), QStringLiteral("Redis, Laravel"));
    QSignalSpy changes(activity.get(), &MeetingActivity::changed);
    QSignalSpy meetingLists(activity.get(), &MeetingActivity::meetingsChanged);
    MeetingActivity::Snapshot idle = activity->snapshot();
    EXPECT_FALSE(idle.active);
    EXPECT_FALSE(idle.projectID.has_value());
    EXPECT_EQ(idle.status, QStringLiteral("Idle"));

    // Holding the key keeps the start pending, so the starting state can be examined at leisure.
    // Without the hold the session could be running before the snapshot is taken.
    holdKey = true;
    activity->startMeeting(project, MeetingLanguage::bangla);
    waitForState(State::starting());
    MeetingActivity::Snapshot starting = activity->snapshot();
    EXPECT_TRUE(starting.active);
    EXPECT_FALSE(starting.stopping);
    EXPECT_EQ(starting.projectID, project.id);
    EXPECT_EQ(starting.status, QStringLiteral("Connecting…"));
    EXPECT_EQ(activity->language(), MeetingLanguage::bangla);
    EXPECT_GT(changes.count(), 0);
    releaseKey();

    waitForState(State::running());
    // The running state alone is not taken as proof that the meeting has its row, so the ID is
    // polled for before it is compared.
    ASSERT_TRUE(spinUntil([&] { return activity->snapshot().meetingID.has_value(); }));
    EXPECT_EQ(activity->snapshot().status, QStringLiteral("Live"));
    EXPECT_EQ(activity->snapshot().meetingID, env->session().meetingID());
    EXPECT_GE(meetingLists.count(), 1); // the new row
    // The root's start: the project's key terms, the language asked for.
    ASSERT_TRUE(server.waitForRequests(1));
    const FakeSpeechServer::Request request = server.request();
    EXPECT_EQ(request.values(QStringLiteral("keyterm")), (QStringList{QStringLiteral("Redis"), QStringLiteral("Laravel")}));
    EXPECT_EQ(request.value(QStringLiteral("language")), QStringLiteral("bn"));

    // The count so far already includes the new row. Comparing against it, and not against zero,
    // proves that the end of the meeting sent a signal of its own: with 1 here, at least 2 are
    // needed below.
    const int listsBefore = meetingLists.count();
    activity->stop();
    waitForState(State::idle());
    EXPECT_FALSE(activity->snapshot().active);
    EXPECT_EQ(activity->snapshot().projectID, project.id); // kept after the end
    EXPECT_GT(meetingLists.count(), listsBefore);         // the finished row
}

TEST_F(SessionActivityTests, LanguageAndShowCaptionsGoToTheSessionAndThePanel)
{
    env->didFinishLaunching();
    QSignalSpy changes(activity.get(), &MeetingActivity::changed);
    activity->setLanguage(MeetingLanguage::bangla);
    EXPECT_EQ(env->session().language(), MeetingLanguage::bangla);
    // The spy was made after launching finished, so the one change counted here belongs to the
    // language alone.
    EXPECT_EQ(changes.count(), 1);

    // There is no panel until captions are first asked for; the call below creates it.
    EXPECT_EQ(env->captionPanel().panel(), nullptr);
    activity->showCaptions();
    ASSERT_NE(env->captionPanel().panel(), nullptr);
    EXPECT_TRUE(env->captionPanel().panel()->isVisible());
    activity->showCaptions(); // shows, never hides
    EXPECT_TRUE(env->captionPanel().panel()->isVisible());
}

} // namespace
