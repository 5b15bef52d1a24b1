/*
 * Runs an HTTP server on a thread of its own, records what clients send and replies with scripted
 * answers. Each request is logged first, then answered from its route's queue, else by the route's
 * responder, else with status 400. Tests script the answers and read the log from other threads,
 * so both sit behind one mutex, while the server object stays on its own thread and is reached
 * through blocking calls. An answer can be written at once, delayed, held open or replaced by a
 * dropped connection. The static builders near the end produce the JSON bodies for these answers.
 */
#include "support/FakeOpenAIServer.h"

#include "support/AsyncTest.h"
#include "support/SelfSignedCertificate.h"

#include <QAbstractHttpServer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Methods without a case here become "OTHER", which routeOf then files under Route::other.
QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    default: return "OTHER";
    }
}

// Method and path must both match: a GET on the embeddings path counts as Route::other. The caller
// passes the URL's path alone, so a query string does not affect the route.
FakeOpenAIServer::Route routeOf(const QByteArray& method, const QString& path)
{
    using Route = FakeOpenAIServer::Route;
    if (method == "POST" && path == QLatin1String("/v1/chat/completions"))
        return Route::chatCompletions;
    if (method == "POST" && path == QLatin1String("/v1/embeddings"))
        return Route::embeddings;
    if (method == "GET" && path == QLatin1String("/v1/models"))
        return Route::models;
    return Route::other;
}

// An answer still to be written: held, or waiting for its delay.
struct Pending {
    // Optional because a responder can only be made from a live request; handleRequest fills it in
    // right after creating the Pending.
    std::optional<QHttpServerResponder> responder;
    QPointer<QTcpSocket> socket;
    // Position in State::requests. That list is only ever appended to, so the index stays valid.
    int index = 0;
    // Set just before a delayed answer is written, so that a disconnect after it is not counted as
    // the client closing early. A held answer never sets it.
    bool answered = false;
};

} // namespace

struct FakeOpenAIServer::State {
    // Guards the queues, the responders and the request log. It is not recursive, so no callback
    // that might query the server may run while it is held.
    mutable std::mutex mutex;
    std::map<Route, std::deque<Answer>> queues;
    std::map<Route, Responder> responders;
    QList<Request> requests;

    QThread thread;
    QObject* context = nullptr; // lives on `thread`
    Server* server = nullptr;   // made, used and deleted on `thread`
};

// Overrides handleRequest directly to get the socket along with the request: dropping a connection
// and noticing an early disconnect both need it.
class FakeOpenAIServer::Server : public QAbstractHttpServer {
public:
    explicit Server(State& state)
        : m_state(state)
    {
    }

    ~Server() override
    {
        // The responders point at sockets this server owns: let go of them first.
        m_pending.clear();
    }

protected:
    // Runs on the server thread for each request. It returns true on every path, which tells the
    // base class that the request is taken care of, even when the answer comes later or not at
    // all.
    bool handleRequest(const QHttpServerRequest& message, QTcpSocket* socket) override
    {
        Request request;
        request.method = methodName(message.method());
        request.path = message.url().path();
        request.route = routeOf(request.method, request.path);
        // Names are stored in lower case, so a lookup must use lower case too, whatever spelling
        // the client sent.
        for (const auto& [name, value] : message.headers())
            request.headers.insert(name.toLower(), value);
        request.body = message.body();
        // A body that is not a JSON object gives an empty object here; the raw bytes stay
        // available in `body`.
        request.json = QJsonDocument::fromJson(request.body).object();
        request.at = Clock::now();

        std::optional<Answer> answer;
        Responder responder;
        int index = 0;
        {
            // Logging the request and choosing its answer happen under one lock, so whoever sees
            // the request in the log knows its queued answer is already taken. Something enqueued
            // after that serves a later request.
            std::lock_guard lock(m_state.mutex);
            m_state.requests.append(request);
            index = int(m_state.requests.size()) - 1;
            auto& queue = m_state.queues[request.route];
            if (!queue.empty()) {
                answer = std::move(queue.front());
                queue.pop_front();
            } else if (auto found = m_state.responders.find(request.route); found != m_state.responders.end()) {
                // Copied so that it can be called after the lock is released. A responder may then
                // call requestCount or enqueue itself without deadlocking on the mutex.
                responder = found->second;
            }
        }
        if (!answer && responder)
            answer = responder(request);
        if (!answer) {
            answer = Answer::json(400, error(QStringLiteral("The fake server has no answer for ") + QString::fromLatin1(request.method)
                                             + u' ' + request.path));
        }

        switch (answer->kind) {
        case Answer::Kind::drop:
            // Closes the connection without sending any response, so the client sees a network
            // failure rather than an HTTP status.
            socket->abort();
            return true;
        case Answer::Kind::respond:
            if (answer->delay.count() <= 0) {
                QHttpServerResponder responder = makeResponder(message, socket);
                write(responder, *answer);
                return true;
            }
            break;
        case Answer::Kind::hold:
            break;
        }

        // Shared by m_pending, the disconnect handler and the delay timer, so it outlives this
        // call whichever of them comes last.
        auto pending = std::make_shared<Pending>();
        pending->responder.emplace(makeResponder(message, socket));
        pending->socket = socket;
        pending->index = index;
        m_pending.push_back(pending);
        // Only held and delayed answers get this handler, so clientClosedEarly is never set for a
        // request that was answered at once or dropped.
        connect(socket, &QAbstractSocket::disconnected, this, [this, pending] {
            if (pending->answered)
                return;
            std::lock_guard lock(m_state.mutex);
            m_state.requests[pending->index].clientClosedEarly = true;
        });
        // A held answer gets no timer: its connection stays open until the client leaves or the
        // server is destroyed.
        if (answer->kind == Answer::Kind::respond) {
            QTimer::singleShot(answer->delay, this, [pending, answer = *answer] {
                // The client may have gone during the delay. Nothing is written then, and the
                // disconnect handler has already marked the request.
                if (pending->answered || !pending->socket
                    || pending->socket->state() != QAbstractSocket::ConnectedState)
                    return;
                pending->answered = true;
                write(*pending->responder, answer);
            });
        }
        return true;
    }

    // The base class calls this only when handleRequest returns false, which it never does here.
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
    // The order is fixed by the protocol: status line, headers, body. Content-Length counts bytes,
    // not characters, and tells the client where the body ends on a connection that stays open.
    static void write(QHttpServerResponder& responder, const Answer& answer)
    {
        responder.writeStatusLine(QHttpServerResponder::StatusCode(answer.status));
        responder.writeHeader("Content-Type", "application/json");
        responder.writeHeader("Content-Length", QByteArray::number(answer.body.size()));
        for (const auto& [name, value] : answer.headers)
            responder.writeHeader(name, value);
        responder.writeBody(answer.body);
    }

    State& m_state;
    std::vector<std::shared_ptr<Pending>> m_pending;
};

FakeOpenAIServer::Answer FakeOpenAIServer::Answer::json(int status, QByteArray body, Duration delay)
{
    Answer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.delay = delay;
    return answer;
}

// Only the kind matters: nothing is written for a held answer, so its status, body and delay go
// unread.
FakeOpenAIServer::Answer FakeOpenAIServer::Answer::held()
{
    Answer answer;
    answer.kind = Kind::hold;
    return answer;
}

FakeOpenAIServer::Answer FakeOpenAIServer::Answer::dropped()
{
    Answer answer;
    answer.kind = Kind::drop;
    return answer;
}

// A missing or wrongly typed step yields an empty object, so the chain ends in an empty string
// instead of failing. A request whose response_format.json_schema.name is "summary" gives
// "summary".
QString FakeOpenAIServer::Request::schemaName() const
{
    return json.value(QLatin1String("response_format"))
        .toObject()
        .value(QLatin1String("json_schema"))
        .toObject()
        .value(QLatin1String("name"))
        .toString();
}

// Accepts both forms of the field: "a" gives one text, ["a", "b"] gives two, and a missing field
// gives an empty list. An array item that is not a string becomes an empty string, so later
// positions do not shift.
QStringList FakeOpenAIServer::Request::inputs() const
{
    const QJsonValue input = json.value(QLatin1String("input"));
    if (input.isString())
        return {input.toString()};
    QStringList texts;
    for (const QJsonValue& item : input.toArray())
        texts.append(item.toString());
    return texts;
}

FakeOpenAIServer::FakeOpenAIServer()
    : FakeOpenAIServer(nullptr)
{
}

FakeOpenAIServer::FakeOpenAIServer(const SelfSignedCertificate& tls)
    : FakeOpenAIServer(&tls)
{
}

// Both public constructors end here; a null `tls` means plain HTTP. The call below blocks until
// the server listens, so m_port is set on return and the certificate is only needed during
// construction.
FakeOpenAIServer::FakeOpenAIServer(const SelfSignedCertificate* tls)
    : m_state(std::make_shared<State>())
    , m_tls(tls != nullptr)
{
    m_state->thread.setObjectName(QStringLiteral("fake-openai-server"));
    m_state->thread.start();
    m_state->context = new QObject;
    m_state->context->moveToThread(&m_state->thread);
    // The server has to be created on the thread that will run its sockets. Invoking through
    // `context`, which lives there, moves the lambda over to it.
    QMetaObject::invokeMethod(
        m_state->context,
        [this, tls] {
            m_state->server = new Server(*m_state);
            if (tls) {
                m_state->server->sslSetup(QSslCertificate(QByteArray::fromStdString(tls->certificate)),
                                          QSslKey(QByteArray::fromStdString(tls->key), QSsl::Ec));
            }
            // Port 0 lets the system choose a free port, so several servers can run side by side;
            // listen returns the one chosen.
            m_port = m_state->server->listen(QHostAddress::LocalHost, 0);
        },
        Qt::BlockingQueuedConnection);
}

FakeOpenAIServer::~FakeOpenAIServer()
{
    // The server is deleted on its own thread, while the event loop still runs, because its
    // sockets belong there. The blocking call would deadlock if the destructor ran on the server
    // thread itself, for instance from a responder.
    QMetaObject::invokeMethod(
        m_state->context,
        [state = m_state.get()] {
            delete state->server;
            state->server = nullptr;
        },
        Qt::BlockingQueuedConnection);
    m_state->thread.quit();
    if (!m_state->thread.wait(QDeadlineTimer(std::chrono::seconds(30)))) {
        std::fprintf(stderr, "FakeOpenAIServer: its thread did not stop within 30 s\n");
        std::abort(); // a running QThread cannot be destroyed; say why the test ends
    }
    // Its thread has finished by now, so deleting the object from this one cannot race with its
    // events.
    delete m_state->context;
}

// Holds scheme, host and port only; the client has to add the /v1 paths that routeOf compares
// with.
QUrl FakeOpenAIServer::baseAddress() const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(m_port));
}

// Each answer serves one request. Those for the same route go out in the order they were added and
// come before that route's responder.
void FakeOpenAIServer::enqueue(Route route, Answer answer)
{
    std::lock_guard lock(m_state->mutex);
    m_state->queues[route].push_back(std::move(answer));
}

// Unlike a queued answer, a responder stays and serves every request that finds its route's queue
// empty. A second call replaces the first, and an empty responder brings back the 400 reply. It
// runs on the server thread.
void FakeOpenAIServer::setResponder(Route route, Responder responder)
{
    std::lock_guard lock(m_state->mutex);
    m_state->responders[route] = std::move(responder);
}

FakeOpenAIServer::Responder FakeOpenAIServer::deterministicEmbeddings(int dimensions)
{
    return [dimensions](const Request& request) {
        const QStringList texts = request.inputs();
        QList<QList<float>> vectors;
        QList<int> order;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            vectors.append(embeddingFor(texts[i], dimensions));
            // Prepending reverses the order: three texts give 2, 1, 0. The entries arrive back to
            // front, each with its true index, so a client that pairs vectors with texts by array
            // position gets them wrong.
            order.prepend(int(i));
        }
        return Answer::json(200, embeddings(vectors, order, request.json.value(QLatin1String("model")).toString()));
    };
}

// Gives the same text the same unit-length vector on every run. Each SHA-256 hash supplies 32
// bytes, so 16 values, and is hashed again when more are needed: 20 dimensions take all 16 from
// the first hash and 4 from the second.
QList<float> FakeOpenAIServer::embeddingFor(const QString& text, int dimensions)
{
    QList<float> vector;
    double squares = 0;
    QByteArray seed = text.toUtf8();
    while (vector.size() < dimensions) {
        seed = QCryptographicHash::hash(seed, QCryptographicHash::Sha256);
        for (qsizetype i = 0; i + 1 < seed.size() && vector.size() < dimensions; i += 2) {
            const int raw = (quint8(seed[i]) << 8) | quint8(seed[i + 1]);
            // Maps the 16-bit number onto -1 to 1: 0 gives -1, and 65535 gives 65535 / 32767.5 - 1
            // = 1.
            const float value = float(raw) / 32767.5f - 1.0f;
            vector.append(value);
            squares += double(value) * value;
        }
    }
    const float length = float(std::sqrt(squares));
    // Avoids dividing by zero, for example when no dimensions were asked for and the vector is
    // empty.
    if (length > 0) {
        for (float& value : vector)
            value /= length;
    }
    return vector;
}

int FakeOpenAIServer::requestCount() const
{
    std::lock_guard lock(m_state->mutex);
    return int(m_state->requests.size());
}

int FakeOpenAIServer::requestCount(Route route) const
{
    std::lock_guard lock(m_state->mutex);
    return int(std::count_if(m_state->requests.begin(), m_state->requests.end(),
                             [route](const Request& request) { return request.route == route; }));
}

// A negative index counts from the end: with three requests, -1 gives the one at 2. Out of range,
// as -4 would be there, it returns a default Request. The result is a copy, so a flag set later
// needs a new call.
FakeOpenAIServer::Request FakeOpenAIServer::request(int index) const
{
    std::lock_guard lock(m_state->mutex);
    const qsizetype at = index < 0 ? m_state->requests.size() + index : index;
    return at >= 0 && at < m_state->requests.size() ? m_state->requests[at] : Request{};
}

QList<FakeOpenAIServer::Request> FakeOpenAIServer::requests() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->requests;
}

bool FakeOpenAIServer::waitUntil(const std::function<bool()>& condition, Duration timeout)
{
    return spinUntil(condition, timeout);
}

// Also true when more than `count` requests have come. The count covers all routes and everything
// since construction, not since this call.
bool FakeOpenAIServer::waitForRequests(int count, Duration timeout) const
{
    return waitUntil([&] { return requestCount() >= count; }, timeout);
}

// The index is resolved anew at each check, so -1 moves on to a newer request that arrives during
// the wait.
bool FakeOpenAIServer::waitForClientClose(int index, Duration timeout) const
{
    return waitUntil([&] { return request(index).clientClosedEarly; }, timeout);
}

// An unset content or refusal is sent as an explicit null, whereas an unset finish reason, model
// or usage is left out altogether, so tests can produce both kinds of absence.
QByteArray FakeOpenAIServer::completion(const Completion& completion)
{
    QJsonObject message{{QStringLiteral("role"), QStringLiteral("assistant")}};
    message.insert(QStringLiteral("content"), completion.content ? QJsonValue(*completion.content) : QJsonValue());
    message.insert(QStringLiteral("refusal"), completion.refusal ? QJsonValue(*completion.refusal) : QJsonValue());
    QJsonObject choice{{QStringLiteral("index"), 0}, {QStringLiteral("message"), message}};
    if (completion.finishReason)
        choice.insert(QStringLiteral("finish_reason"), *completion.finishReason);
    QJsonObject root{
        {QStringLiteral("id"), QStringLiteral("chatcmpl-fake")},
        {QStringLiteral("object"), QStringLiteral("chat.completion")},
        {QStringLiteral("choices"), QJsonArray{choice}},
    };
    if (completion.model)
        root.insert(QStringLiteral("model"), *completion.model);
    if (completion.usage) {
        const auto [prompt, answer] = *completion.usage;
        root.insert(QStringLiteral("usage"), QJsonObject{{QStringLiteral("prompt_tokens"), prompt},
                                                         {QStringLiteral("completion_tokens"), answer},
                                                         {QStringLiteral("total_tokens"), prompt + answer}});
    }
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Reports fixed usage, 100 prompt and 20 answer tokens, which makes the total 120 whatever the
// content is.
QByteArray FakeOpenAIServer::completion(const QString& content)
{
    Completion plain;
    plain.content = content;
    plain.usage = std::pair<qint64, qint64>(100, 20);
    return completion(plain);
}

// Unset parts are omitted rather than sent as null; with none set the body is {"error":{}}.
QByteArray FakeOpenAIServer::error(std::optional<QString> message, std::optional<QString> code,
                                   std::optional<QString> type)
{
    QJsonObject error;
    if (message)
        error.insert(QStringLiteral("message"), *message);
    if (code)
        error.insert(QStringLiteral("code"), *code);
    if (type)
        error.insert(QStringLiteral("type"), *type);
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), error}}).toJson(QJsonDocument::Compact);
}

QByteArray FakeOpenAIServer::models(const QStringList& ids)
{
    QJsonArray data;
    for (const QString& id : ids) {
        data.append(QJsonObject{{QStringLiteral("id"), id},
                                {QStringLiteral("object"), QStringLiteral("model")},
                                {QStringLiteral("owned_by"), QStringLiteral("system")}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("object"), QStringLiteral("list")}, {QStringLiteral("data"), data}})
        .toJson(QJsonDocument::Compact);
}

// `order` sets the sequence of the entries, while each keeps its vector's own position as its
// index: {1, 0} sends vector 1 first, labelled 1. Every position must exist in `vectors`, and
// vectors that `order` does not name are left out.
QByteArray FakeOpenAIServer::embeddings(const QList<QList<float>>& vectors, const QList<int>& order,
                                        const QString& model)
{
    QList<int> positions = order;
    // No order given means the natural one: 0, 1, 2 and so on.
    if (positions.isEmpty()) {
        for (qsizetype i = 0; i < vectors.size(); ++i)
            positions.append(int(i));
    }
    QJsonArray data;
    for (int position : positions) {
        QJsonArray values;
        for (float value : vectors.at(position))
            values.append(double(value));
        data.append(QJsonObject{{QStringLiteral("object"), QStringLiteral("embedding")},
                                {QStringLiteral("index"), position},
                                {QStringLiteral("embedding"), values}});
    }
    return QJsonDocument(QJsonObject{
                             {QStringLiteral("object"), QStringLiteral("list")},
                             {QStringLiteral("data"), data},
                             {QStringLiteral("model"), model},
                             {QStringLiteral("usage"),
                              QJsonObject{{QStringLiteral("prompt_tokens"), 8}, {QStringLiteral("total_tokens"), 8}}},
                         })
        .toJson(QJsonDocument::Compact);
}
