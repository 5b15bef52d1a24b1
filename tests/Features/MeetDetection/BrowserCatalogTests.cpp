/*
 * Checks how BrowserCatalog decides whether a window belongs to a web browser. The first test
 * writes desktop entries and a mimeapps.list into a temporary folder, builds a catalog over them
 * with a fake process lookup, and asks it about pairs of process and window class. A window may
 * qualify through its program, its desktop id, its declared class or the Meet web app class. The
 * second test reads the program of a real process, with the test itself as the subject.
 */
#include "Features/MeetDetection/BrowserCatalog.h"
#include "support/QtPrinters.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Temporary tree of data and config folders, deleted with the object. It has to outlive the files'
// use, so the test declares it before the catalog.
class Folders {
public:
    void write(const QString& relative, const QByteArray& content)
    {
        const QString path = m_dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        // A fatal check returns only from this helper, which is why write() is void; the calling
        // test is marked failed but runs on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QString path(const QString& relative) const { return m_dir.filePath(relative); }

private:
    QTemporaryDir m_dir;
};

TEST(BrowserCatalog, FindsTheApplicationsThatOpenWebAddresses)
{
    Folders folders;
    // Declares the scheme; its program is found on the PATH.
    folders.write(QStringLiteral("user/applications/webby.desktop"),
                  "[Desktop Entry]\nType=Application\nExec=env MOZ_X=1 sleep %u\n"
                  "MimeType=text/html;x-scheme-handler/https;\nStartupWMClass=WebbyMain\n");
    // A Flatpak browser: known by its id and its class, not by the flatpak program.
    folders.write(QStringLiteral("system/applications/org.example.Surfer.desktop"),
                  "[Desktop Entry]\nType=Application\nExec=/usr/bin/flatpak run org.example.Surfer @@u %u @@\n"
                  "MimeType=x-scheme-handler/https;\n");
    // Only the mimeapps.list default says it opens https addresses.
    folders.write(QStringLiteral("system/applications/kiosk/viewer.desktop"),
                  "[Desktop Entry]\nType=Application\nExec=\"/usr/bin/tail\" -f\n");
    // The entry lies in a subfolder, and its id joins folder and file with a dash:
    // kiosk/viewer.desktop is named here as kiosk-viewer.desktop.
    folders.write(QStringLiteral("config/mimeapps.list"),
                  "[Default Applications]\nx-scheme-handler/https=kiosk-viewer.desktop;\n");
    // Hidden by the user, and an editor that opens no web addresses.
    folders.write(QStringLiteral("system/applications/old.desktop"),
                  "[Desktop Entry]\nType=Application\nExec=oldbrowser\nMimeType=x-scheme-handler/https;\n");
    // Same id as the system entry above. The user folder is listed first for the catalog, so this
    // Hidden=true entry wins and oldbrowser does not count.
    folders.write(QStringLiteral("user/applications/old.desktop"), "[Desktop Entry]\nHidden=true\n");
    folders.write(QStringLiteral("system/applications/editor.desktop"),
                  "[Desktop Entry]\nType=Application\nExec=cat %f\nMimeType=text/plain;\n");

    // Stands in for the running processes. A pid that is not in the table, such as 0, gives an
    // empty path, so those cases rest on the window's instance and class alone.
    QHash<qint64, QString> programs{{10, QStringLiteral("/usr/bin/sleep")},
                                    {11, QStringLiteral("/usr/bin/tail")},
                                    {12, QStringLiteral("/usr/bin/cat")},
                                    {13, QStringLiteral("/usr/bin/flatpak")}};
    int lookups = 0;
    // The order of the data folders matters: user comes before system, so a user entry overrides a
    // system one with the same id.
    BrowserCatalog catalog({{folders.path(QStringLiteral("user")), folders.path(QStringLiteral("system"))},
                            {folders.path(QStringLiteral("config"))}},
                           [&](qint64 pid) {
                               ++lookups;
                               return programs.value(pid);
                           });

    struct Case {
        qint64 pid;
        const char* instance;
        const char* className;
        bool browser;
    };
    const Case cases[] = {
        {10, "x", "Y", true},                                // its program
        {11, "x", "Y", true},                                // the default handler's program
        {12, "cat", "Cat", false},                           // an editor
        {13, "x", "Y", false},                               // flatpak itself says nothing
        {0, "surfer", "Surfer", true},                       // the Flatpak id's last part
        {0, "org.example.Surfer", "Surfer", true},           // the whole id
        {0, "main", "WebbyMain", true},                      // StartupWMClass
        {0, "oldbrowser", "Oldbrowser", false},              // hidden
        {0, BrowserCatalog::meetWebAppClass, "Google-chrome", true}, // Google Meet's web app
        {0, "", "", false},
    };
    // Instance "x" and class "Y" match no entry, so in those rows the program alone decides. The
    // catalog is shared by all rows and keeps what it learned from earlier ones.
    for (const Case& c : cases)
        EXPECT_EQ(catalog.isBrowser(c.pid, QString::fromUtf8(c.instance), QString::fromUtf8(c.className)), c.browser)
            << c.pid << ' ' << c.instance;

    // Verdicts are kept: asking again reads no process.
    const int before = lookups;
    // The loop already asked about pid 10 with these same names, so the lookup counter must stand
    // still.
    EXPECT_TRUE(catalog.isBrowser(10, QStringLiteral("x"), QStringLiteral("Y")));
    EXPECT_EQ(lookups, before);
}

TEST(BrowserCatalog, ReadsTheProgramOfARunningProcess)
{
    // The expected path has its symbolic links resolved, so the check also holds when the test is
    // started through a link.
    EXPECT_EQ(BrowserCatalog::processExecutable(QCoreApplication::applicationPid()),
              QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    // This number is far above any process id Linux hands out, so no such process exists and the
    // result is an empty string.
    EXPECT_EQ(BrowserCatalog::processExecutable(0x7ffffff0), QString());
}

} // namespace
