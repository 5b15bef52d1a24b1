// One running copy per data folder, checked with the real program on the test
// display: a second launch on the folder brings the first copy's window back and
// ends without touching the database; a launch on another folder runs beside it;
// after the first copy was killed, a new launch takes the folder over.
#include "App/RunningCopy.h"
#include "Core/Models/DateCoding.h"
#include "Persistence/Database/Database.h"
#include "support/AsyncTest.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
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

    // Starts the real program on `folder`, with preferences of its own.
    QProcess& launch(const QString& folder)
    {
        auto copy = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        copy->setProcessEnvironment(environment);
        copy->setProcessChannelMode(QProcess::ForwardedChannels);
        copy->start(QStringLiteral(BRENNOVALE_PROGRAM), {QStringLiteral("-demoDataFolder"), folder});
        EXPECT_TRUE(copy->waitForStarted(30000)) << copy->errorString().toStdString();
        copies.push_back(std::move(copy));
        return *copies.back();
    }

    // Waits until the program's main window is on the screen.
    bool windowShown(const QProcess& copy)
    {
        return spinUntil(
            [&] {
                const auto window = display.window(copy.processId(), mainTitle);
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

    // Another folder is another copy's, and runs beside the first.
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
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
    stop(after);
    EXPECT_EQ(after.exitCode(), 0);
}

// A socket that never answers, or answers with something else, is no running
// copy: a launch beside it waits a bounded time and then says it could not reach it.
TEST_F(RunningCopyTests, aHolderThatDoesNotAnswerIsReportedNotWaitedForForever)
{
    RunningCopy holder(data.path());
    ASSERT_EQ(holder.outcome(), RunningCopy::Outcome::run);

    // The lock is held by this process; another process tries the folder.
    QProcess& second = launch(data.path());
    // This test's event loop is not running, so the holder cannot answer.
    ASSERT_TRUE(second.waitForFinished(120000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_FALSE(QFile::exists(data.filePath(QStringLiteral("brennovale.sqlite"))));
}

} // namespace
