#include "Core/Utilities/HttpTransfer.h"

#include "Core/Utilities/CancellationGuard.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// Qt's error codes below 200 are failures of the connection itself (refused,
// closed, host not found, TLS, redirect refused, proxy); from 200 on they only
// restate an HTTP status that came back.
bool isTransportError(QNetworkReply::NetworkError error)
{
    return error != QNetworkReply::NoError && int(error) < 200;
}

// A request body that can be read only once. When the server closes a connection
// before answering, Qt quietly sends the request again, up to twice, as long as
// it can rewind the body; for a POST that may run the request at the vendor more
// than once. A body that cannot be rewound turns such a close into a failure, and
// the caller's own retry rule decides what happens next.
class OneShotBody final : public QIODevice {
public:
    explicit OneShotBody(QByteArray data)
        : m_data(std::move(data))
    {
        open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return m_data.size() - m_position + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, m_data.size() - m_position);
        std::memcpy(data, m_data.constData() + m_position, std::size_t(count));
        m_position += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_position = 0;
};

} // namespace

QNetworkRequest HttpTransfer::makeRequest(const QUrl& url, std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(int(timeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

QNetworkAccessManager& HttpTransfer::networkManager()
{
    // A thread's manager lives as long as the thread. The application thread's is
    // a child of the application object instead: thread-local storage of the main
    // thread is destroyed after the application, too late for a Qt object.
    struct Holder {
        QPointer<QNetworkAccessManager> manager;
        ~Holder() { delete manager.data(); }
    };
    thread_local Holder holder;
    if (!holder.manager) {
        auto* manager = new QNetworkAccessManager;
        QCoreApplication* app = QCoreApplication::instance();
        if (app && app->thread() == QThread::currentThread())
            manager->setParent(app);
        holder.manager = manager;
    }
    return *holder.manager;
}

QCoro::Task<HttpTransfer::Reply> HttpTransfer::perform(Request request, CancellationToken token)
{
    token.throwIfCancelled();
    QNetworkAccessManager& manager = networkManager();
    std::unique_ptr<QNetworkReply, DeleteLater> reply;
    if (request.verb == "GET") {
        reply.reset(manager.get(request.request));
    } else {
        request.request.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
        request.request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        auto* body = new OneShotBody(std::move(request.body));
        reply.reset(manager.sendCustomRequest(request.request, request.verb, body));
        body->setParent(reply.get());
    }
    QNetworkReply* const raw = reply.get();
    // abort() finishes the reply with OperationCanceledError, which ends the wait.
    CancellationGuard guard(token, raw, [raw] { raw->abort(); });
    if (!reply->isFinished())
        co_await qCoro(raw, &QNetworkReply::finished);
    token.throwIfCancelled();

    Reply result;
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (error == QNetworkReply::OperationCanceledError) {
        // Not our token, so the transfer time-out aborted it (Qt reports both alike).
        result.failure = timedOutDescription();
    } else if (isTransportError(error) || (error != QNetworkReply::NoError && !status.isValid())) {
        result.failure = reply->errorString();
    } else {
        result.status = status.isValid() ? status.toInt() : 0;
        result.body = reply->readAll();
    }
    co_return result;
}

QString HttpTransfer::reasonPhrase(int status)
{
    switch (status) {
    case 100: return QStringLiteral("Continue");
    case 101: return QStringLiteral("Switching Protocols");
    case 102: return QStringLiteral("Processing");
    case 103: return QStringLiteral("Early Hints");
    case 200: return QStringLiteral("OK");
    case 201: return QStringLiteral("Created");
    case 202: return QStringLiteral("Accepted");
    case 203: return QStringLiteral("Non-Authoritative Information");
    case 204: return QStringLiteral("No Content");
    case 205: return QStringLiteral("Reset Content");
    case 206: return QStringLiteral("Partial Content");
    case 207: return QStringLiteral("Multi-Status");
    case 208: return QStringLiteral("Already Reported");
    case 226: return QStringLiteral("IM Used");
    case 300: return QStringLiteral("Multiple Choices");
    case 301: return QStringLiteral("Moved Permanently");
    case 302: return QStringLiteral("Found");
    case 303: return QStringLiteral("See Other");
    case 304: return QStringLiteral("Not Modified");
    case 305: return QStringLiteral("Use Proxy");
    case 307: return QStringLiteral("Temporary Redirect");
    case 308: return QStringLiteral("Permanent Redirect");
    case 400: return QStringLiteral("Bad Request");
    case 401: return QStringLiteral("Unauthorized");
    case 402: return QStringLiteral("Payment Required");
    case 403: return QStringLiteral("Forbidden");
    case 404: return QStringLiteral("Not Found");
    case 405: return QStringLiteral("Method Not Allowed");
    case 406: return QStringLiteral("Not Acceptable");
    case 407: return QStringLiteral("Proxy Authentication Required");
    case 408: return QStringLiteral("Request Timeout");
    case 409: return QStringLiteral("Conflict");
    case 410: return QStringLiteral("Gone");
    case 411: return QStringLiteral("Length Required");
    case 412: return QStringLiteral("Precondition Failed");
    case 413: return QStringLiteral("Content Too Large");
    case 414: return QStringLiteral("URI Too Long");
    case 415: return QStringLiteral("Unsupported Media Type");
    case 416: return QStringLiteral("Range Not Satisfiable");
    case 417: return QStringLiteral("Expectation Failed");
    case 418: return QStringLiteral("I'm a teapot");
    case 421: return QStringLiteral("Misdirected Request");
    case 422: return QStringLiteral("Unprocessable Content");
    case 423: return QStringLiteral("Locked");
    case 424: return QStringLiteral("Failed Dependency");
    case 425: return QStringLiteral("Too Early");
    case 426: return QStringLiteral("Upgrade Required");
    case 428: return QStringLiteral("Precondition Required");
    case 429: return QStringLiteral("Too Many Requests");
    case 431: return QStringLiteral("Request Header Fields Too Large");
    case 451: return QStringLiteral("Unavailable For Legal Reasons");
    case 500: return QStringLiteral("Internal Server Error");
    case 501: return QStringLiteral("Not Implemented");
    case 502: return QStringLiteral("Bad Gateway");
    case 503: return QStringLiteral("Service Unavailable");
    case 504: return QStringLiteral("Gateway Timeout");
    case 505: return QStringLiteral("HTTP Version Not Supported");
    case 506: return QStringLiteral("Variant Also Negotiates");
    case 507: return QStringLiteral("Insufficient Storage");
    case 508: return QStringLiteral("Loop Detected");
    case 510: return QStringLiteral("Not Extended");
    case 511: return QStringLiteral("Network Authentication Required");
    default: break;
    }
    switch (status / 100) {
    case 1: return QStringLiteral("Informational");
    case 2: return QStringLiteral("Success");
    case 3: return QStringLiteral("Redirection");
    case 4: return QStringLiteral("Client Error");
    case 5: return QStringLiteral("Server Error");
    default: return QStringLiteral("Unknown Status");
    }
}
