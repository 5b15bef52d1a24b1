/*
 * Tests how an alert's name becomes a sound file, how long that sound lasts, how long its
 * repetition waits, and that it is really heard twice. The lookup tests build small sound themes
 * in temporary folders and pass those folders in, so they don't depend on the installed sounds.
 * The playback tests start an audio server of their own and count the streams opened on it through
 * a `pactl subscribe` process. That watcher must be subscribed before an alert is played, or the
 * first stream would be missed.
 */
#include "Audio/AlertSound/AlertSound.h"
#include "support/PulseTestServer.h"
#include "support/QtPrinters.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// The expected delays are the duration held between 0.4 and 1.2 s, plus 0.1 s: 0.41 gives 0.51,
// 3.0 is held at 1.2 and gives 1.3, 0.2 is raised to 0.4 and gives 0.5. A negative or undefined
// duration must end at the lower bound too, so that the delay stays a usable number.
TEST(AlertSoundTiming, ReplayDelayFollowsTheSoundsLength)
{
    struct Case {
        double duration;
        double delay;
    };
    const Case cases[] = {
        {0.0, 0.5},  {0.2, 0.5}, {0.4, 0.5}, {0.41, 0.51}, {0.8, 0.9},
        {1.2, 1.3},  {3.0, 1.3}, {-1.0, 0.5}, {std::numeric_limits<double>::quiet_NaN(), 0.5},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(AlertSound::replayDelay(c.duration), c.delay, 1e-9) << "duration " << c.duration;
}

// A data folder with a "freedesktop" theme of its own.
class SoundThemeFolder {
public:
    // The index names both a stereo and a 5.1 directory, so a test can put the same sound name
    // into either and see which one is preferred.
    SoundThemeFolder()
    {
        write(QStringLiteral("sounds/freedesktop/index.theme"),
              "[Sound Theme]\nName=Default\nDirectories=stereo,5.1\n\n[stereo]\nOutputProfile=stereo\n\n"
              "[5.1]\nOutputProfile=5.1\n");
    }
    QString base() const { return m_dir.path(); }
    QString write(const QString& relative, const QByteArray& content = "sound")
    {
        const QString path = m_dir.filePath(relative);
        // The folders above the file must exist first, because opening a file for writing doesn't
        // create them.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

private:
    QTemporaryDir m_dir;
};

TEST(AlertSoundTheme, FindsTheFileOfANameAsTheSoundThemeRulesSay)
{
    SoundThemeFolder user;
    SoundThemeFolder system;
    const QString systemComplete = system.write(QStringLiteral("sounds/freedesktop/stereo/complete.oga"));
    const QString userComplete = user.write(QStringLiteral("sounds/freedesktop/stereo/complete.oga"));
    const QString message = system.write(QStringLiteral("sounds/freedesktop/stereo/message.ogg"));
    const QString surround = system.write(QStringLiteral("sounds/freedesktop/5.1/bell.oga"));
    const QString stereoBell = system.write(QStringLiteral("sounds/freedesktop/stereo/bell.wav"));
    const QString unthemed = system.write(QStringLiteral("sounds/window-attention.wav"));
    system.write(QStringLiteral("sounds/freedesktop/stereo/dialog-information.oga"));
    // The `.disabled` file lies in the user's folder while the playable file lies in the system's.
    // The earlier folder has to end the search, otherwise the system's sound would still be found.
    user.write(QStringLiteral("sounds/freedesktop/stereo/dialog-information.disabled"));
    const QStringList dirs{user.base(), system.base()};

    struct Case {
        const char* name;
        std::optional<QString> file;
    };
    const Case cases[] = {
        {"complete", userComplete},          // the user's own folder comes first
        {"message-new-instant", message},    // then without its last parts
        {"bell", stereoBell},                // the stereo directory before others
        {"window-attention", unthemed},      // the theme-less sounds last
        {"dialog-information", std::nullopt}, // switched off by the user
        {"no-such-sound", std::nullopt},
        {"", std::nullopt},
        {"../freedesktop/stereo/complete", std::nullopt}, // names never reach outside
        {"stereo/complete", std::nullopt},
    };
    const auto found = [](const std::optional<QString>& file) { return file.value_or(QStringLiteral("<none>")); };
    for (const Case& c : cases)
        EXPECT_EQ(found(AlertSound::findFile(QString::fromUtf8(c.name), dirs)), found(c.file)) << c.name;
    // With the system folder alone the same name gives the system's file. This shows that the
    // user's file won above through the order of the folders.
    EXPECT_EQ(found(AlertSound::findFile(QStringLiteral("complete"), {system.base()})), systemComplete);
    Q_UNUSED(surround);
}

TEST(AlertSoundTheme, AnUnknownNameFallsBackToTheDefaultSoundThenToSilence)
{
    SoundThemeFolder folder;
    const QString complete = folder.write(QStringLiteral("sounds/freedesktop/stereo/complete.oga"));
    const QString bell = folder.write(QStringLiteral("sounds/freedesktop/stereo/bell.oga"));

    const auto asked = AlertSound::resolve(QStringLiteral("bell"), {folder.base()});
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->name, QStringLiteral("bell"));
    EXPECT_EQ(asked->file, bell);
    EXPECT_EQ(asked->duration, 0.0); // not a real sound file

    // A name without a file and a null name take the same way to the default sound, and the result
    // carries the name of the sound really used, not the one asked for.
    for (const QString& name : {QStringLiteral("Hero"), QString()}) {
        const auto fallback = AlertSound::resolve(name, {folder.base()});
        ASSERT_TRUE(fallback) << name.toStdString();
        EXPECT_EQ(fallback->name, QStringLiteral("complete"));
        EXPECT_EQ(fallback->file, complete);
    }

    // `bell.oga` is still there, but the fallback is one fixed name and not whatever sound is
    // left, so nothing is resolved.
    QFile::remove(complete);
    EXPECT_FALSE(AlertSound::resolve(QStringLiteral("Hero"), {folder.base()}));
}

// Writes a mono 16-bit WAV file that lasts `frames` / `rate` seconds: 12000 / 48000 = 0.25 s and
// 66150 / 22050 = 3.0 s in the test below.
QString writeTone(const QString& path, int rate, int frames)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr);
    std::vector<short> samples(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        samples[static_cast<size_t>(i)] = static_cast<short>(8000 * std::sin(i * 0.1));
    sf_write_short(file, samples.data(), frames);
    // Closing completes the file header with the final length, so it has to happen before the
    // duration is read.
    sf_close(file);
    return path;
}

TEST(AlertSoundTheme, ReadsTheLengthOfTheSoundFile)
{
    QTemporaryDir dir;
    EXPECT_NEAR(AlertSound::duration(writeTone(dir.filePath(QStringLiteral("a.wav")), 48000, 12000)), 0.25, 1e-9);
    EXPECT_NEAR(AlertSound::duration(writeTone(dir.filePath(QStringLiteral("b.wav")), 22050, 66150)), 3.0, 1e-9);
    QFile junk(dir.filePath(QStringLiteral("junk.oga")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a sound");
    junk.close();
    // A file that can't be decoded and a file that doesn't exist both give 0.0 instead of an
    // error, which the replay delay turns into its shortest wait.
    EXPECT_EQ(AlertSound::duration(junk.fileName()), 0.0);
    EXPECT_EQ(AlertSound::duration(dir.filePath(QStringLiteral("missing.wav"))), 0.0);

    // The installed theme's default sound is a real sound of some length.
    const auto installed = AlertSound::resolve(QString::fromLatin1(AlertSound::fallbackName));
    ASSERT_TRUE(installed) << "the freedesktop sound theme is not installed";
    EXPECT_GT(installed->duration, 0.1);
}

// The playback streams the audio server opens, as `pactl subscribe` reports them.
class PlaybackWatch {
public:
    PlaybackWatch()
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine();
                // Whatever line arrives proves that the subscription works, even one about a mute
                // change. Only lines about new playback streams are counted as starts.
                m_subscribed = true;
                if (line.contains("'new' on sink-input"))
                    m_starts.push_back(m_clock.elapsed());
            }
        });
        m_clock.start();
        m_process.start(QStringLiteral("pactl"), {QStringLiteral("subscribe")});
        EXPECT_TRUE(m_process.waitForStarted(5000));
        // pactl prints nothing until it is subscribed, which takes its time on a
        // busy machine: change the output (muted and back) until it reports that.
        QDeadlineTimer deadline(20000);
        while (!m_subscribed && !deadline.hasExpired()) {
            for (int i = 0; i < 2; ++i) {
                QProcess toggle;
                toggle.start(QStringLiteral("pactl"),
                             {QStringLiteral("set-sink-mute"), QStringLiteral("@DEFAULT_SINK@"), QStringLiteral("toggle")});
                toggle.waitForFinished(5000);
            }
            QDeadlineTimer look(500);
            // Events are processed so that the handler above can run, and the short wait reads
            // what pactl has written. After half a second without a line the output is toggled
            // again, up to the 20 s limit.
            while (!m_subscribed && !look.hasExpired()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                m_process.waitForReadyRead(20);
            }
        }
        EXPECT_TRUE(m_subscribed) << "pactl subscribe reported nothing";
        // Streams seen while the subscription was being set up don't belong to the test. The clock
        // runs on, which does no harm because the test compares differences between starts.
        m_starts.clear();
    }
    // `pactl subscribe` runs until it is ended, so it is killed here and given two seconds to go.
    ~PlaybackWatch()
    {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    // Waits (running the event loop, where the replay is queued) until `count`
    // streams have started, or a generous limit.
    const std::vector<qint64>& waitFor(size_t count, int limitMs = 15000)
    {
        // Running out of time isn't reported here: the caller sees fewer starts than it asked for
        // and has to check the size.
        QDeadlineTimer deadline(limitMs);
        while (m_starts.size() < count && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            m_process.waitForReadyRead(20);
        }
        // The last play call returns only once its stream is set up: let it, so
        // the server is not taken away under it.
        AlertSound::drain();
        return m_starts;
    }

private:
    QProcess m_process;
    QElapsedTimer m_clock;
    std::vector<qint64> m_starts;
    bool m_subscribed = false;
};

TEST(AlertSoundPlayback, AnAlertIsHeardTwiceOnTheAudioServer)
{
    PulseTestServer server;
    START_PULSE_OR_SKIP(server, PulseTestServer::output(QStringLiteral("speakers"), QStringLiteral("Speakers")));
    const auto sound = AlertSound::resolve(QStringLiteral("bell"));
    ASSERT_TRUE(sound);

    PlaybackWatch watch;
    AlertSound::play(QStringLiteral("bell"));
    // This is a reference to the watcher's own list, so the later wait for a third stream could
    // still add to it. That wait is meant to run out after its 2 s with the size still at two.
    const auto& starts = watch.waitFor(2);
    ASSERT_EQ(starts.size(), 2u) << "the alert and its copy should both be played";
    // The copy never comes before its delay (it may come later on a busy machine).
    EXPECT_GE(starts[1] - starts[0], std::lround(AlertSound::replayDelay(sound->duration) * 1000) - 100);
    // And nothing further is played.
    EXPECT_EQ(watch.waitFor(3, 2000).size(), 2u);
}

TEST(AlertSoundPlayback, AnAlertReachesTheNewAudioServerAfterTheOldOneWentAway)
{
    PulseTestServer first;
    START_PULSE_OR_SKIP(first, PulseTestServer::output(QStringLiteral("speakers"), QStringLiteral("Speakers")));
    {
        // The inner block ends this watcher, and with it its pactl process, while the first server
        // is still running. The second watcher then subscribes afresh.
        PlaybackWatch watch;
        AlertSound::play(QStringLiteral("message"));
        ASSERT_EQ(watch.waitFor(2).size(), 2u);
    }
    // The server the session now uses starts, then the old one dies.
    PulseTestServer second;
    START_PULSE_OR_SKIP(second, PulseTestServer::output(QStringLiteral("headphones"), QStringLiteral("Headphones")));
    first.kill();

    PlaybackWatch watch;
    AlertSound::play(QStringLiteral("no-such-sound")); // the default sound instead
    EXPECT_EQ(watch.waitFor(2).size(), 2u);
}

} // namespace
