/*
 * Tests the diagnostics log against real files in temporary folders. Writing and clearing are
 * queued, so a test calls `drain`, or destroys the log, before it reads the file. The tests cover
 * the line format, the order of calls, rotation at the size limit, clearing, many writers at once
 * and the choice of folder. `CapturedLog` swaps in a Qt message handler to see the copy that goes
 * to the logging category.
 */
#include "Core/Utilities/DiagnosticsLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

// Returns empty bytes when the file cannot be opened, so a missing file and an empty one look
// alike here. Tests that care about the difference ask `QFile::exists`.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the file with the given number of equal bytes. The assertions end this helper alone;
// the calling test goes on, though it is marked as failed.
void fill(const QString& path, qint64 size, char byte)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(QByteArray(size, byte)), size);
}

// Group 1 is the UTC time stamp in whole seconds, group 2 the message. The dot does not match a
// line feed, so a match stands for a single line.
const QRegularExpression linePattern(QStringLiteral(R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ) (.*)$)"));

// Collects what reaches the "com.brennovale.app.Diagnostics" category.
class CapturedLog {
public:
    CapturedLog()
    {
        // Set before the handler is installed, since a message may arrive on another thread right
        // after that and the handler uses this pointer.
        s_current = this;
        m_previous = qInstallMessageHandler(&CapturedLog::handle);
    }
    ~CapturedLog()
    {
        // The reverse order of the constructor: the old handler comes back first, then the pointer
        // is cleared.
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    // Returns a copy made under the lock, so the caller can read it while other threads still log.
    QStringList messages()
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

private:
    // Static because Qt takes a plain function pointer. Messages of another category or level are
    // dropped, not passed on to the previous handler.
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (qstrcmp(context.category, "com.brennovale.app.Diagnostics") != 0 || type != QtInfoMsg)
            return;
        std::lock_guard lock(s_current->m_mutex);
        s_current->m_messages.append(message);
    }
    // A single slot, so two captures must not exist at the same time.
    static inline CapturedLog* s_current = nullptr;
    QtMessageHandler m_previous;
    // Guards the list, because Qt calls the handler on whichever thread logs the message.
    std::mutex m_mutex;
    QStringList m_messages;
};

class DiagnosticsLogTests : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without a usable
    // folder.
    void SetUp() override { ASSERT_TRUE(temp.isValid()); }
    // Two levels that do not exist yet, so the log has to create the missing parents itself.
    QString folder() const { return temp.filePath(QStringLiteral("nested/Logs")); }

    QTemporaryDir temp;
};

TEST_F(DiagnosticsLogTests, FirstWriteCreatesFolderAndOneStampedLine)
{
    DiagnosticsLog log(folder());
    ASSERT_EQ(log.url(), QDir(folder()).filePath(QStringLiteral("diagnostics.log")));
    EXPECT_TRUE(QDir(folder()).exists()); // made at once, intermediate folders too

    // The stamp has no fractions: a line written at 10:00:00.7 is stamped 10:00:00, earlier than
    // the moment before the call. One second of slack on both sides allows for that.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    log.write(QStringLiteral("Startup: ready in 412 ms"));
    // Waits until the queued line is in the file; reading before this could find nothing.
    log.drain();
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);

    const QString text = QString::fromUtf8(contents(*log.url()));
    ASSERT_TRUE(text.endsWith(u'\n'));
    // Removing the final line feed first keeps the split from adding an empty last entry.
    const QStringList lines = text.chopped(1).split(u'\n');
    ASSERT_EQ(lines.size(), 1);
    const auto match = linePattern.match(lines.front());
    ASSERT_TRUE(match.hasMatch()) << lines.front().toStdString();
    EXPECT_EQ(match.captured(2), QStringLiteral("Startup: ready in 412 ms"));
    const QDateTime stamp = QDateTime::fromString(match.captured(1), Qt::ISODate);
    EXPECT_EQ(stamp.timeSpec(), Qt::UTC);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

TEST_F(DiagnosticsLogTests, LinesAppendInCallOrderAndMessagesAreWrittenAsGiven)
{
    DiagnosticsLog log(folder());
    log.write(QStringLiteral("first"));
    // The message is written raw, so its line feed splits it over two lines in the file, and the
    // second has no stamp.
    log.write(QStringLiteral("two\nlines"));
    log.write(QStringLiteral("Bangla: আমি 100% ঠিক"));
    log.drain();

    const QStringList lines = QString::fromUtf8(contents(*log.url())).split(u'\n');
    ASSERT_EQ(lines.size(), 5); // four lines and the empty rest after the last line feed
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("Z first")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("Z two")));
    EXPECT_EQ(lines[2], QStringLiteral("lines")); // nothing escaped, no stamp of its own
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("Z Bangla: আমি 100% ঠিক")));
    EXPECT_EQ(lines[4], QString());
}

TEST_F(DiagnosticsLogTests, RotatesOnlyOncePastTheLimit)
{
    struct Case {
        qint64 existing;
        bool rotates;
    };
    // The size before the write decides. A file of exactly `maxBytes` still takes the new line and
    // ends up above the limit; one byte more and it is moved aside first.
    for (const Case& c : {Case{DiagnosticsLog::maxBytes, false}, Case{DiagnosticsLog::maxBytes + 1, true}}) {
        SCOPED_TRACE(c.existing);
        // A new folder for each case, so the files of the first cannot affect the second.
        QTemporaryDir dir;
        DiagnosticsLog log(dir.path());
        fill(*log.url(), c.existing, 'a');
        fill(*log.rotatedURL(), 10, 'o'); // an older rotation

        log.write(QStringLiteral("next"));
        log.drain();

        const QByteArray current = contents(*log.url());
        const QByteArray rotated = contents(*log.rotatedURL());
        if (c.rotates) {
            EXPECT_EQ(rotated, QByteArray(c.existing, 'a')); // replaced the older rotation
            // After a rotation the new file holds the new line alone; leftover filler bytes would
            // break the match.
            EXPECT_TRUE(linePattern.match(QString::fromUtf8(current.chopped(1))).hasMatch());
            EXPECT_TRUE(current.endsWith(" next\n"));
        } else {
            EXPECT_EQ(rotated, QByteArray(10, 'o'));
            // The literal serves for its length alone: a stamp of 20 characters, a space, "next"
            // and a line feed make 26 bytes, whatever the actual time.
            EXPECT_EQ(current.size(), c.existing + qsizetype(strlen("2026-03-14T09:26:53Z next\n")));
            EXPECT_TRUE(current.endsWith(" next\n"));
        }
    }
}

TEST_F(DiagnosticsLogTests, ClearRemovesBothFilesAndIsNeverOvertakenByEarlierWrites)
{
    DiagnosticsLog log(folder());
    log.clear(); // nothing there: no effect, no failure
    log.drain();
    EXPECT_TRUE(QDir(folder()).isEmpty());

    fill(*log.rotatedURL(), 10, 'o');
    // No `drain` between these writes and the clear, so many may still be queued. One that ran
    // after the clear would create the file again and fail the check.
    for (int i = 0; i < 200; ++i)
        log.write(QStringLiteral("line %1").arg(i));
    log.clear();
    log.drain();
    EXPECT_FALSE(QFile::exists(*log.url()));
    EXPECT_FALSE(QFile::exists(*log.rotatedURL()));

    // Clearing does not close the log: the next write creates the file anew.
    log.write(QStringLiteral("after"));
    log.drain();
    EXPECT_TRUE(contents(*log.url()).endsWith("Z after\n"));
}

TEST_F(DiagnosticsLogTests, WritesFromManyThreadsLandWholeAndAreMirroredToTheLoggingCategory)
{
    // Declared outside the inner block so that it outlives the log and also sees messages sent
    // while the log is being destroyed.
    CapturedLog captured;
    constexpr int threads = 6, perThread = 150;
    {
        DiagnosticsLog log(folder());
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([&log, t] {
                for (int i = 0; i < perThread; ++i)
                    log.write(QStringLiteral("writer %1 line %2 ").arg(t).arg(i) + QString(40, u'x'));
            });
        }
        // The writers hold a reference to the log, so they must have ended before the block
        // destroys it.
        for (auto& writer : writers)
            writer.join();
    } // destroying the log writes what is still queued

    QStringList lines = QString::fromUtf8(contents(QDir(folder()).filePath(QStringLiteral("diagnostics.log"))))
                            .split(u'\n', Qt::SkipEmptyParts);
    // 6 threads with 150 lines each make 900 lines. The order between threads is not fixed, so the
    // count and the set of messages are compared, not the sequence.
    ASSERT_EQ(lines.size(), threads * perThread);
    QSet<QString> messages;
    for (const QString& line : lines) {
        const auto match = linePattern.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        messages.insert(match.captured(2));
    }
    // All messages are distinct, so 900 different ones in 900 lines mean that none was lost,
    // repeated or mixed with another.
    EXPECT_EQ(messages.size(), threads * perThread);
    const QStringList mirrored = captured.messages();
    EXPECT_EQ(QSet<QString>(mirrored.begin(), mirrored.end()), messages);
}

TEST_F(DiagnosticsLogTests, DefaultFolderIsLogsBesideTheDatabase)
{
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // `qgetenv` returns empty bytes both for an unset variable and for an empty one, so whether it
    // was set is remembered separately.
    const bool hadValue = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    // Restores the variable on any way out of the test, so later tests in the same process find
    // the environment as it was.
    auto restore = qScopeGuard([&] {
        if (hadValue)
            qputenv("XDG_DATA_HOME", saved);
        else
            qunsetenv("XDG_DATA_HOME");
    });

    qputenv("XDG_DATA_HOME", temp.path().toUtf8());
    {
        // The default constructor takes its folder from the environment, so the variable has to be
        // set before this line.
        DiagnosticsLog log;
        EXPECT_EQ(log.url(), temp.filePath(QStringLiteral("Brennovale/Logs/diagnostics.log")));
    }

    // A data folder that cannot be created: no file ever, the logging copy still goes out.
    fill(temp.filePath(QStringLiteral("plain-file")), 1, 'x');
    // The path leads through a regular file, so no folder can be created below it.
    qputenv("XDG_DATA_HOME", temp.filePath(QStringLiteral("plain-file/data")).toUtf8());
    CapturedLog captured;
    DiagnosticsLog log;
    EXPECT_FALSE(log.url().has_value());
    log.write(QStringLiteral("no file for this"));
    // Without a file, clearing has no effect, and it adds no message of its own: the capture below
    // holds exactly the one written.
    log.clear();
    log.drain();
    EXPECT_EQ(captured.messages(), QStringList{QStringLiteral("no file for this")});
}

} // namespace
