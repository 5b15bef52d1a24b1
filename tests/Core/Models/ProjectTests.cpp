/*
 * Covers the project's keyterm list and a few small rules of meetings and audio channels. Most
 * tests pass raw text through `keyterms` and look at the list that comes out, which shows the
 * order of the steps: split, trim, drop empties and duplicates, then cut to length. The rest check
 * speaker labels, a meeting's duration and exact raw values.
 */
#include "Core/Models/AudioChannel.h"
#include "Core/Models/Meeting.h"
#include "Core/Models/Project.h"

#include <gtest/gtest.h>

namespace {
// Goes through a real `Project`, so the tests exercise the conversion exactly as the model offers
// it.
QStringList keyterms(const QString& text)
{
    Project project;
    project.keyterms = text;
    return project.keytermList();
}
} // namespace

TEST(ProjectKeyterms, SplitsTrimsAndDropsCaseInsensitiveDuplicates)
{
    // The second "kubernetes" differs in case alone and is dropped, so the first spelling wins.
    // The empty pieces between and after the last commas leave no entries.
    EXPECT_EQ(keyterms(" Kubernetes, kubernetes\nAPI gateway,, "), (QStringList{"Kubernetes", "API gateway"}));
    // A tab is trimmed from the ends of a term but does not separate terms.
    EXPECT_EQ(keyterms("\tone\t,two\n"), (QStringList{"one", "two"}));
    EXPECT_TRUE(keyterms("").isEmpty());
    EXPECT_TRUE(keyterms(" \t , \n ").isEmpty());
}

// A list pasted from another program may break its lines in any of these ways;
// each one separates terms, and no term keeps a piece of it.
TEST(ProjectKeyterms, EveryLineTerminatorSeparatesTerms)
{
    struct Case {
        const char* name;
        QString separator;
    };
    const Case cases[] = {
        {"CR LF", QStringLiteral("\r\n")},
        {"CR", QStringLiteral("\r")},
        {"LF", QStringLiteral("\n")},
        {"NEL", QString(QChar(0x0085))},
        {"line separator", QString(QChar(0x2028))},
        {"paragraph separator", QString(QChar(0x2029))},
        {"vertical tab", QString(QChar(0x000B))},
        {"form feed", QString(QChar(0x000C))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The doubled separator creates an empty piece that must vanish, and the spaces around
        // gRPC must be trimmed.
        const QStringList terms = keyterms("Kafka" + c.separator + " gRPC " + c.separator + c.separator + "Postgres");
        EXPECT_EQ(terms, (QStringList{"Kafka", "gRPC", "Postgres"}));
    }
}

TEST(ProjectKeyterms, KeepsFiftyTermsOfSixtyCharacters)
{
    QStringList many;
    // 70 distinct terms go in and the first 50, term0 to term49, are kept.
    for (int i = 0; i < 70; ++i)
        many << QStringLiteral("term%1").arg(i);
    const QStringList kept = keyterms(many.join(u','));
    ASSERT_EQ(kept.size(), 50);
    EXPECT_EQ(kept.first(), "term0");
    EXPECT_EQ(kept.last(), "term49");

    EXPECT_EQ(keyterms(QString(100, u'a')), QStringList{QString(60, u'a')});
}

TEST(ProjectKeyterms, CutsBanglaAtWholeCharacters)
{
    // "কি" is a consonant plus a vowel sign: one user-perceived character, two code units.
    const QString syllable = QString::fromUtf8("কি");
    QString term;
    // 61 syllables make 122 code units. Keeping 60 whole characters leaves 120, whereas a cut at
    // 60 code units would leave 30 syllables.
    for (int i = 0; i < 61; ++i)
        term += syllable;
    const QStringList kept = keyterms(term);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept.first().size(), 120) << "60 clusters of 2 code units, never half a cluster";
}

TEST(ProjectKeyterms, DuplicatesAreDroppedBeforeTheCut)
{
    // The two terms have 61 characters and differ in the last one. They count as different when
    // duplicates are dropped, and the cut to 60 then makes them equal, so the result holds the
    // same text twice.
    const QString base(60, u'x');
    const QStringList kept = keyterms(base + "A," + base + "B");
    EXPECT_EQ(kept, (QStringList{base, base}));
}

TEST(SpeakerLabel, NamesTheChannelAndSpeaker)
{
    // The local channel ignores the speaker number. For the remote one the number counts from
    // zero, so 0 is shown as "Speaker 1".
    EXPECT_EQ(speakerLabel(AudioChannel::me, 3), "You");
    EXPECT_EQ(speakerLabel(AudioChannel::remote, std::nullopt), "Speaker");
    EXPECT_EQ(speakerLabel(AudioChannel::remote, 0), "Speaker 1");
    EXPECT_EQ(speakerLabel(AudioChannel::remote, 9), "Speaker 10");
}

TEST(MeetingRecord, DurationNeedsAnEnd)
{
    Meeting meeting;
    meeting.startedAt = QDateTime(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC);
    EXPECT_FALSE(meeting.duration().has_value());
    meeting.endedAt = meeting.startedAt.addSecs(90);
    // The result is in seconds, as a floating-point number.
    EXPECT_EQ(meeting.duration(), 90.0);
}

TEST(RawValues, MatchExactlyAndCaseSensitively)
{
    EXPECT_EQ(fromRaw<Meeting::Status>(u"completed"), Meeting::Status::completed);
    EXPECT_FALSE(fromRaw<Meeting::Status>(u"Completed").has_value());
    EXPECT_EQ(fromRaw<MeetingLanguage>(u"bn"), MeetingLanguage::bangla);
    EXPECT_FALSE(fromRaw<MeetingLanguage>(u"fr").has_value());
    EXPECT_EQ(fromRaw<AudioChannel>(u"me"), AudioChannel::me);
    EXPECT_EQ(toRaw(Project::Status::archived), "archived");
    EXPECT_EQ(allCases<MeetingLanguage>(), (std::array{MeetingLanguage::english, MeetingLanguage::bangla}));
}
