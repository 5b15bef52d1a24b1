#pragma once

#include <QByteArray>
#include <QJsonObject>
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

struct SelfSignedCertificate;

// The language-model and embeddings service on 127.0.0.1 for tests, speaking the
// real wire format over plain HTTP/1.1: POST "/v1/chat/completions", POST
// "/v1/embeddings", GET "/v1/models". It runs on its own thread, so the client
// under test may run on the test's thread.
//
//     FakeOpenAIServer server;
//     server.enqueue(FakeOpenAIServer::Route::chatCompletions,
//                    FakeOpenAIServer::Answer::json(200, FakeOpenAIServer::completion(R"({"a":1})")));
//     OpenAIProvider client("gpt-5.4-mini", "sk-test", server.baseAddress());
//
// Each route answers from its queue of scripted answers first, then with its
// responder; with neither, it answers 400 with an error naming the request, so a
// test that forgot a script fails visibly (400 is never retried).
class FakeOpenAIServer {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = std::chrono::milliseconds;

    enum class Route { chatCompletions, embeddings, models, other };

    struct Answer {
        enum class Kind {
            respond, // status and body, after `delay`
            hold,    // never answered: the client gives up (time-out, cancellation)
            drop,    // the connection is closed without an answer
        };
        Kind kind = Kind::respond;
        int status = 200;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers; // besides Content-Type and Content-Length
        Duration delay{0};

        static Answer json(int status, QByteArray body, Duration delay = Duration(0));
        static Answer held();
        static Answer dropped();
    };

    struct Request {
        Route route = Route::other;
        QByteArray method; // "POST", "GET" …
        QString path;
        QMap<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
        QJsonObject json; // the body parsed; empty when it is not a JSON object
        Clock::time_point at;
        // The client closed the connection while the answer was held or delayed.
        bool clientClosedEarly = false;

        QString schemaName() const; // "response_format"."json_schema"."name" of a completion request
        QStringList inputs() const; // "input" of an embeddings request (a lone text gives one)
    };

    // Answers what the queue does not; runs on the server's thread.
    using Responder = std::function<Answer(const Request& request)>;

    FakeOpenAIServer();
    // Speaks HTTPS with this certificate instead (baseAddress says "https").
    explicit FakeOpenAIServer(const SelfSignedCertificate& tls);
    ~FakeOpenAIServer();
    FakeOpenAIServer(const FakeOpenAIServer&) = delete;
    FakeOpenAIServer& operator=(const FakeOpenAIServer&) = delete;

    quint16 port() const { return m_port; }
    QUrl baseAddress() const; // http://127.0.0.1:PORT (https with a certificate)

    // --- Script
    void enqueue(Route route, Answer answer);
    void setResponder(Route route, Responder responder);
    // Embeddings for any input: each text gets embeddingFor(text), in input order,
    // with the data items listed in reverse order (clients must sort by "index").
    static Responder deterministicEmbeddings(int dimensions = 8);
    // A unit-length vector that depends only on the text.
    static QList<float> embeddingFor(const QString& text, int dimensions = 8);

    // --- Observe (every request, in arrival order, any route)
    int requestCount() const;
    int requestCount(Route route) const;
    Request request(int index = -1) const; // -1: the newest
    QList<Request> requests() const;

    // Poll until the condition holds, running the calling thread's events meanwhile
    // (the client may live on that thread); false on time-out.
    static bool waitUntil(const std::function<bool()>& condition, Duration timeout = Duration(5000));
    bool waitForRequests(int count, Duration timeout = Duration(5000)) const;
    bool waitForClientClose(int index = -1, Duration timeout = Duration(5000)) const;

    // --- Bodies in the service's format
    struct Completion {
        std::optional<QString> content;
        std::optional<QString> refusal;
        std::optional<QString> finishReason = QStringLiteral("stop");
        std::optional<std::pair<qint64, qint64>> usage; // prompt and completion tokens
        std::optional<QString> model = QStringLiteral("gpt-5.4-mini-2026-01-01");
    };
    static QByteArray completion(const Completion& completion);
    // A plain answer with usage 100 and 20.
    static QByteArray completion(const QString& content);
    static QByteArray error(std::optional<QString> message, std::optional<QString> code = std::nullopt,
                            std::optional<QString> type = std::nullopt);
    static QByteArray models(const QStringList& ids);
    // `order` lists the positions of `vectors` in the order the data items are
    // written (default: in order); each item carries its position as "index".
    static QByteArray embeddings(const QList<QList<float>>& vectors, const QList<int>& order = {},
                                 const QString& model = QStringLiteral("text-embedding-3-small"));

private:
    explicit FakeOpenAIServer(const SelfSignedCertificate* tls);

    struct State;
    class Server;
    std::shared_ptr<State> m_state;
    quint16 m_port = 0;
    bool m_tls = false;
};
