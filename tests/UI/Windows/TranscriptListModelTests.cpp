/*
 * Checks which rows the transcript list model shows for finished lines and for text still being
 * spoken, and which signals it sends when they change. Each test feeds events through a
 * TranscriptFeed and then reads rows by number. Finished lines come first, then the remote interim
 * if it has a row of its own, then the user's interim.
 */
#include "TranscriptFeed.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

using Kind = TranscriptListModel::RowKind;

namespace {

// Checks every signal of the model against its rows while the test runs.
struct CheckedFeed : TranscriptFeed {
    // Built after the inherited model and destroyed before it. With Fatal reporting, a wrong
    // signal or index stops the test run at that point.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

} // namespace

// The same interim text is followed through three states of the last line: open and remote,
// closed, and the user's own. Only in the first does it share the line's row.
TEST(TranscriptListModel, AttachesTheInterimOnlyToAnOpenRemoteLastLine)
{
    CheckedFeed feed;
    feed.final("Hello there");
    feed.interim("how are");
    ASSERT_EQ(feed.model.rowCount(), 1);
    EXPECT_EQ(feed.rowText(0), "Hello there");
    EXPECT_EQ(feed.attached(0), "how are");

    // A closed last line: the interim gets a row of its own.
    feed.closeLast();
    ASSERT_EQ(feed.model.rowCount(), 2);
    EXPECT_EQ(feed.attached(0), "");
    EXPECT_EQ(feed.kind(1), Kind::interim);
    EXPECT_EQ(feed.rowText(1), "how are");

    // The user's own last line: the remote interim stays apart too.
    feed.final("Mine", AudioChannel::me);
    // Two finished lines and the interim, which moved down from row 1 to row 2.
    ASSERT_EQ(feed.model.rowCount(), 3);
    EXPECT_EQ(feed.attached(1), "");
    EXPECT_EQ(feed.kind(2), Kind::interim);
}

TEST(TranscriptListModel, TheUsersInterimAlwaysHasTheLastRow)
{
    CheckedFeed feed;
    feed.interim("I think", AudioChannel::me);
    ASSERT_EQ(feed.model.rowCount(), 1);
    EXPECT_FALSE(feed.model.showsNothing());
    EXPECT_EQ(feed.kind(0), Kind::myInterim);
    EXPECT_EQ(feed.rowText(0), "I think");

    feed.final("Welcome", AudioChannel::me);
    feed.interim("maybe", AudioChannel::me);
    feed.interim("so", AudioChannel::remote);
    ASSERT_EQ(feed.model.rowCount(), 3);
    EXPECT_EQ(feed.kind(0), Kind::line);
    EXPECT_EQ(feed.kind(1), Kind::interim);
    EXPECT_EQ(feed.kind(2), Kind::myInterim);
    EXPECT_EQ(TranscriptListModel::myInterimLabel(), "You  ");

    // An empty interim removes its row again.
    feed.interim("", AudioChannel::remote);
    feed.interim("", AudioChannel::me);
    EXPECT_EQ(feed.model.rowCount(), 1);
}

TEST(TranscriptListModel, ALimitShowsOnlyTheLastLines)
{
    CheckedFeed feed;
    feed.model.setLimit(3);
    // Ending each utterance keeps the texts on separate lines; finals of one speaker would
    // otherwise be merged into the open line.
    for (int i = 0; i < 10; ++i)
        feed.final(QStringLiteral("line %1").arg(i), AudioChannel::remote, i % 2, true);
    ASSERT_EQ(feed.model.rowCount(), 3);
    EXPECT_EQ(feed.rowText(0), "line 7");
    EXPECT_EQ(feed.rowText(2), "line 9");

    feed.final("line 10", AudioChannel::remote, 3, true);
    EXPECT_EQ(feed.rowText(0), "line 8");
    EXPECT_EQ(feed.rowText(2), "line 10");

    // More lines than the limit are shown by the full list.
    feed.model.setLimit(std::nullopt);
    EXPECT_EQ(feed.model.rowCount(), 11);
}

TEST(TranscriptListModel, ANegativeOrZeroLimitShowsNoLineButStillTheInterims)
{
    // The last value is the smallest int, written as a sum because 2147483648 does not fit into an
    // int. Each of the three is read back as 0.
    for (int limit : {0, -1, -2147483647 - 1}) {
        CheckedFeed feed;
        feed.model.setLimit(limit);
        EXPECT_EQ(feed.model.limit(), 0);
        feed.final("one");
        feed.final("two", AudioChannel::me);
        feed.interim("still talking");
        EXPECT_EQ(feed.model.shownLineCount(), 0);
        // With no line shown there is no row to attach to, so the interim has its own.
        ASSERT_EQ(feed.model.rowCount(), 1);
        EXPECT_EQ(feed.kind(0), Kind::interim);
    }
}

TEST(TranscriptListModel, NewLinesAreInsertedBeforeTheInterimRowsNeverReset)
{
    CheckedFeed feed;
    feed.interim("you know", AudioChannel::me);
    // The spies start after the first interim, so its own row insertion is not counted.
    QSignalSpy resets(&feed.model, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&feed.model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changes(&feed.model, &QAbstractItemModel::dataChanged);

    feed.final("First", AudioChannel::remote, 0);
    ASSERT_EQ(inserts.size(), 1);
    // Argument 1 of rowsInserted is the first new row.
    EXPECT_EQ(inserts[0][1].toInt(), 0); // before the user's interim row
    feed.final("more", AudioChannel::remote, 0); // merged into the open line
    EXPECT_EQ(feed.rowText(0), "First more");
    EXPECT_FALSE(changes.isEmpty());
    EXPECT_EQ(changes.last()[0].value<QModelIndex>().row(), 0);
    EXPECT_TRUE(resets.isEmpty());
}

TEST(TranscriptListModel, ReplacingTheTranscriptResets)
{
    CheckedFeed feed;
    feed.final("old meeting");
    QSignalSpy resets(&feed.model, &QAbstractItemModel::modelReset);
    // Assigning in place keeps the address the model was given; only the content is replaced.
    feed.transcript = TranscriptAssembler();
    // The change names no line, so the model has to find out from the transcript itself that its
    // rows are outdated.
    feed.model.update({});
    EXPECT_EQ(resets.size(), 1);
    EXPECT_TRUE(feed.model.showsNothing());
}

TEST(TranscriptListModel, HeaderTextsFollowTheChannelAndSpeaker)
{
    CheckedFeed feed;
    feed.final("a", AudioChannel::remote, std::nullopt, true);
    feed.final("b", AudioChannel::remote, 0, true);
    feed.final("c", AudioChannel::me);
    const auto label = [&](int row) {
        return feed.model.index(row).data(TranscriptListModel::SpeakerLabelRole).toString();
    };
    EXPECT_EQ(label(0), ""); // only the time
    // Speaker numbers start at 0 but labels at 1. Line "a" has no speaker number, so it has no
    // label either.
    EXPECT_EQ(label(1), "Speaker 1");
    EXPECT_EQ(label(2), "You");

    // 1800000000 s is 20833 days of 86400 s plus 28800 s, which is 8 hours. Passing UTC keeps the
    // result independent of the machine's time zone.
    feed.model.setTimeFormat(DateText::TimeOfDay(QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc()));
    const QString time = feed.model.index(0).data(TranscriptListModel::TimeRole).toString();
    // 1 800 000 000 s after the epoch is 08:00:00 UTC.
    EXPECT_TRUE(time.startsWith("8:00:00")) << time.toStdString();
    // The blank before "AM" is left out of the check, as locale data may use a special space
    // there.
    EXPECT_TRUE(time.endsWith("AM")) << time.toStdString();
    feed.model.setTimeFormat(DateText::TimeOfDay(QLocale(QLocale::German, QLocale::Germany), QTimeZone::utc()));
    EXPECT_EQ(feed.model.index(0).data(TranscriptListModel::TimeRole).toString(), "08:00:00");
}

TEST(TranscriptListModel, SelectionMarksOnlyItsLine)
{
    CheckedFeed feed;
    feed.final("a", AudioChannel::remote, 0, true);
    feed.final("b", AudioChannel::remote, 1, true);
    const QString id = feed.transcript.lines()[0].id;
    QSignalSpy changes(&feed.model, &QAbstractItemModel::dataChanged);
    feed.model.setSelectedLineID(id);
    EXPECT_TRUE(feed.model.index(0).data(TranscriptListModel::SelectedRole).toBool());
    EXPECT_FALSE(feed.model.index(1).data(TranscriptListModel::SelectedRole).toBool());
    // Nothing was selected before, so only the newly selected row has to be repainted.
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0][0].value<QModelIndex>().row(), 0);
}
