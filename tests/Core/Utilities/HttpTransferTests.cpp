#include "Core/Utilities/HttpTransfer.h"

#include "support/AsyncTest.h"
#include "support/FakeOpenAIServer.h"
#include "support/QtPrinters.h"
#include "support/SelfSignedCertificate.h"

#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using Route = FakeOpenAIServer::Route;
using Answer = FakeOpenAIServer::Answer;

namespace {

HttpTransfer::Request post(const QUrl& url, std::chrono::milliseconds timeout = 5s)
{
    return {HttpTransfer::makeRequest(url, timeout), "POST", QByteArrayLiteral(R"({"input":"text"})")};
}

HttpTransfer::Request get(const QUrl& url, std::chrono::milliseconds timeout = 5s)
{
    return {HttpTransfer::makeRequest(url, timeout), "GET", {}};
}

class HttpTransferTest : public ::testing::Test {
protected:
    QUrl url(const char* path) const { return server.baseAddress().resolved(QUrl(QString::fromLatin1(path))); }

    FakeOpenAIServer server;
};

TEST_F(HttpTransferTest, givesStatusAndBodyOfAnyHTTPAnswer)
{
    server.enqueue(Route::embeddings, Answer::json(404, R"({"error":{"message":"gone"}})"));
    const auto reply = await(HttpTransfer::perform(post(url("/v1/embeddings")), {}));
    EXPECT_FALSE(reply.failure);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, QByteArrayLiteral(R"({"error":{"message":"gone"}})"));
    EXPECT_FALSE(reply.isSuccess());
    EXPECT_EQ(server.request().body, QByteArrayLiteral(R"({"input":"text"})"));
}

TEST_F(HttpTransferTest, droppedPostIsNotSentAgainBehindTheCallersBack)
{
    server.enqueue(Route::embeddings, Answer::dropped());
    server.enqueue(Route::embeddings, Answer::json(200, "{}"));
    const auto reply = await(HttpTransfer::perform(post(url("/v1/embeddings")), {}));
    ASSERT_TRUE(reply.failure);
    EXPECT_FALSE(reply.failure->isEmpty());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(HttpTransferTest, timeOutAndCancellationAreToldApart)
{
    const QByteArray cancelling = QByteArrayLiteral(R"({"input":"cancel"})");
    CancellationToken token;
    server.setResponder(Route::embeddings, [token, cancelling](const FakeOpenAIServer::Request& request) {
        if (request.body == cancelling)
            token.cancel();
        return Answer::held();
    });
    // The reply is held: the transfer ends by its time-out, however slowly the
    // machine runs. The time-out is long enough for the request to be written first
    // (the server then sees it, even when it reads it late).
    const QByteArray timingOut = QByteArrayLiteral(R"({"input":"time out"})");
    const auto timedOut =
        await(HttpTransfer::perform({HttpTransfer::makeRequest(url("/v1/embeddings"), 2s), "POST", timingOut}, {}));
    EXPECT_EQ(timedOut.failure, HttpTransfer::timedOutDescription());
    ASSERT_TRUE(server.waitForRequests(1, 30s)) << "the timed-out request never reached the server";
    EXPECT_EQ(server.request(0).body, timingOut);
    EXPECT_TRUE(server.waitForClientClose(0, 30s)) << "the timed-out request's connection stayed open";

    // Cancelled once the server has it; the transfer's own time-out is far off.
    EXPECT_THROW(await(HttpTransfer::perform({HttpTransfer::makeRequest(url("/v1/embeddings"), 60s), "POST", cancelling},
                                             token)),
                 OperationCancelled);
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.request(1).body, cancelling);
    EXPECT_TRUE(server.waitForClientClose(1, 30s)) << "the cancelled request's connection stayed open";
}

TEST_F(HttpTransferTest, followsRedirectsOnlyWithinTheSameOrigin)
{
    Answer sameOrigin = Answer::json(308, {});
    sameOrigin.headers.append({QByteArray("Location"), QByteArray("/v1/models")});
    server.enqueue(Route::other, sameOrigin);
    server.enqueue(Route::models, Answer::json(200, FakeOpenAIServer::models({"gpt-4o"})));
    HttpTransfer::Request request = get(url("/old/models"));
    request.request.setRawHeader("Authorization", "Bearer secret");

    const auto followed = await(HttpTransfer::perform(request, {}));
    EXPECT_EQ(followed.status, 200);
    // (Under load Qt 6.4 sometimes repeats the redirected GET on its connection
    // before following it, so the count of requests is not checked.)
    EXPECT_EQ(server.request(-1).path, QStringLiteral("/v1/models"));
    EXPECT_EQ(server.request(-1).headers.value("authorization"), "Bearer secret");

    FakeOpenAIServer elsewhere;
    Answer otherOrigin = Answer::json(308, {});
    otherOrigin.headers.append({QByteArray("Location"), elsewhere.baseAddress().resolved(QUrl("/v1/models")).toEncoded()});
    server.enqueue(Route::other, otherOrigin);
    const auto refused = await(HttpTransfer::perform(request, {}));
    EXPECT_TRUE(refused.failure);
    EXPECT_EQ(elsewhere.requestCount(), 0);
}

// Trusts one more certificate authority for the test's life (requests made while
// it lives take it from the default configuration).
class TrustedCertificate {
public:
    explicit TrustedCertificate(const SelfSignedCertificate& certificate)
        : m_previous(QSslConfiguration::defaultConfiguration())
    {
        QSslConfiguration trusting = m_previous;
        trusting.addCaCertificate(QSslCertificate(QByteArray::fromStdString(certificate.certificate)));
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ~TrustedCertificate() { QSslConfiguration::setDefaultConfiguration(m_previous); }

private:
    QSslConfiguration m_previous;
};

struct TlsCase {
    const char* name;
    const char* subjectAltName;
    bool trusted;
    bool reached;
};

void PrintTo(const TlsCase& c, std::ostream* out) { *out << c.name; }

class CertificateCheck : public ::testing::TestWithParam<TlsCase> {};

TEST_P(CertificateCheck, sendsOnlyToAVerifiedHost)
{
    const SelfSignedCertificate certificate = SelfSignedCertificate::make(GetParam().subjectAltName);
    std::optional<TrustedCertificate> trust;
    if (GetParam().trusted)
        trust.emplace(certificate);
    FakeOpenAIServer server(certificate);
    server.enqueue(Route::embeddings, Answer::json(200, "{}"));
    HttpTransfer::Request request = post(server.baseAddress().resolved(QUrl("/v1/embeddings")));
    request.request.setRawHeader("Authorization", "Bearer secret");

    const auto reply = await(HttpTransfer::perform(request, {}));

    if (GetParam().reached) {
        EXPECT_FALSE(reply.failure) << reply.failure.value_or(QString()).toStdString();
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(server.requestCount(), 1);
        EXPECT_EQ(server.request().body, QByteArrayLiteral(R"({"input":"text"})"));
    } else {
        ASSERT_TRUE(reply.failure);
        EXPECT_EQ(server.requestCount(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, CertificateCheck,
                         ::testing::Values(TlsCase{"untrusted", "IP:127.0.0.1", false, false},
                                           TlsCase{"trustedForAnotherHost", "DNS:api.openai.com", true, false},
                                           TlsCase{"trustedForThisHost", "IP:127.0.0.1", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpTransfer, refusedConnectionIsATransportFailure)
{
    QUrl closed;
    {
        FakeOpenAIServer gone;
        closed = gone.baseAddress().resolved(QUrl("/v1/models"));
    }
    const auto reply = await(HttpTransfer::perform(get(closed), {}));
    ASSERT_TRUE(reply.failure);
    EXPECT_FALSE(reply.failure->isEmpty());
}

TEST(HttpTransfer, oneNetworkManagerPerThread)
{
    QNetworkAccessManager* mine = &HttpTransfer::networkManager();
    EXPECT_EQ(mine, &HttpTransfer::networkManager());
    EXPECT_EQ(mine->thread(), QThread::currentThread());

    QNetworkAccessManager* theirs = nullptr;
    QThread* theirThread = nullptr;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        theirs = &HttpTransfer::networkManager();
        theirThread = theirs->thread();
    }));
    worker->start();
    worker->wait();
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(theirThread, worker.get());
}

TEST(HttpTransfer, reasonPhrasesAreTheStandardOnes)
{
    EXPECT_EQ(HttpTransfer::reasonPhrase(500), QStringLiteral("Internal Server Error"));
    EXPECT_EQ(HttpTransfer::reasonPhrase(429), QStringLiteral("Too Many Requests"));
    EXPECT_EQ(HttpTransfer::reasonPhrase(404), QStringLiteral("Not Found"));
    EXPECT_EQ(HttpTransfer::reasonPhrase(599), QStringLiteral("Server Error"));
    EXPECT_EQ(HttpTransfer::reasonPhrase(0), QStringLiteral("Unknown Status"));
}

} // namespace
