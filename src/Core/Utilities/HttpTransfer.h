#pragma once

#include "Core/Utilities/CancellationToken.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

// One HTTP exchange of a cloud client, awaited from a coroutine. Every HTTP client
// of the program sends through here, so time-outs, redirects and cancellation
// behave the same everywhere.
//
// Requests go through the calling thread's own QNetworkAccessManager (Qt objects
// belong to one thread; connections are reused per thread). The calling thread
// needs a running event loop.
class HttpTransfer {
public:
    HttpTransfer() = delete;

    struct Request {
        QNetworkRequest request;
        QByteArray verb; // "GET", "POST" …
        QByteArray body; // sent only with a verb other than "GET"
    };

    // What came back. Exactly one of the two holds: an HTTP answer (status and
    // body; status 0 for an answer that is not HTTP), or the description of a
    // transport failure (refused, dropped, timed out, TLS …).
    struct Reply {
        int status = 0;
        QByteArray body;
        std::optional<QString> failure;

        bool isSuccess() const { return !failure && status >= 200 && status <= 299; }
    };

    // A request for `url` that gives up when no byte moves for `timeout` and follows
    // redirects only within the same origin (scheme, host and port), so headers such
    // as a key never reach another host. TLS certificates are verified.
    static QNetworkRequest makeRequest(const QUrl& url, std::chrono::milliseconds timeout);

    // Sends and waits for the whole answer. When `token` is cancelled before or
    // during the transfer, the transfer is aborted (on the reply's own thread) and
    // OperationCancelled is thrown. A time-out is a transport failure described
    // as timedOutDescription.
    static QCoro::Task<Reply> perform(Request request, CancellationToken token);

    // The calling thread's manager, made on first use and deleted with the thread
    // (on the application's thread: with the application object).
    static QNetworkAccessManager& networkManager();

    // The standard reason phrase of an HTTP status ("Internal Server Error"). Qt
    // only passes on what the server wrote, and HTTP/2 carries none. A status
    // without a standard phrase gets its class ("Server Error").
    static QString reasonPhrase(int status);

    static QString timedOutDescription() { return QStringLiteral("The request timed out."); }
};
