// One running copy per data folder, checked with the real program on the test
// display: a second launch on the folder brings the first copy's window back and
// ends without touching the database; a launch on another folder runs beside it;
// after the first copy was killed, a new launch takes the folder over. A folder
// that cannot hold the lock is opened without writing; a copy that does not
// answer is told on screen.
#include "App/RunningCopy.h"
#include "Core/Models/DateCoding.h"
#include "Persistence/Database/Database.h"
#include "support/AsyncTest.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QCryptographicHash>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The top-level windows of the test display, as another X client sees them.
class Display {
public:
    Display()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_pid = atom("_NET_WM_PID");
        m_protocols = atom("WM_PROTOCOLS");
        m_delete = atom("WM_DELETE_WINDOW");
    }
    ~Display() { xcb_disconnect(m_connection); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    bool isConnected() const { return !xcb_connection_has_error(m_connection); }

    // The window titled `title` of process `pid` (window managers put the
    // program's window inside a frame of their own, so two levels are searched).
    std::optional<xcb_window_t> window(qint64 pid, const QByteArray& title)
    {
        std::vector<xcb_window_t> candidates = children(m_root);
        const std::size_t topLevel = candidates.size();
        for (std::size_t i = 0; i < topLevel; ++i) {
            const std::vector<xcb_window_t> inner = children(candidates[i]);
            candidates.insert(candidates.end(), inner.begin(), inner.end());
        }
        for (xcb_window_t candidate : candidates) {
            if (cardinal(candidate, m_pid) == pid && property(candidate, XCB_ATOM_WM_NAME).startsWith(title))
                return candidate;
        }
        return std::nullopt;
    }

    // Mapped, with every window above it mapped: on the screen.
    bool isViewable(xcb_window_t window)
    {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr),
            &std::free);
        return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // What the window manager's close button does.
    void close(xcb_window_t window)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = m_protocols;
        event.data.data32[0] = m_delete;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_connection, false, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(m_connection);
    }

private:
    xcb_atom_t atom(const char* name)
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name),
                                  nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    std::vector<xcb_window_t> children(xcb_window_t window)
    {
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> reply(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr), &std::free);
        if (!reply)
            return {};
        const xcb_window_t* first = xcb_query_tree_children(reply.get());
        return {first, first + xcb_query_tree_children_length(reply.get())};
    }

    QByteArray property(xcb_window_t window, xcb_atom_t name)
    {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(m_connection,
                                   xcb_get_property(m_connection, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                                   nullptr),
            &std::free);
        if (!reply)
            return {};
        return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()));
    }

    qint64 cardinal(xcb_window_t window, xcb_atom_t name)
    {
        const QByteArray value = property(window, name);
        if (value.size() != 4)
            return -1;
        quint32 number = 0;
        std::memcpy(&number, value.constData(), 4);
        return number;
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
    xcb_atom_t m_pid = XCB_ATOM_NONE;
    xcb_atom_t m_protocols = XCB_ATOM_NONE;
    xcb_atom_t m_delete = XCB_ATOM_NONE;
};

const QByteArray mainTitle = QByteArrayLiteral("Brennovale");
const QByteArray noticeTitle = QByteArrayLiteral("Brennovale Is Already Running");
const QString unsavedSentence = QStringLiteral("changes this session will not be saved");

// The command line that starts `program` with `arguments` while `folder` is
// read-only to it: a bind mount in a mount namespace of its own, gone with it.
// (Root needs no user namespace; anyone else maps themselves to root in one.)
std::pair<QString, QStringList> readOnly(const QString& folder, const QString& program, const QStringList& arguments)
{
    QStringList line;
    if (::geteuid() != 0)
        line << QStringLiteral("--user") << QStringLiteral("--map-root-user");
    line << QStringLiteral("--mount") << QStringLiteral("--") << QStringLiteral("sh") << QStringLiteral("-c")
         << QStringLiteral("mount --bind -o ro \"$1\" \"$1\" && shift && exec \"$@\"") << QStringLiteral("sh")
         << folder << program << arguments;
    return {QStringLiteral("unshare"), line};
}

// The milliseconds of the program's "Startup: ready in N ms" line in the
// diagnostics log of `folder`, once written.
std::optional<qint64> startupLine(const QString& folder)
{
    QFile log(QDir(folder).filePath(QStringLiteral("Logs/diagnostics.log")));
    if (!log.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Startup: ready in (\\d+) ms")).match(QString::fromUtf8(log.read(1 << 20)));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLongLong();
}

QByteArray fileHash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

class RunningCopyTests : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(data.isValid());
        ASSERT_TRUE(display.isConnected());
    }

    void TearDown() override
    {
        for (auto& copy : copies) {
            if (copy->state() != QProcess::NotRunning) {
                copy->kill();
                copy->waitForFinished(30000);
            }
        }
    }

    enum class Folder {
        writable,
        readOnly,
        // The process first waits `lateStart`, then becomes the program: what a
        // process does before the program's main (loading its libraries) counts.
        writableStartedLate,
    };
    static constexpr std::chrono::seconds lateStart{3};

    // Starts the real program on `folder`, with preferences of its own. Its
    // error output is kept (`errors`) and passed on.
    QProcess& launch(const QString& folder, Folder access = Folder::writable)
    {
        auto copy = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        copy->setProcessEnvironment(environment);
        copy->setProcessChannelMode(QProcess::ForwardedOutputChannel);
        QProcess* process = copy.get();
        QObject::connect(process, &QProcess::readyReadStandardError, [this, process] {
            const QByteArray text = process->readAllStandardError();
            std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
            errors[process] += text;
        });
        const QString program = QStringLiteral(BRENNOVALE_PROGRAM);
        const QStringList arguments{QStringLiteral("-demoDataFolder"), folder};
        if (access == Folder::readOnly) {
            const auto [command, line] = readOnly(folder, program, arguments);
            copy->start(command, line);
        } else if (access == Folder::writableStartedLate) {
            copy->start(QStringLiteral("sh"), QStringList{QStringLiteral("-c"),
                                                          QStringLiteral("sleep %1 && exec \"$@\"").arg(lateStart.count()),
                                                          QStringLiteral("sh"), program}
                                                  + arguments);
        } else {
            copy->start(program, arguments);
        }
        EXPECT_TRUE(copy->waitForStarted(30000)) << copy->errorString().toStdString();
        copies.push_back(std::move(copy));
        return *copies.back();
    }

    // The copy's error output so far.
    QString errorOutput(QProcess& copy)
    {
        QCoreApplication::processEvents();
        return QString::fromUtf8(errors[&copy]);
    }

    // Waits until the program's main window (or the window titled `title`) is
    // on the screen.
    bool windowShown(const QProcess& copy, const QByteArray& title = mainTitle)
    {
        return spinUntil(
            [&] {
                const auto window = display.window(copy.processId(), title);
                return window && display.isViewable(*window);
            },
            120s);
    }

    // Waits until the launch of a copy on `folder` has run to its end: its last
    // step makes the first project of an empty database.
    std::optional<QString> firstProject(const QString& folder)
    {
        std::optional<QString> id;
        spinUntil(
            [&] {
                if (!QFile::exists(QDir(folder).filePath(QStringLiteral("brennovale.sqlite"))))
                    return false;
                try {
                    Database db(QDir(folder).filePath(QStringLiteral("brennovale.sqlite")));
                    const auto rows = await(db.query(QStringLiteral("SELECT id FROM projects")));
                    if (!rows.empty())
                        id = rows.front().text(QStringLiteral("id"));
                } catch (const DatabaseError&) {
                    // not made yet
                }
                return id.has_value();
            },
            120s);
        return id;
    }

    std::optional<QString> meetingStatus(const QString& id)
    {
        Database db(data.filePath(QStringLiteral("brennovale.sqlite")));
        const auto rows =
            await(db.query(QStringLiteral("SELECT status FROM meetings WHERE id = ?"), {id}));
        return rows.empty() ? std::nullopt : rows.front().text(QStringLiteral("status"));
    }

    static void stop(QProcess& copy)
    {
        ::kill(pid_t(copy.processId()), SIGTERM);
        EXPECT_TRUE(copy.waitForFinished(60000));
    }

    QTemporaryDir home;
    QTemporaryDir data;
    Display display;
    std::vector<std::unique_ptr<QProcess>> copies;
    std::map<const QProcess*, QByteArray> errors;
};

TEST_F(RunningCopyTests, aSecondLaunchOnTheFolderShowsTheRunningCopyAndLeavesItsMeetingAlone)
{
    QProcess& first = launch(data.path());
    ASSERT_TRUE(windowShown(first));
    const std::optional<QString> project = firstProject(data.path());
    ASSERT_TRUE(project.has_value());

    // A meeting the first copy is recording (started after its launch).
    const QString meetingID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    {
        Database db(data.filePath(QStringLiteral("brennovale.sqlite")));
        const QString now = DateCoding::string(QDateTime::currentDateTimeUtc());
        await(db.execute(QStringLiteral("INSERT INTO meetings (id, project_id, title, language, started_at, status, "
                                        "transcription_provider, created_at) VALUES (?, ?, 'Live', 'en', ?, 'active', "
                                        "'deepgram', ?)"),
                         {meetingID, *project, now, now}));
    }

    // The user closes the window (the copy keeps running) ...
    const auto window = display.window(first.processId(), mainTitle);
    ASSERT_TRUE(window.has_value());
    display.close(*window);
    ASSERT_TRUE(spinUntil([&] { return !display.isViewable(*window); }, 60s));

    // ... and starts the program again from the launcher.
    QProcess& second = launch(data.path());
    ASSERT_TRUE(second.waitForFinished(120000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    EXPECT_TRUE(windowShown(first));
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(meetingStatus(meetingID), QStringLiteral("active"));

    // Another folder is another copy's, and runs beside the first: also when
    // the lock a crashed copy left there names a process id that is now the
    // first copy's (an older build wrote it so).
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    {
        QFile reused(RunningCopy::lockPath(other.path()));
        ASSERT_TRUE(reused.open(QIODevice::WriteOnly));
        reused.write(QByteArray::number(first.processId()) + "\nbrennovale\n" + QSysInfo::machineHostName().toUtf8()
                     + '\n' + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() + '\n');
    }
    QProcess& beside = launch(other.path());
    EXPECT_TRUE(windowShown(beside));
    EXPECT_TRUE(firstProject(other.path()).has_value());
    EXPECT_EQ(beside.state(), QProcess::Running);
    stop(beside);

    // A crash leaves the lock file and the socket behind; the next launch takes
    // the folder over and repairs the meeting the crash cut off.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(60000));
    QProcess& after = launch(data.path());
    EXPECT_TRUE(windowShown(after));
    EXPECT_TRUE(spinUntil([&] { return meetingStatus(meetingID) == QStringLiteral("interrupted"); }, 120s));
    EXPECT_EQ(after.state(), QProcess::Running);

    // The copy that took over answers on the folder's socket as the first did.
    const auto afterWindow = display.window(after.processId(), mainTitle);
    ASSERT_TRUE(afterWindow.has_value());
    display.close(*afterWindow);
    ASSERT_TRUE(spinUntil([&] { return !display.isViewable(*afterWindow); }, 60s));
    QProcess& again = launch(data.path());
    ASSERT_TRUE(again.waitForFinished(120000));
    EXPECT_EQ(again.exitCode(), 0);
    EXPECT_TRUE(windowShown(after));

    stop(after);
    EXPECT_EQ(after.exitCode(), 0);
}

// A copy that holds the folder but does not answer (frozen): a launch beside it
// waits a bounded time, then tells the user on screen and ends.
TEST_F(RunningCopyTests, aHolderThatDoesNotAnswerIsToldOnScreenNotWaitedForForever)
{
    QProcess& first = launch(data.path());
    ASSERT_TRUE(windowShown(first));
    ASSERT_TRUE(firstProject(data.path()).has_value());
    ASSERT_EQ(::kill(pid_t(first.processId()), SIGSTOP), 0);

    QProcess& second = launch(data.path());
    const bool told = windowShown(second, noticeTitle);
    ::kill(pid_t(first.processId()), SIGCONT);
    ASSERT_TRUE(told) << "no message on screen";
    EXPECT_EQ(second.state(), QProcess::Running) << "the message waits for the user";
    EXPECT_TRUE(errorOutput(second).contains(data.path())) << errorOutput(second).toStdString();
    const auto notice = display.window(second.processId(), noticeTitle);
    ASSERT_TRUE(notice.has_value());
    display.close(*notice);
    ASSERT_TRUE(second.waitForFinished(120000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);

    // The first copy, running again, was never disturbed.
    EXPECT_EQ(first.state(), QProcess::Running);
    stop(first);
    EXPECT_EQ(first.exitCode(), 0);
}

// A lock file that cannot be written (here: something else has its name) gives
// no lock, and a copy without the lock writes nothing to the folder: another
// copy may take the lock and write beside it at any time.
TEST_F(RunningCopyTests, aFolderThatCannotBeLockedIsOpenedWithoutWriting)
{
    ASSERT_TRUE(QDir(data.path()).mkdir(QStringLiteral("brennovale.lock")));
    QProcess& copy = launch(data.path());
    ASSERT_TRUE(windowShown(copy));
    EXPECT_TRUE(errorOutput(copy).contains(unsavedSentence)) << errorOutput(copy).toStdString();
    stop(copy); // after the launch sequence, which would make the first project
    EXPECT_EQ(copy.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(data.filePath(QStringLiteral("brennovale.sqlite"))));
}

// A read-only folder still holding the lock of a copy that crashed: the dead
// copy is no obstacle; the folder opens, read-only, at once.
TEST_F(RunningCopyTests, aReadOnlyFolderWithACrashedCopysLockOpensReadOnly)
{
    QProcess& crashed = launch(data.path());
    ASSERT_TRUE(windowShown(crashed));
    ASSERT_TRUE(firstProject(data.path()).has_value());
    crashed.kill();
    ASSERT_TRUE(crashed.waitForFinished(60000));
    ASSERT_TRUE(QFile::exists(RunningCopy::lockPath(data.path())));
    const QString file = data.filePath(QStringLiteral("brennovale.sqlite"));
    const QByteArray before = fileHash(file);

    QProcess& copy = launch(data.path(), Folder::readOnly);
    ASSERT_TRUE(windowShown(copy)) << errorOutput(copy).toStdString();
    EXPECT_TRUE(errorOutput(copy).contains(unsavedSentence)) << errorOutput(copy).toStdString();
    stop(copy);
    EXPECT_EQ(copy.exitCode(), 0);
    EXPECT_EQ(fileHash(file), before);
}

} // namespace

namespace {

// The start-up line counts from the process's start, not from the program's
// main: here the process waits before it becomes the program, standing in for
// the loading that comes before main.
TEST_F(RunningCopyTests, theStartupLineCountsFromTheStartOfTheProcess)
{
    QProcess& copy = launch(data.path(), Folder::writableStartedLate);
    ASSERT_TRUE(windowShown(copy));
    std::optional<qint64> milliseconds;
    ASSERT_TRUE(spinUntil([&] { return (milliseconds = startupLine(data.path())).has_value(); }, 120s))
        << "no start-up line";
    EXPECT_GE(*milliseconds, std::chrono::milliseconds(lateStart).count());
    stop(copy);
}

} // namespace
