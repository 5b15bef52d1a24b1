// A finished meeting from its stored transcript to the user's review: the real
// store, chat client (against the fake language-model server), diagnostics log,
// database and summary view; only the knowledge hand-over is recorded.

#include "DecisionsFixture.h"

#include "Core/Utilities/DateText.h"
#include "Features/Decisions/MeetingSummaryView.h"
#include "Features/Decisions/RecordGroups.h"
#include "support/QtPrinters.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

namespace {

// Locale and time zone belong to the whole process, so the fixture remembers both and puts them
// back; without that, tests that run later in the same process would format dates as US English in
// UTC.
class ReviewEndToEndTest : public DecisionsFixture {
protected:
    void SetUp() override
    {
        DecisionsFixture::SetUp();
        // The digest's date follows the user's locale and zone: pin both.
        previousLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        previousZone = qgetenv("TZ");
        qputenv("TZ", "UTC");
        // Setting TZ does not by itself change a zone the C library has already read; tzset()
        // makes it read the variable again. TearDown needs the same call after restoring it.
        tzset();
    }
    void TearDown() override
    {
        QLocale::setDefault(previousLocale);
        // An empty value is taken as "there was no TZ". The variable is then removed instead of
        // set to an empty string, which the C library may read as UTC.
        if (previousZone.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", previousZone);
        tzset();
        DecisionsFixture::TearDown();
    }

    QLocale previousLocale;
    QByteArray previousZone;
};

TEST_F(ReviewEndToEndTest, aFinishedMeetingIsSummarizedReviewedAndCopied)
{
    preferences->setAutoSummarizeMeetings(true);
    preferences->setSaveAIHistory(true);
    // The older decision has to be approved and stored before the run, so that it is there to be
    // offered to the model.
    const MeetingRecord older = insert(sampleRecord(RecordKind::decision, QStringLiteral("Use MySQL"), RecordApproval::approved));
    const QString id = meeting(12, QStringLiteral("Weekly sync"));

    SummaryAnswer answer;
    QJsonObject decision = SummaryAnswer::decision(QStringLiteral("Use SQLite"), QStringLiteral("L3"));
    // "D1" is the label by which the answer names the older decision. That `older` ends as
    // superseded below shows the label was turned back into its record.
    decision[QStringLiteral("supersedes")] = QStringLiteral("D1");
    answer.decisions = {decision};
    answer.requirements = {QJsonObject{{QStringLiteral("title"), QStringLiteral("Export CSV")},
                                       {QStringLiteral("description"), QString()},
                                       {QStringLiteral("type"), QStringLiteral("functional")},
                                       {QStringLiteral("priority"), QString()},
                                       {QStringLiteral("related_feature"), QString()},
                                       {QStringLiteral("source_line"), QStringLiteral("L5")},
                                       {QStringLiteral("quote"), QString()}}};
    answer.actionItems = {SummaryAnswer::actionItem(QStringLiteral("Write tests"), QStringLiteral("L9"))};
    answer.nextSteps = {QStringLiteral("Ship it")};
    server.enqueue(Route::chatCompletions, Answer::json(200, answer.body()));

    await(store->meetingFinished(id));

    // Stored: the summary, three pending records and the history row; logged with its figures.
    EXPECT_FALSE(store->run(id));
    ASSERT_TRUE(await(store->repository().summary(id)));
    const auto records = await(store->repository().records(id));
    // One decision, one requirement and one action item make three; the next step stays in the
    // summary and becomes no record.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(RecordReviewText::pendingRecords(records).size(), 3u);
    const auto history = rows(QStringLiteral("SELECT input_text FROM ai_interactions WHERE meeting_id = ?"), {id});
    ASSERT_EQ(history.size(), 1u);
    // The figure comes from meeting(12): the history row holds the number of segments, not the
    // transcript's text.
    EXPECT_EQ(history.front().text(QStringLiteral("input_text")), QStringLiteral("12 transcript segments"));
    EXPECT_TRUE(logText().contains(QRegularExpression(QStringLiteral(
        "Z Meeting summary generated: segments=12 records=3 latencyMs=\\d+\\n"))))
        << logText().toStdString();
    // The older decision was offered to the model, and the new one names it.
    EXPECT_TRUE(server.request().body.contains("Use MySQL"));

    // The summary view shows them.
    MeetingSummaryView view(*await(MeetingRepository{db}.find(id)), {}, store.get());
    ASSERT_TRUE(spinUntil([&] { return view.isLoaded(); }));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("overview"))->text(), QStringLiteral("Plan agreed."));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("waiting"))->text(), QStringLiteral("3 waiting"));
    ASSERT_EQ(view.groups()->shownRecords().size(), 3u);

    // "Approve All": one version per record; the superseded decision is handed on too.
    versionRaises = 0;
    // Emptied here so that the counts below cover what "Approve All" causes and nothing from the
    // run before it.
    synced.clear();
    view.findChild<QPushButton*>(QStringLiteral("approveAll"))->click();
    ASSERT_TRUE(spinUntil([&] { return synced.size() == 4; }));
    // Three raises against four hand-overs: marking the older decision superseded raises no
    // version of its own.
    EXPECT_EQ(versionRaises, 3);
    EXPECT_EQ(stored(older.id)->status, QStringLiteral("superseded"));
    const auto handedOver = std::find_if(synced.begin(), synced.end(), [&](const MeetingRecord& r) { return r.id == older.id; });
    ASSERT_NE(handedOver, synced.end());
    EXPECT_EQ(handedOver->status, QStringLiteral("superseded"));
    // The superseded decision counts here too: its status changes while its approval stays
    // `approved`, so 3 + 1 = 4.
    EXPECT_EQ(std::count_if(synced.begin(), synced.end(),
                            [](const MeetingRecord& r) { return r.approval == RecordApproval::approved; }),
              4);

    // The hand-over can be through before the view has reloaded, so wait for the view's own
    // records before copying from it.
    ASSERT_TRUE(spinUntil([&] {
        auto* waiting = view.findChild<QLabel*>(QStringLiteral("waiting"));
        return view.records().size() == 3 && RecordReviewText::pendingRecords(view.records()).empty() && waiting;
    }));
    view.copySummary();
    // The expected text uses the same date helper as the product code, so the check on its
    // beginning pins the actual date and time; otherwise an error in the helper would appear on
    // both sides and go unnoticed.
    const QString date = DateText::abbreviatedDate(QDateTime(QDate(2026, 3, 3), QTime(9, 30), Qt::UTC),
                                                   DateText::Time::shortTime);
    ASSERT_TRUE(date.startsWith(QStringLiteral("Mar 3, 2026, 9:30")));
    // "Use MySQL" is absent although it is still approved: a superseded decision is left out of
    // the copied text.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("Weekly sync — ") + date
                  + QStringLiteral("\n\nPlan agreed.\n\nDecisions:\n- Use SQLite (Agreed)\n\nRequirements:\n- Export CSV\n\n"
                                   "Action items:\n- Write tests\n\nNext steps:\n- Ship it\n"));
}

} // namespace
