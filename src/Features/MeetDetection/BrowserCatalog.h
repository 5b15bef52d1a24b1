#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// Which windows belong to a web browser: the applications that open the meeting
// site's address, found through XDG (the desktop files that declare the https
// scheme, and the default and added handlers of mimeapps.list). A window counts
// when its process runs one of their programs (/proc/PID/exe), or when its window
// class names one of them (packaged browsers, Flatpak and Snap, run programs of
// their own). Read lazily, again after 600 s; verdicts are kept per process and
// class until then. Used on one thread only.
class BrowserCatalog {
public:
    // The meeting site's root address.
    static constexpr const char* meetingSite = "https://meet.google.com";
    // The window class (instance part) of Google Meet installed as a web app of a
    // Chromium-based browser; such a window counts as a browser window whatever
    // else is installed.
    static constexpr const char* meetWebAppClass = "crx_kjgfgldnnfoeklkmfkjfagphfepbbdan";
    // The owner name of such a window.
    static constexpr const char* meetWebAppName = "Google Meet";
    static constexpr int reloadSeconds = 600;

    struct Locations {
        QStringList dataDirs;   // $XDG_DATA_HOME, then $XDG_DATA_DIRS
        QStringList configDirs; // $XDG_CONFIG_HOME, then $XDG_CONFIG_DIRS
        static Locations standard();
    };

    explicit BrowserCatalog(Locations locations = Locations::standard(),
                            std::function<QString(qint64 pid)> executableOf = processExecutable);

    // Whether the window of this process with this WM_CLASS (instance, class)
    // belongs to a browser.
    bool isBrowser(qint64 pid, const QString& instance, const QString& className);
    static bool isMeetWebApp(const QString& instance);

    // What the last load found (lower-case classes, canonical program paths).
    const QSet<QString>& classes() const { return m_classes; }
    const QSet<QString>& executables() const { return m_executables; }

    // The program a process runs ("/proc/PID/exe"), without the " (deleted)" an
    // updated program gets; empty when unknown.
    static QString processExecutable(qint64 pid);

private:
    void reload();

    Locations m_locations;
    std::function<QString(qint64)> m_executableOf;
    QSet<QString> m_classes;
    QSet<QString> m_executables;
    QElapsedTimer m_loadedAt; // invalid: never loaded
    QHash<QString, bool> m_verdicts;
};
