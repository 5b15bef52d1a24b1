#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <utility>
#include <vector>

// A private PulseAudio server for one test: its own folder and socket, so a test
// can change its devices or kill it without touching anyone else's. While it
// runs, every connection of this process (and of the tools it starts) goes to it.
//
//   PulseTestServer server;
//   START_PULSE_OR_SKIP(server, PulseTestServer::output("meet", "Meeting")
//                                   + PulseTestServer::microphone("microphone", "Microphone"));
//
// A microphone in these tests is a real input, not a monitor: a source remapped
// from the monitor of a null sink of its own, into which the test plays what the
// user says (voiceSink()). Outputs are null sinks.
class PulseTestServer {
public:
    PulseTestServer();
    ~PulseTestServer();

    // Starts the server with the given modules (besides its socket). False when
    // pulseaudio is not installed (skipReason() says so, except inside
    // scripts/with-test-services, where that fails the test); a server that is
    // installed but does not start fails the calling test.
    bool start(const QStringList& modules);

    // Modules of an output: a null sink `name` described as `description`.
    static QStringList output(const QString& name, const QString& description);
    // Modules of a microphone: the source `name` (described as `description`),
    // remapped from the monitor of the null sink voiceSink(name). With `hears`,
    // it records that sink's monitor instead (a microphone beside the speakers)
    // and has no voice sink.
    static QStringList microphone(const QString& name, const QString& description, const QString& hears = {});
    static QString voiceSink(const QString& microphone) { return microphone + QStringLiteral("_voice"); }
    const QString& skipReason() const { return m_skipReason; }

    // A null sink renders in blocks of its longest latency (2 s) until its timer
    // is re-armed; suspending and resuming it re-arms the timer at the latency the
    // streams now ask for. Call after starting a capture from its monitor, so the
    // first buffer comes at once instead of after up to 2 s.
    void wakeSink(const QString& sink);
    // wakeSink() for every sink.
    void wakeSinks();

    // Ends the server at once, as a crash would.
    void kill();
    // Starts the server again (killing it first if it runs) on the same socket with
    // the same devices and the defaults it had, as a user restarting it (or an
    // update) does. Clients can connect only once every device and default is
    // there again.
    bool restart();

    // The sources this program records from right now, by name, one per recording,
    // sorted (the recordings of modules and of other programs are left out).
    QStringList recordings();
    QString defaultSink();
    // Makes each of `sources` the default input in turn, all at once (well within
    // any delay of the program's), where pactl calls one after another could be
    // far apart on a loaded machine.
    void setDefaultSources(const QStringList& sources);
    // Unloads the module that made `sink` or `source` (as a device is unplugged).
    void unloadDevice(const QString& name);

    // pactl against this server; returns its output, fails the test on an error.
    QString pactl(const QStringList& arguments);

    // Speaks `text` with espeak-ng into a WAV file; returns its path.
    QString speechFile(const QString& text);
    // Plays a file into a sink with paplay and waits until it has been played.
    void play(const QString& file, const QString& sink);
    // Starts playing without waiting; the player ends with the server.
    void playInBackground(const QString& file, const QString& sink);
    // A 16-bit mono WAV at `rate` of silence with a 1 kHz tone of `burstMs` starting
    // at each of `onsetsMs`, `lengthMs` long in all; returns its path.
    QString toneFile(int rate, const std::vector<int>& onsetsMs, int burstMs, int lengthMs);

    QString path() const { return m_dir.path(); }

private:
    QProcessEnvironment environment() const;
    bool launch(const QString& defaultSink, const QString& defaultSource);

    QTemporaryDir m_dir;
    QString m_socket;
    QStringList m_modules;
    std::pair<QString, QString> m_defaults; // sink and source when it was last killed
    QString m_skipReason;
    QByteArray m_previousServer;
    bool m_hadPreviousServer = false;
    std::unique_ptr<QProcess> m_server;
    std::vector<std::unique_ptr<QProcess>> m_players;
};

// In a test body or SetUp: skips when pulseaudio is not installed (outside the
// test services), fails when it is but does not start.
#define START_PULSE_OR_SKIP(server, ...)                                                                           \
    do {                                                                                                           \
        if (!(server).start(__VA_ARGS__)) {                                                                        \
            if ((server).skipReason().isEmpty())                                                                   \
                FAIL() << "the test audio server did not start";                                                  \
            GTEST_SKIP() << (server).skipReason().toStdString();                                                   \
        }                                                                                                          \
    } while (0)
