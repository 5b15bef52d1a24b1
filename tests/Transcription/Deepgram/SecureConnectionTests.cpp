/*
 * Checks which server certificates the provider's connect accepts, using a TLS server on the
 * loopback address. Each test makes a self-signed certificate, may add it to the trust store
 * through an environment variable, starts the server and reduces the outcome of connect to one
 * number. The server sends its 401 only after a completed handshake, so 401 shows that TLS
 * succeeded and 0 that the connection failed before any HTTP answer. The trust store is set up
 * before the client exists, so it is in place whenever the client loads it.
 */
#include "Transcription/Deepgram/DeepgramProvider.h"
#include "Transcription/Deepgram/SpeechProviderError.h"
#include "support/AsyncTest.h"
#include "support/SelfSignedCertificate.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Accepts TLS connections on 127.0.0.1 and answers every HTTP request with 401,
// so a client that got through the TLS handshake reports the declined upgrade.
class TlsServer {
public:
    explicit TlsServer(const SelfSignedCertificate& certificate)
    {
        m_tls.use_certificate_chain(net::buffer(certificate.certificate));
        m_tls.use_private_key(net::buffer(certificate.key), ssl::context::pem);
        m_acceptor.open(tcp::v4());
        m_acceptor.bind(tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
        m_acceptor.listen();
        // The first accept is queued before the thread starts, because run() returns at once when
        // the io_context has no work.
        accept();
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~TlsServer()
    {
        // An accept is still pending here, so without stop() the run() call would not return and
        // join() would block.
        m_io.stop();
        m_thread.join();
    }

    QUrl address() const { return QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(m_acceptor.local_endpoint().port())); }

private:
    // Holds what the asynchronous steps of one connection refer to. Their handlers capture the
    // shared_ptr, so the session lives until its last step finishes or fails.
    struct Session {
        explicit Session(tcp::socket socket, ssl::context& tls)
            : stream(std::move(socket), tls)
        {
        }
        beast::ssl_stream<beast::tcp_stream> stream;
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::response<http::string_body> response{http::status::unauthorized, 11};
    };

    void accept()
    {
        m_acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
            if (error)
                return;
            auto session = std::make_shared<Session>(std::move(socket), m_tls);
            session->stream.async_handshake(ssl::stream_base::server, [session](beast::error_code error) {
                if (error)
                    return;
                http::async_read(session->stream, session->buffer, session->request,
                                 [session](beast::error_code error, std::size_t) {
                                     if (error)
                                         return;
                                     // Sets Content-Length for the empty body, so the client can
                                     // tell where the response ends.
                                     session->response.prepare_payload();
                                     http::async_write(session->stream, session->response,
                                                       [session](beast::error_code, std::size_t) {});
                                 });
            });
            // Queued without waiting for this session's handshake, so one stalled client does not
            // block the next. Only a failed accept ends the chain.
            accept();
        });
    }

    net::io_context m_io;
    ssl::context m_tls{ssl::context::tls_server};
    tcp::acceptor m_acceptor{m_io};
    std::thread m_thread;
};

SpeechConfiguration configuration()
{
    SpeechConfiguration result;
    result.model = QStringLiteral("nova-3");
    return result;
}

// Makes the system trust store of OpenSSL read one file, for the test's life.
class TrustStore {
public:
    explicit TrustStore(const std::string& pem)
    {
        const QString path = m_folder.filePath(QStringLiteral("trusted.pem"));
        std::ofstream(path.toStdString()) << pem;
        // Copied into a string, because the pointer from getenv may become invalid once setenv
        // replaces the value.
        if (const char* previous = std::getenv("SSL_CERT_FILE"))
            m_previous = previous;
        ::setenv("SSL_CERT_FILE", path.toUtf8().constData(), 1);
    }
    ~TrustStore()
    {
        if (m_previous)
            ::setenv("SSL_CERT_FILE", m_previous->c_str(), 1);
        else
            ::unsetenv("SSL_CERT_FILE");
    }

private:
    QTemporaryDir m_folder;
    std::optional<std::string> m_previous;
};

// Returns the HTTP status of a declined upgrade, 0 for a transport error, -1 for another kind of
// provider error and -2 if connect succeeds. No test expects a negative value, so those two
// outcomes fail whichever test meets them.
int declinedStatus(DeepgramProvider& client)
{
    try {
        await(client.connect(configuration()));
    } catch (const SpeechProviderError& error) {
        return error.kind() == SpeechProviderError::Kind::handshakeFailed ? error.status() : -1;
    } catch (const DescribedError&) {
        return 0; // a transport error: the TLS handshake failed
    }
    return -2;
}

TEST(SecureConnection, RefusesACertificateOutsideTheTrustStore)
{
    TlsServer server(SelfSignedCertificate::make("IP:127.0.0.1"));
    DeepgramProvider client(QStringLiteral("key"), server.address());
    EXPECT_EQ(declinedStatus(client), 0);
}

TEST(SecureConnection, RefusesATrustedCertificateForAnotherHost)
{
    const SelfSignedCertificate certificate = SelfSignedCertificate::make("DNS:api.deepgram.com");
    TrustStore trust(certificate.certificate);
    TlsServer server(certificate);
    DeepgramProvider client(QStringLiteral("key"), server.address());
    EXPECT_EQ(declinedStatus(client), 0);
}

TEST(SecureConnection, SpeaksToATrustedServerThatNamesTheHost)
{
    const SelfSignedCertificate certificate = SelfSignedCertificate::make("IP:127.0.0.1");
    TrustStore trust(certificate.certificate);
    TlsServer server(certificate);
    DeepgramProvider client(QStringLiteral("key"), server.address());
    EXPECT_EQ(declinedStatus(client), 401); // through TLS to the upgrade, which the server declines
}

} // namespace
