#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A private PulseAudio server for one test: its own folder and socket, so a test
// can change its devices or kill it without touching anyone else's. While it
// runs, every connection of this process (and of the tools it starts) goes to it.
//
//   PulseTestServer server;
//   START_PULSE_OR_SKIP(server, {"module-null-sink sink_name=meet"});
class PulseTestServer {
public:
    PulseTestServer();
    ~PulseTestServer();

    // Starts the server with the given modules (besides its socket). False when
    // pulseaudio is not installed (skipReason() says so); a server that is installed
    // but does not start fails the calling test.
    bool start(const QStringList& modules);
    const QString& skipReason() const { return m_skipReason; }

    // A null sink renders in blocks of its longest latency (2 s) until its timer
    // is re-armed; suspending and resuming it re-arms the timer at the latency the
    // streams now ask for. Call after starting a capture from its monitor, so the
    // first buffer comes at once instead of after up to 2 s.
    void wakeSink(const QString& sink);

    // Ends the server at once, as a crash would.
    void kill();

    // pactl against this server; returns its output, fails the test on an error.
    QString pactl(const QStringList& arguments);

    // Speaks `text` with espeak-ng into a WAV file; returns its path.
    QString speechFile(const QString& text);
    // Plays a file into a sink with paplay and waits until it has been played.
    void play(const QString& file, const QString& sink);
    // Starts playing without waiting; the player ends with the server.
    void playInBackground(const QString& file, const QString& sink);

    QString path() const { return m_dir.path(); }

private:
    QProcessEnvironment environment() const;

    QTemporaryDir m_dir;
    QString m_socket;
    QString m_skipReason;
    QByteArray m_previousServer;
    bool m_hadPreviousServer = false;
    std::unique_ptr<QProcess> m_server;
    std::vector<std::unique_ptr<QProcess>> m_players;
};

// In a test body or SetUp: skips when pulseaudio is not installed, fails when it
// is but does not start.
#define START_PULSE_OR_SKIP(server, ...)                                                                           \
    do {                                                                                                           \
        if (!(server).start(__VA_ARGS__)) {                                                                        \
            if ((server).skipReason().isEmpty())                                                                   \
                FAIL() << "the test audio server did not start";                                                  \
            GTEST_SKIP() << (server).skipReason().toStdString();                                                   \
        }                                                                                                          \
    } while (0)
