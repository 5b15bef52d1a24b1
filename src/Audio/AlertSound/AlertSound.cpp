/*
 * Finds a sound-theme file for an alert name and plays it twice through one shared libcanberra
 * context. A request posted by play runs on the executor: resolve searches the data directories,
 * playFile sends the file to the audio server, and a hop through the application's event loop
 * starts a timer that posts the second playFile. The lookup keeps no state between calls. The
 * context pointer in Player is touched only by work posted to the executor, which is what lets it
 * go without a lock.
 */
#include "Audio/AlertSound/AlertSound.h"

#include "Core/Utilities/SerialExecutor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <canberra.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(alertSoundLog, "com.brennovale.app.AlertSound", QtInfoMsg)

namespace {

constexpr auto themeName = "freedesktop";
constexpr auto outputProfile = "stereo";

// The audio server connection, made on first use and made again when a play
// fails on a connection that went away (the server restarted).
class Player {
public:
    static Player& shared()
    {
        static Player player;
        return player;
    }

    SerialExecutor executor{QStringLiteral("brennovale.alert")};

    // On the alert thread only.
    void playFile(const QString& name, const QString& file)
    {
        // The second round is for a context whose server has gone: the failed one is closed below,
        // so this round opens a fresh one and plays again. A failure there is logged and the sound
        // dropped.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!m_context && !open())
                return;
            // The volume is a gain in decibels, so 0.0 leaves the sound unchanged. The temporary
            // byte arrays live until the full expression ends, so their pointers stay valid
            // through the call.
            const int result = ca_context_play(m_context, 0, CA_PROP_EVENT_ID, name.toUtf8().constData(),
                                               CA_PROP_MEDIA_FILENAME, QFile::encodeName(file).constData(),
                                               CA_PROP_CANBERRA_VOLUME, "0.0", CA_PROP_CANBERRA_CACHE_CONTROL,
                                               "never", nullptr);
            if (result == CA_SUCCESS)
                return;
            qCWarning(alertSoundLog) << "Could not play the alert sound" << name << ':' << ca_strerror(result);
            // These errors concern the file, not the connection, so reconnecting would not help
            // and the context is kept for the next alert.
            if (result == CA_ERROR_NOTFOUND || result == CA_ERROR_CORRUPT || result == CA_ERROR_NOTSUPPORTED)
                return;
            close();
        }
    }

private:
    Player() = default;
    ~Player()
    {
        executor.post([this] { close(); });
    }

    bool open()
    {
        ca_context* context = nullptr;
        int result = ca_context_create(&context);
        if (result == CA_SUCCESS) {
            ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Brennovale", CA_PROP_APPLICATION_ID,
                                    "com.brennovale.app", nullptr);
            result = ca_context_open(context);
        }
        if (result != CA_SUCCESS) {
            qCWarning(alertSoundLog) << "No sound output for alerts:" << ca_strerror(result);
            if (context)
                ca_context_destroy(context);
            return false;
        }
        // Stored only once the open has succeeded; after a failure m_context stays null and the
        // next playFile tries again.
        m_context = context;
        return true;
    }

    void close()
    {
        if (m_context)
            ca_context_destroy(m_context);
        m_context = nullptr;
    }

    ca_context* m_context = nullptr;
};

// The sound directories of one theme in `base`, stereo ones first, and the
// themes it inherits.
struct ThemeIndex {
    QStringList directories;
    QStringList inherits;
};

ThemeIndex readIndex(const QString& themeFolder)
{
    ThemeIndex index;
    const QString path = themeFolder + QStringLiteral("/index.theme");
    if (!QFileInfo::exists(path))
        return index;
    QSettings settings(path, QSettings::IniFormat);
    const QStringList directories = settings.value(QStringLiteral("Sound Theme/Directories")).toStringList();
    // Directories with another profile or none go behind the stereo ones, each group in file
    // order: mono, stereo, extra becomes stereo, mono, extra when only the second is marked
    // stereo.
    QStringList others;
    for (const QString& directory : directories) {
        const QString profile = settings.value(directory + QStringLiteral("/OutputProfile")).toString();
        (profile == QLatin1String(outputProfile) ? index.directories : others).append(directory);
    }
    index.directories += others;
    index.inherits = settings.value(QStringLiteral("Sound Theme/Inherits")).toStringList();
    return index;
}

enum class Lookup { found, disabled, missing };

// One name in one folder: "name.disabled" switches it off, else the first of
// .oga, .ogg and .wav.
Lookup lookIn(const QString& folder, const QString& name, QString& file)
{
    if (QFileInfo::exists(folder + QLatin1Char('/') + name + QStringLiteral(".disabled")))
        return Lookup::disabled;
    for (const char* extension : {".oga", ".ogg", ".wav"}) {
        const QString candidate = folder + QLatin1Char('/') + name + QLatin1String(extension);
        if (QFileInfo(candidate).isFile()) {
            file = candidate;
            return Lookup::found;
        }
    }
    return Lookup::missing;
}

Lookup lookUpExact(const QString& name, const QStringList& dataDirs, QString& file)
{
    QStringList themes{QString::fromLatin1(themeName)};
    // An index loop, because themes grows while it runs: parents found in the index files are
    // appended and searched after the theme that named them. The contains check below keeps a
    // theme from being added twice, so themes that inherit each other cannot loop forever.
    for (qsizetype t = 0; t < themes.size(); ++t) {
        for (const QString& base : dataDirs) {
            const QString themeFolder = base + QStringLiteral("/sounds/") + themes[t];
            const ThemeIndex index = readIndex(themeFolder);
            for (const QString& directory : index.directories) {
                const Lookup result = lookIn(themeFolder + QLatin1Char('/') + directory, name, file);
                // Disabled ends the search as well, so a marker in an earlier folder hides a sound
                // file in a later one.
                if (result != Lookup::missing)
                    return result;
            }
            for (const QString& parent : index.inherits) {
                if (!themes.contains(parent))
                    themes.append(parent);
            }
        }
    }
    for (const QString& base : dataDirs) {
        const Lookup result = lookIn(base + QStringLiteral("/sounds"), name, file);
        if (result != Lookup::missing)
            return result;
    }
    return Lookup::missing;
}

} // namespace

void AlertSound::play(const QString& name)
{
    Player::shared().executor.post([name] {
        const std::optional<Sound> sound = resolve(name);
        if (!sound)
            return;
        Player::shared().playFile(sound->name, sound->file);
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        // The copy is queued on the main thread's event loop after the delay.
        const int delayMs = static_cast<int>(std::lround(replayDelay(sound->duration) * 1000));
        // QTimer needs a thread with an event loop, so it is started on the application's thread.
        // With app as the context object, neither lambda runs once app is destroyed.
        QMetaObject::invokeMethod(
            app,
            [app, delayMs, soundName = sound->name, file = sound->file] {
                QTimer::singleShot(delayMs, app, [soundName, file] {
                    Player::shared().executor.post([soundName, file] { Player::shared().playFile(soundName, file); });
                });
            },
            Qt::QueuedConnection);
    });
}

std::optional<AlertSound::Sound> AlertSound::resolve(const QString& name, const QStringList& dataDirs)
{
    for (const QString& candidate : {name, QString::fromLatin1(fallbackName)}) {
        if (candidate.isEmpty())
            continue;
        if (const auto file = findFile(candidate, dataDirs))
            return Sound{candidate, *file, duration(*file)};
    }
    return std::nullopt;
}

std::optional<QString> AlertSound::findFile(const QString& name, const QStringList& dataDirs)
{
    // A name reaching outside the sound folders is no sound-theme name.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return std::nullopt;
    QString current = name;
    while (!current.isEmpty()) {
        QString file;
        switch (lookUpExact(current, dataDirs, file)) {
        case Lookup::found:
            return file;
        case Lookup::disabled:
            // A disabled name is not shortened any further, so a switched-off "bell-window" does
            // not turn into "bell".
            return std::nullopt;
        case Lookup::missing:
            break;
        }
        const qsizetype dash = current.lastIndexOf(QLatin1Char('-'));
        if (dash <= 0)
            break;
        current.truncate(dash);
    }
    return std::nullopt;
}

QStringList AlertSound::standardDataDirs()
{
    QStringList dirs;
    const QString home = qEnvironmentVariable("XDG_DATA_HOME");
    // Comes first, so within one theme a user's own sound or .disabled marker wins over the
    // system's.
    dirs << (home.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share") : home);
    QString system = qEnvironmentVariable("XDG_DATA_DIRS");
    if (system.isEmpty())
        system = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : system.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        dirs << dir;
    return dirs;
}

double AlertSound::replayDelay(double durationSeconds)
{
    // The negated comparison sends NaN down this branch too. Examples: 0.3 s gives 0.5, 1.0 s
    // gives 1.1, and 5 s is capped and gives 1.3.
    if (!(durationSeconds > 0.4))
        return 0.5;
    return std::min(durationSeconds, 1.2) + 0.1;
}

double AlertSound::duration(const QString& file)
{
    SF_INFO info{};
    SNDFILE* sound = sf_open(QFile::encodeName(file).constData(), SFM_READ, &info);
    if (!sound)
        return 0;
    sf_close(sound);
    if (info.samplerate <= 0 || info.frames <= 0)
        return 0;
    // The cast avoids integer division: 22050 frames at 44100 Hz give 0.5, not 0.
    return static_cast<double>(info.frames) / info.samplerate;
}

void AlertSound::drain()
{
    // Covers what is queued now; a second play still waiting on its timer is not in the queue yet.
    Player::shared().executor.drain();
}
