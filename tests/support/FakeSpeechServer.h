#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// A streaming speech service on 127.0.0.1 for tests, speaking the real wire
// format (a WebSocket upgrade on any path, JSON text messages, binary audio). It
// runs on its own thread, so a test can block in its wait functions while the
// client under test works.
//
//     FakeSpeechServer server;
//     DeepgramProvider client("key", server.baseAddress(), fastTiming);
//     await(client.connect(configuration));
//     server.send(FakeSpeechServer::results("hello"));
//
// Connection indexes count accepted WebSocket connections from 0; -1 means the
// newest one. Request indexes count every upgrade request, declined ones too.
//
// Audio is counted, but only the newest `keptAudioFrames` binary frames of a
// connection are kept (every text frame is), so a long meeting through the server
// does not grow with its audio (32 KB a second per connection). A test that reads
// every frame calls keepAllFrames() first.
class FakeSpeechServer {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = std::chrono::milliseconds;

    struct Frame {
        bool text = false;
        QByteArray data;
        Clock::time_point at;
        int connection = -1; // the index of the connection it came on
    };

    struct Request {
        QByteArray target;                            // path and query as sent
        QString path;
        QList<std::pair<QString, QString>> query;     // decoded, in order
        QMap<QByteArray, QByteArray> headers;         // lower-case names

        QStringList values(const QString& name) const;
        QString value(const QString& name) const; // the first, or empty
    };

    enum class Ending {
        open,
        clientClosed,  // the client sent a close frame (see closeCode)
        clientDropped, // the connection ended without a close frame
        serverClosed,  // close() from the test
        serverDropped, // drop() from the test
    };

    // Answers each frame the server reads with text messages to send back, in
    // order. Runs on the server's thread.
    using Responder = std::function<QList<QByteArray>(const Frame& frame)>;

    FakeSpeechServer();
    ~FakeSpeechServer();
    FakeSpeechServer(const FakeSpeechServer&) = delete;
    FakeSpeechServer& operator=(const FakeSpeechServer&) = delete;

    quint16 port() const { return m_port; }
    QUrl baseAddress() const; // ws://127.0.0.1:PORT

    static constexpr int keptAudioFrames = 50;

    // --- Script (applies to what happens next)
    void acceptUpgrades();
    // Keeps every frame that arrives from now on.
    void keepAllFrames();
    // Answers upgrades with this HTTP status (and a "dg-error" header when given).
    void declineUpgrades(int status, std::optional<QByteArray> dgError = std::nullopt);
    // false: pings are recorded but get no pong; true: pongs again, and the pings
    // held back are answered late.
    void setAnswerPings(bool answer);
    void setResponder(Responder responder);
    // A responder for end-to-end tests: every `chunksPerResult`-th binary frame is
    // answered with a final result saying `transcript`, timed by the audio bytes
    // received so far (16 kHz mono 16-bit).
    static Responder resultsPerAudio(QString transcript, int chunksPerResult = 10);

    // --- Observe
    int requestCount() const;
    int connectionCount() const;
    Request request(int index = -1) const;
    // The upgrade request that opened a connection.
    Request connectionRequest(int connection = -1) const;
    // The frames kept, in the order they arrived (see keepAllFrames).
    QList<Frame> frames(int connection = -1) const;
    QList<QByteArray> texts(int connection = -1) const;
    QList<QByteArray> binaries(int connection = -1) const;
    // Every frame received, kept or not.
    qint64 frameCount(int connection = -1) const;
    qint64 binaryCount(int connection = -1) const;
    QList<Clock::time_point> pings(int connection = -1) const; // every ping received
    Ending ending(int connection = -1) const;
    std::optional<int> closeCode(int connection = -1) const; // the client's close frame code

    // Polls until `condition` holds; false on time-out.
    static bool waitUntil(const std::function<bool()>& condition, Duration timeout = Duration(5000));
    bool waitForRequests(int count, Duration timeout = Duration(5000));
    bool waitForConnections(int count, Duration timeout = Duration(5000));
    bool waitForFrames(int count, int connection = -1, Duration timeout = Duration(5000));
    bool waitForEnding(int connection = -1, Duration timeout = Duration(5000));

    // --- Act
    void send(QByteArray text, int connection = -1);
    void sendBinary(QByteArray data, int connection = -1);
    void close(int code = 1000, QByteArray reason = {}, int connection = -1);
    void drop(int connection = -1); // after the frames already queued, without a close frame

    // --- Messages in the service's format
    struct Word {
        QString text;
        std::optional<int> speaker;
        std::optional<double> start; // seconds into the connection's audio
    };
    static QByteArray results(const QString& transcript, bool isFinal = true, double start = 0, double duration = 1,
                              bool speechFinal = false, std::optional<double> confidence = 0.9,
                              const QList<Word>& words = {});
    static QByteArray error(const QString& description);

private:
    struct State;
    class Session;
    void act(int connection, std::function<void(Session&)> action);
    std::shared_ptr<State> m_state;
    quint16 m_port = 0;
};
