#include "Features/MeetDetection/MeetDetector.h"
#include "Features/MeetDetection/X11MeetWindows.h"
#include "support/ForeignWindows.h"
#include "support/QtPrinters.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// A data folder with two browsers: one found by its program (/usr/bin/sleep, so
// a running `sleep` is "the browser"), one packaged (started through flatpak, found
// by its window class); and this test program declared a browser too, so only the
// rule for the program's own windows keeps them out.
class InstalledBrowsers {
public:
    InstalledBrowsers()
    {
        write(QStringLiteral("applications/test-browser.desktop"),
              "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=sleep %u\n"
              "MimeType=text/html;x-scheme-handler/http;x-scheme-handler/https;\n");
        write(QStringLiteral("applications/org.example.Webby.desktop"),
              "[Desktop Entry]\nType=Application\nName=Webby\n"
              "Exec=/usr/bin/flatpak run --branch=stable org.example.Webby @@u %u @@\n"
              "MimeType=x-scheme-handler/https;\n");
        write(QStringLiteral("applications/self.desktop"),
              "[Desktop Entry]\nType=Application\nName=Self\nExec=\""
                  + QCoreApplication::applicationFilePath().toUtf8() + "\" %u\nMimeType=x-scheme-handler/https;\n");
        write(QStringLiteral("applications/editor.desktop"),
              "[Desktop Entry]\nType=Application\nName=Editor\nExec=cat %f\nMimeType=text/plain;\n");
    }
    BrowserCatalog::Locations locations() const { return {{m_dir.path()}, {m_dir.path() + QStringLiteral("/config")}}; }

private:
    void write(const QString& relative, const QByteArray& content)
    {
        const QString path = m_dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QTemporaryDir m_dir;
};

// A process that runs a given program for the length of the test.
class RunningProgram {
public:
    RunningProgram(const QString& program, const QStringList& arguments)
    {
        m_process.start(program, arguments);
        EXPECT_TRUE(m_process.waitForStarted(5000)) << program.toStdString();
    }
    ~RunningProgram()
    {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

class MeetDetectorOnDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(windows.isConnected()) << "no X display (scripts/with-test-services starts one)";
        auto reader = std::make_shared<X11MeetWindows>(QByteArray(), BrowserCatalog(browsers.locations()));
        detector = std::make_unique<MeetDetector>([reader] { return reader->read(); },
                                                  std::chrono::milliseconds(100));
        detector->onScan = [this](const MeetScan& scan) { reports.push_back(scan); };
    }

    // Runs the event loop until the last reported scan is `expected` (or a
    // generous limit passes).
    bool waitForScan(const MeetScan& expected)
    {
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            if (!reports.empty() && reports.back() == expected)
                return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return false;
    }
    void runPolls(int count)
    {
        int finished = 0;
        auto connection = QObject::connect(detector.get(), &MeetDetector::pollFinished, [&] { ++finished; });
        QDeadlineTimer deadline(10000);
        while (finished < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QObject::disconnect(connection);
    }
    static DetectedMeeting meeting(const char* key, std::optional<QString> name, std::optional<QString> code,
                                   const char* app)
    {
        return {QString::fromUtf8(key), std::move(name), std::move(code), QString::fromUtf8(app)};
    }

    InstalledBrowsers browsers;
    ForeignWindows windows;
    RunningProgram browserProcess{QStringLiteral("/usr/bin/sleep"), {QStringLiteral("600")}};
    RunningProgram editorProcess{QStringLiteral("/usr/bin/tail"), {QStringLiteral("-f"), QStringLiteral("/dev/null")}};
    std::unique_ptr<MeetDetector> detector;
    std::vector<MeetScan> reports;
};

TEST_F(MeetDetectorOnDisplay, ReportsBrowserMeetingsAsWindowsAppearChangeAndClose)
{
    const QString code = QStringLiteral("abc-defg-hij");
    // A browser by its program, whatever its class says.
    const quint32 chromium = windows.open(QStringLiteral("Meet - abc-defg-hij - Chromium"), "main", "Shell",
                                          browserProcess.pid());
    // The same title in a window that is no browser's.
    windows.open(QStringLiteral("Meet - xyz-wxyz-xyz"), "gedit", "Gedit", 0);
    detector->start();
    ASSERT_TRUE(waitForScan({{meeting("abc-defg-hij", std::nullopt, code, "Shell")}, false}));
    // (The window manager may list the window a poll late: count from here.)
    const size_t reported = reports.size();

    // A packaged browser, known by its class, with the same meeting: still one.
    const quint32 webby = windows.open(QStringLiteral("Meet - Sync abc-defg-hij"), "webby", "Webby", 0);
    runPolls(3);
    EXPECT_EQ(reports.size(), reported) << "an unchanged scan is not reported again";

    windows.retitle(chromium, QStringLiteral("(1) Meet – Weekly sync – Microphone recording – Chromium"));
    ASSERT_TRUE(waitForScan({{meeting("title:Weekly sync", QStringLiteral("Weekly sync"), std::nullopt, "Shell"),
                              meeting("abc-defg-hij", QStringLiteral("Sync abc-defg-hij"), code, "Webby")},
                             false}));

    // The browser shows that the whole screen is shared.
    const quint32 indicator
        = windows.open(QStringLiteral("meet.google.com is sharing your screen."), "webby", "Webby", 0);
    ASSERT_TRUE(waitForScan({{meeting("title:Weekly sync", QStringLiteral("Weekly sync"), std::nullopt, "Shell"),
                              meeting("abc-defg-hij", QStringLiteral("Sync abc-defg-hij"), code, "Webby")},
                             true}));

    windows.close(indicator);
    windows.close(chromium);
    ASSERT_TRUE(waitForScan({{meeting("abc-defg-hij", QStringLiteral("Sync abc-defg-hij"), code, "Webby")}, false}));
    windows.close(webby);
    ASSERT_TRUE(waitForScan(MeetScan{}));
}

TEST_F(MeetDetectorOnDisplay, LeavesOutOtherProgramsAndItsOwnWindows)
{
    // This program is declared a browser above, yet its own window never counts.
    QWidget own;
    own.setWindowTitle(QStringLiteral("Meet - own-wind-ows"));
    own.show();
    // A process that is no browser, with a class that is none either.
    windows.open(QStringLiteral("Meet - abc-defg-hij - Chromium"), "editor", "Editor", editorProcess.pid());
    // Google Meet installed as a web app counts whatever is installed.
    windows.open(QStringLiteral("Meet - pqr-stuv-wxy"), BrowserCatalog::meetWebAppClass, "Google-chrome", 0);
    windows.sync();
    detector->start();
    ASSERT_TRUE(waitForScan({{meeting("pqr-stuv-wxy", std::nullopt, QStringLiteral("pqr-stuv-wxy"), "Google Meet")},
                             false}));
    runPolls(3);
    const size_t reported = reports.size();
    const MeetScan last = reports.back();

    // Stopping forgets the last scan: the first one after a new start is reported.
    detector->stop();
    detector->start();
    runPolls(1);
    ASSERT_EQ(reports.size(), reported + 1);
    EXPECT_EQ(reports.back(), last);
}

TEST(MeetDetectorWithoutDisplay, ReportsAnEmptyScan)
{
    auto reader = std::make_shared<X11MeetWindows>(QByteArray(":9999"), BrowserCatalog());
    MeetDetector detector([reader] { return reader->read(); }, std::chrono::milliseconds(100));
    std::vector<MeetScan> reports;
    detector.onScan = [&](const MeetScan& scan) { reports.push_back(scan); };
    detector.start();
    QDeadlineTimer deadline(10000);
    while (reports.empty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], MeetScan{});
}

} // namespace
