#include "Transcription/Deepgram/DeepgramProvider.h"

#include "Core/Utilities/SecretRedactor.h"
#include "Core/Utilities/SerialExecutor.h"
#include "Core/Utilities/TextTools.h"
#include "Transcription/Deepgram/DeepgramResponseParser.h"
#include "Transcription/Deepgram/SpeechProviderError.h"

#include <QLoggingCategory>
#include <QPromise>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace {

Q_LOGGING_CATEGORY(lcDeepgram, "com.brennovale.app.Deepgram", QtInfoMsg)

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

const QByteArray keepAliveMessage = QByteArrayLiteral(R"({"type":"KeepAlive"})");
const QByteArray closeStreamMessage = QByteArrayLiteral(R"({"type":"CloseStream"})");

// Strict query encoding: everything but the unreserved characters is escaped, so a
// key term can never end its own value or add a parameter ("&", "=", "+", "#").
QByteArray queryItem(const char* name, const QString& value)
{
    return QByteArray(name) + '=' + QUrl::toPercentEncoding(value);
}

QString describe(const beast::error_code& error)
{
    return QString::fromStdString(error.message());
}

std::exception_ptr transportError(const beast::error_code& error)
{
    return std::make_exception_ptr(DescribedError(describe(error)));
}

// A promise that always ends: when the network thread drops the work unfinished
// (the client is being destroyed), the caller gets notConnected.
class Reply {
public:
    Reply() { m_promise.start(); }
    ~Reply()
    {
        if (!m_done)
            fail(std::make_exception_ptr(SpeechProviderError::notConnected()));
    }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    QFuture<void> future() { return m_promise.future(); }

    void succeed()
    {
        if (std::exchange(m_done, true))
            return;
        m_promise.finish();
    }
    void fail(std::exception_ptr error)
    {
        if (std::exchange(m_done, true))
            return;
        m_promise.setException(error);
        m_promise.finish();
    }

private:
    QPromise<void> m_promise;
    bool m_done = false;
};
using ReplyPtr = std::shared_ptr<Reply>;

// The WebSocket over plain TCP (local test servers) or TLS (the service), behind
// one face so the connection logic exists once.
class Socket {
public:
    using Handler = std::function<void(beast::error_code)>;
    using ControlHandler = std::function<void(websocket::frame_type, beast::string_view)>;

    virtual ~Socket() = default;
    virtual void open(const std::vector<tcp::endpoint>& endpoints, const std::string& host, Handler done) = 0;
    virtual void upgrade(const std::string& host, const std::string& target, const std::string& authorization,
                         std::chrono::milliseconds timeout, Handler done) = 0;
    virtual void read(Handler done) = 0;
    virtual void write(bool text, const QByteArray& data, Handler done) = 0;
    virtual void ping(const websocket::ping_data& payload, Handler done) = 0;
    virtual void close(websocket::close_code code, Handler done) = 0;
    virtual void onControl(ControlHandler handler) = 0;
    // Ends the connection without a close frame (what the service sees as 1006).
    virtual void drop() = 0;
    virtual bool gotText() const = 0;
    virtual websocket::close_reason closeReason() const = 0;

    // The upgrade's answer, filled also when the upgrade was declined.
    websocket::response_type response;
    beast::flat_buffer buffer;
};

template <typename Next>
class SocketOver final : public Socket {
public:
    static constexpr bool secure = !std::is_same_v<Next, beast::tcp_stream>;

    template <typename... Args>
    explicit SocketOver(Args&&... args)
        : m_ws(std::forward<Args>(args)...)
    {
    }

    void open(const std::vector<tcp::endpoint>& endpoints, const std::string& host, Handler done) override
    {
        beast::get_lowest_layer(m_ws).async_connect(
            endpoints, [this, host, done = std::move(done)](beast::error_code error, const tcp::endpoint&) {
                if (error)
                    return done(error);
                if constexpr (secure) {
                    // SNI (for names only), and the certificate must name the host.
                    beast::error_code notAnAddress;
                    net::ip::make_address(host, notAnAddress);
                    if (notAnAddress && !SSL_set_tlsext_host_name(m_ws.next_layer().native_handle(), host.c_str()))
                        return done(beast::error_code(int(::ERR_get_error()), net::error::get_ssl_category()));
                    m_ws.next_layer().set_verify_callback(ssl::host_name_verification(host));
                    m_ws.next_layer().async_handshake(ssl::stream_base::client, std::move(done));
                } else {
                    done(error);
                }
            });
    }

    void upgrade(const std::string& host, const std::string& target, const std::string& authorization,
                 std::chrono::milliseconds timeout, Handler done) override
    {
        beast::get_lowest_layer(m_ws).expires_never(); // the stream's own time-outs take over
        websocket::stream_base::timeout limits{};
        limits.handshake_timeout = timeout; // also bounds the closing handshake
        limits.idle_timeout = websocket::stream_base::none();
        limits.keep_alive_pings = false;
        m_ws.set_option(limits);
        m_ws.set_option(websocket::stream_base::decorator(
            [authorization](websocket::request_type& request) { request.set(http::field::authorization, authorization); }));
        m_ws.async_handshake(response, host, target, std::move(done));
    }

    void read(Handler done) override
    {
        m_ws.async_read(buffer, [done = std::move(done)](beast::error_code error, std::size_t) { done(error); });
    }

    void write(bool text, const QByteArray& data, Handler done) override
    {
        m_ws.text(text);
        m_ws.async_write(net::buffer(data.constData(), std::size_t(data.size())),
                         [done = std::move(done)](beast::error_code error, std::size_t) { done(error); });
    }

    void ping(const websocket::ping_data& payload, Handler done) override { m_ws.async_ping(payload, std::move(done)); }

    void close(websocket::close_code code, Handler done) override { m_ws.async_close(code, std::move(done)); }

    void onControl(ControlHandler handler) override { m_ws.control_callback(std::move(handler)); }

    void drop() override
    {
        beast::error_code ignored;
        beast::get_lowest_layer(m_ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(m_ws).socket().close(ignored);
    }

    bool gotText() const override { return m_ws.got_text(); }
    websocket::close_reason closeReason() const override { return m_ws.reason(); }

private:
    websocket::stream<Next> m_ws;
};

// Where a host lookup running on a thread of its own delivers its answer: the
// network thread's queue while the client lives, nowhere once it is gone.
class LookupMailbox {
public:
    explicit LookupMailbox(net::io_context& io)
        : m_io(&io)
    {
    }

    template <typename F>
    void deliver(F&& answer)
    {
        std::lock_guard lock(m_mutex);
        if (m_io)
            net::post(*m_io, std::forward<F>(answer));
    }

    // Called on the network thread as it shuts down: nothing is queued after it.
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_io = nullptr;
    }

private:
    std::mutex m_mutex;
    net::io_context* m_io;
};

} // namespace

// All connection state lives here and is touched only on the network thread, which
// runs one handler at a time: that thread is the client's actor.
class DeepgramProvider::Connection {
public:
    Connection(QString apiKey, QUrl baseAddress, Timing timing, HostLookup lookup, BoundedStream<SpeechEvent>& events)
        : m_apiKey(std::move(apiKey))
        , m_baseAddress(std::move(baseAddress))
        , m_timing(timing)
        , m_lookup(std::move(lookup))
        , m_events(events)
    {
        m_lastSend = m_lastPong = Clock::now();
        m_thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "brennovale.dg");
            m_io.run();
        });
    }

    ~Connection()
    {
        net::post(m_io, [this] { shutDown(); });
        m_work.reset();
        m_thread.join();
    }

    QFuture<void> connect(SpeechConfiguration configuration)
    {
        return onNetwork([this, configuration = std::move(configuration)](const ReplyPtr& reply) {
            startConnect(configuration, reply);
        });
    }

    QFuture<void> send(QByteArray chunk)
    {
        return onNetwork([this, chunk = std::move(chunk)](const ReplyPtr& reply) { sendAudio(chunk, reply); });
    }

    QFuture<void> finish()
    {
        return onNetwork([this](const ReplyPtr& reply) { startFinish(reply); });
    }

private:
    // Hands `start` to the network thread with the reply the caller awaits.
    template <typename F>
    QFuture<void> onNetwork(F start)
    {
        auto reply = std::make_shared<Reply>();
        auto future = reply->future();
        net::post(m_io, [reply, start = std::move(start)] { start(reply); });
        return future;
    }

    using SocketPtr = std::shared_ptr<Socket>;

    struct Outgoing {
        bool text = false;
        QByteArray data;
        std::function<void(beast::error_code)> done;
    };

    // One ping in flight; whichever of pong, write failure and timer comes first
    // settles it, later ones find it settled.
    struct PendingPing {
        explicit PendingPing(net::io_context& io)
            : timer(io)
        {
        }
        std::function<void(bool answered)> done;
        net::steady_timer timer;
        bool settled = false;
    };

    struct Handshake {
        SocketPtr socket;
        ReplyPtr reply;
        Clock::time_point deadline;
        std::vector<SpeechEvent> early; // results read before the connection was proven
    };

    // --- connect --------------------------------------------------------------

    void startConnect(const SpeechConfiguration& configuration, const ReplyPtr& reply)
    {
        const auto address = DeepgramProvider::url(configuration, m_baseAddress);
        if (!address || m_socket) {
            reply->fail(std::make_exception_ptr(SpeechProviderError::notConnected()));
            return;
        }
        // A control character in the key would end the Authorization header and
        // start another one: such a key is never sent.
        if (TextTools::hasControlCharacter(m_apiKey)) {
            reply->fail(std::make_exception_ptr(SpeechProviderError::invalidAPIKey()));
            return;
        }
        m_language = configuration.language;
        m_closing = false;

        const bool secure = address->scheme() == QLatin1String("wss");
        const std::string host = address->host(QUrl::FullyEncoded).toStdString();
        const int port = address->port(secure ? 443 : 80);
        const bool defaultPort = port == (secure ? 443 : 80);
        const std::string hostHeader = defaultPort ? host : host + ':' + std::to_string(port);
        const std::string target = address->toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString();

        SocketPtr socket;
        if (secure) {
            if (!m_tls) {
                // The system's trust store; the certificate must also name the host.
                m_tls.emplace(ssl::context::tls_client);
                m_tls->set_default_verify_paths();
                m_tls->set_verify_mode(ssl::verify_peer);
            }
            socket = std::make_shared<SocketOver<beast::ssl_stream<beast::tcp_stream>>>(m_io, *m_tls);
        } else {
            socket = std::make_shared<SocketOver<beast::tcp_stream>>(m_io);
        }
        m_socket = socket;
        m_handshake = Handshake{socket, reply, Clock::now() + m_timing.handshakeTimeout, {}};
        socket->onControl([this](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::pong)
                pongArrived(std::string(payload));
        });

        // One deadline covers the whole opening, up to the first pong.
        m_handshakeTimer.expires_at(m_handshake->deadline);
        m_handshakeTimer.async_wait([this, socket](beast::error_code error) {
            if (error == net::error::operation_aborted)
                return;
            if (isHandshaking(socket))
                failHandshake(std::make_exception_ptr(SpeechProviderError::connectionTimedOut()));
        });

        lookUp(host, std::uint16_t(port),
               [this, socket, host, hostHeader, target](std::vector<tcp::endpoint> endpoints, QString failure) {
                   if (!isHandshaking(socket))
                       return;
                   if (endpoints.empty())
                       return failHandshake(std::make_exception_ptr(DescribedError(failure)));
                   socket->open(endpoints, host, [this, socket, hostHeader, target](beast::error_code error) {
                       if (!isHandshaking(socket))
                           return;
                       if (error)
                           return failHandshake(transportError(error));
                       upgrade(socket, hostHeader, target);
                   });
               });
    }

    // Finds the host's addresses and hands them to `done` on the network thread;
    // with none, `failure` says why. A literal address needs no lookup. A name is
    // looked up on a thread of its own, which this client never waits for: a
    // lookup that hangs is abandoned when the handshake times out or the client
    // is released, and its answer then goes nowhere.
    void lookUp(const std::string& host, std::uint16_t port,
                std::function<void(std::vector<tcp::endpoint>, QString failure)> done)
    {
        beast::error_code notAnAddress;
        const net::ip::address literal = net::ip::make_address(host, notAnAddress);
        if (!notAnAddress)
            return done({tcp::endpoint(literal, port)}, {});

        // The lookup thread holds nothing of this client (its answer names the
        // waiting callback by number), so it can outlive the client safely.
        const quint64 id = ++m_lookupCounter;
        m_lookups.emplace(id, std::move(done));
        std::thread([this, lookup = m_lookup, mailbox = m_mailbox, host, port, id] {
            pthread_setname_np(pthread_self(), "brennovale.dns");
            std::vector<tcp::endpoint> endpoints;
            QString failure;
            try {
                for (const QString& text : lookup(QString::fromStdString(host))) {
                    beast::error_code invalid;
                    const net::ip::address address = net::ip::make_address(text.toStdString(), invalid);
                    if (!invalid)
                        endpoints.emplace_back(address, port);
                }
                if (endpoints.empty())
                    failure = QStringLiteral("No address was found for %1.").arg(QString::fromStdString(host));
            } catch (const DescribedError& error) {
                failure = error.description();
            } catch (const std::exception& error) {
                failure = QString::fromLocal8Bit(error.what());
            }
            // `this` is used only on the network thread, which runs nothing once the
            // mailbox is closed.
            mailbox->deliver([this, id, endpoints = std::move(endpoints), failure = std::move(failure)]() mutable {
                lookedUp(id, std::move(endpoints), std::move(failure));
            });
        }).detach();
    }

    void lookedUp(quint64 id, std::vector<tcp::endpoint> endpoints, QString failure)
    {
        const auto found = m_lookups.find(id);
        if (m_shuttingDown || found == m_lookups.end())
            return;
        auto done = std::move(found->second);
        m_lookups.erase(found);
        done(std::move(endpoints), std::move(failure));
    }

    void upgrade(const SocketPtr& socket, const std::string& hostHeader, const std::string& target)
    {
        // The key goes only into this header.
        const std::string authorization = "Token " + m_apiKey.toStdString();
        socket->upgrade(hostHeader, target, authorization, m_timing.handshakeTimeout,
                        [this, socket](beast::error_code error) {
                            if (!isHandshaking(socket))
                                return;
                            if (error) {
                                const unsigned status = socket->response.result_int();
                                if (status != 0 && status != 101) {
                                    std::optional<QString> detail;
                                    if (auto field = socket->response.find("dg-error"); field != socket->response.end())
                                        detail = masked(QString::fromStdString(std::string(field->value())));
                                    return failHandshake(std::make_exception_ptr(
                                        SpeechProviderError::handshakeFailed(int(status), detail)));
                                }
                                return failHandshake(transportError(error));
                            }
                            // Pongs are read by the receive loop, so it runs from here on.
                            readNext(socket);
                            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                m_handshake->deadline - Clock::now());
                            ping(socket, std::max(left, std::chrono::milliseconds(0)), [this, socket](bool answered) {
                                if (!isHandshaking(socket))
                                    return;
                                if (!answered)
                                    return failHandshake(
                                        std::make_exception_ptr(SpeechProviderError::connectionTimedOut()));
                                connected();
                            });
                        });
    }

    bool isHandshaking(const SocketPtr& socket) const
    {
        return !m_shuttingDown && m_handshake && m_handshake->socket == socket;
    }

    void failHandshake(std::exception_ptr error)
    {
        Handshake handshake = std::move(*m_handshake);
        m_handshake.reset();
        m_handshakeTimer.cancel();
        m_socket.reset();
        handshake.socket->drop();
        handshake.reply->fail(error);
    }

    void connected()
    {
        Handshake handshake = std::move(*m_handshake);
        m_handshake.reset();
        m_handshakeTimer.cancel();
        m_lastPong = Clock::now();
        qCInfo(lcDeepgram, "Connected (language=%s)", qUtf8Printable(toRaw(m_language)));
        m_lastSend = Clock::now();
        for (SpeechEvent& event : handshake.early)
            m_events.push(std::move(event));
        startKeepAlive(handshake.socket);
        handshake.reply->succeed();
    }

    // The service's own texts (a refusal's "dg-error", a streamed error, a close
    // reason) reach the user and the log: masked as the language model's errors
    // are, and this client's key too, which no masking rule knows the shape of.
    QString masked(QString text) const
    {
        if (!m_apiKey.isEmpty())
            text.replace(m_apiKey, QStringLiteral("[REDACTED]"));
        return SecretRedactor::redact(text);
    }

    // --- receiving ------------------------------------------------------------

    void readNext(const SocketPtr& socket)
    {
        socket->read([this, socket](beast::error_code error) {
            if (m_shuttingDown)
                return;
            if (error)
                return receiveFailed(socket, error);
            const auto data = socket->buffer.data();
            const QByteArray bytes(static_cast<const char*>(data.data()), qsizetype(data.size()));
            socket->buffer.consume(socket->buffer.size());
            // After finish the socket is no longer the client's: read on only so the
            // closing handshake completes, and drop what arrives.
            if (socket == m_socket)
                received(bytes);
            readNext(socket);
        });
    }

    void received(const QByteArray& bytes)
    {
        auto message = DeepgramResponseParser::parse(bytes, m_language);
        SpeechEvent event;
        switch (message.kind) {
        case DeepgramResponseParser::Message::Kind::transcript:
            event = SpeechEvent::makeTranscript(std::move(message.transcript));
            break;
        case DeepgramResponseParser::Message::Kind::error:
            event = SpeechEvent::makeProviderError(masked(message.error));
            break;
        case DeepgramResponseParser::Message::Kind::ignored:
            return;
        }
        if (m_handshake)
            m_handshake->early.push_back(std::move(event));
        else
            m_events.push(std::move(event));
    }

    void receiveFailed(const SocketPtr& socket, const beast::error_code& error)
    {
        if (isHandshaking(socket))
            return failHandshake(transportError(error));
        if (socket != m_socket)
            return; // a socket this client already gave up
        stopKeepAlive();
        failQueued(error);
        m_socket.reset();
        socket->drop();
        if (m_closing)
            return;
        QString description = describe(error);
        if (m_droppedAsDead) {
            // Our own drop shows up as a cancelled read; say why it happened instead.
            description = SpeechProviderError::connectionTimedOut().description();
        } else if (error == websocket::error::closed) {
            const websocket::close_reason reason = socket->closeReason();
            const QString text = masked(QString::fromUtf8(reason.reason.data(), qsizetype(reason.reason.size())));
            description = QStringLiteral("The transcription provider closed the connection (code %1%2)")
                              .arg(int(reason.code))
                              .arg(text.isEmpty() ? QString() : QStringLiteral(": ") + text);
        }
        qCCritical(lcDeepgram, "Connection lost: %s", qUtf8Printable(description));
        m_events.push(SpeechEvent::makeDisconnected(description));
        m_events.finish();
    }

    // --- sending --------------------------------------------------------------

    void sendAudio(const QByteArray& chunk, const ReplyPtr& reply)
    {
        if (!m_socket || m_handshake)
            return reply->fail(std::make_exception_ptr(SpeechProviderError::notConnected()));
        enqueue(m_socket, false, chunk, [this, reply](beast::error_code error) {
            if (error)
                return reply->fail(transportError(error));
            m_lastSend = Clock::now();
            reply->succeed();
        });
    }

    // Frames go out one at a time, in the order they were asked for.
    void enqueue(const SocketPtr& socket, bool text, QByteArray data, std::function<void(beast::error_code)> done)
    {
        m_outgoing.push_back(Outgoing{text, std::move(data), std::move(done)});
        if (!m_writing)
            writeNext(socket);
    }

    void writeNext(const SocketPtr& socket)
    {
        if (m_outgoing.empty()) {
            m_writing = false;
            return;
        }
        m_writing = true;
        const Outgoing& next = m_outgoing.front(); // stays queued until written
        socket->write(next.text, next.data, [this, socket](beast::error_code error) {
            if (m_shuttingDown)
                return;
            Outgoing done = std::move(m_outgoing.front());
            m_outgoing.pop_front();
            done.done(error);
            if (error) {
                m_writing = false;
                failQueued(error);
                return;
            }
            writeNext(socket);
        });
    }

    // Fails every queued frame; the one being written completes in its own handler.
    void failQueued(const beast::error_code& error)
    {
        const std::size_t keep = m_writing ? 1 : 0;
        std::vector<Outgoing> failed;
        while (m_outgoing.size() > keep) {
            failed.push_back(std::move(m_outgoing[keep]));
            m_outgoing.erase(m_outgoing.begin() + qsizetype(keep));
        }
        for (Outgoing& item : failed)
            item.done(error);
    }

    // --- pings and keep-alive -------------------------------------------------

    void ping(const SocketPtr& socket, std::chrono::milliseconds timeout, std::function<void(bool answered)> done)
    {
        auto pending = std::make_shared<PendingPing>(m_io);
        pending->done = std::move(done);
        const std::string payload = std::to_string(++m_pingCounter);
        m_pings[payload] = pending;
        pending->timer.expires_after(timeout);
        // A cancelled timer counts as elapsed.
        pending->timer.async_wait([this, payload, pending](beast::error_code) { settlePing(payload, pending, false); });
        if (m_pingWriting) {
            // Beast allows one ping write at a time; the previous one is still stuck
            // behind a full send buffer, so this one can only time out.
            return;
        }
        m_pingWriting = true;
        socket->ping(websocket::ping_data(payload.c_str()), [this, payload, pending](beast::error_code error) {
            m_pingWriting = false;
            if (error)
                settlePing(payload, pending, false);
        });
    }

    void pongArrived(const std::string& payload)
    {
        if (auto found = m_pings.find(payload); found != m_pings.end())
            settlePing(payload, found->second, true);
    }

    void settlePing(const std::string& payload, std::shared_ptr<PendingPing> pending, bool answered)
    {
        if (m_shuttingDown || std::exchange(pending->settled, true))
            return;
        m_pings.erase(payload);
        pending->timer.cancel(); // finds the ping settled when it fires
        auto done = std::move(pending->done);
        done(answered);
    }

    void startKeepAlive(const SocketPtr& socket)
    {
        ++m_keepAliveGeneration;
        schedulePass(socket, m_keepAliveGeneration);
    }

    void stopKeepAlive()
    {
        ++m_keepAliveGeneration;
        m_keepAliveTimer.cancel();
    }

    // Each pass sleeps until one period after its start, then ticks; the next pass
    // starts when the tick is done.
    void schedulePass(const SocketPtr& socket, quint64 generation)
    {
        m_keepAliveTimer.expires_after(m_timing.keepAlivePeriod);
        m_keepAliveTimer.async_wait([this, socket, generation](beast::error_code) {
            if (m_shuttingDown || generation != m_keepAliveGeneration)
                return;
            tick(socket, [this, socket, generation] {
                if (!m_shuttingDown && generation == m_keepAliveGeneration)
                    schedulePass(socket, generation);
            });
        });
    }

    void tick(const SocketPtr& socket, std::function<void()> done)
    {
        if (!m_socket)
            return done();
        if (Clock::now() - m_lastSend > m_timing.keepAliveAfter)
            enqueue(socket, true, keepAliveMessage, [](beast::error_code) {}); // lastSend stays: audio only
        ping(socket, m_timing.pingTimeout, [this, socket, done = std::move(done)](bool answered) {
            if (answered) {
                m_lastPong = Clock::now();
            } else if (Clock::now() - m_lastPong > m_timing.deadAfter && m_socket == socket) {
                qCCritical(lcDeepgram, "No ping response for %ld s; dropping connection",
                           long(std::chrono::duration_cast<std::chrono::seconds>(m_timing.deadAfter).count()));
                m_droppedAsDead = true;
                socket->drop(); // no close frame: the receive loop fails and reports it
            }
            done();
        });
    }

    // --- finish ---------------------------------------------------------------

    void startFinish(const ReplyPtr& reply)
    {
        if (m_handshake) {
            // finish while connect still runs: connect fails, the stream stays as a
            // failed handshake leaves it.
            failHandshake(std::make_exception_ptr(SpeechProviderError::notConnected()));
        }
        if (!m_socket)
            return reply->succeed();
        const SocketPtr socket = m_socket;
        m_closing = true;
        stopKeepAlive();
        enqueue(socket, true, closeStreamMessage, [](beast::error_code) {});
        // The receive loop goes on during the wait, so answers to CloseStream arrive.
        m_closeTimer.expires_after(m_timing.closeGrace);
        m_closeTimer.async_wait([this, socket, reply](beast::error_code) {
            if (m_shuttingDown)
                return;
            if (m_socket == socket) {
                // The socket object lives on in the close handler until the closing
                // handshake is done (bounded by the stream's handshake time-out).
                socket->close(websocket::close_code::normal, [socket](beast::error_code) { socket->drop(); });
                m_socket.reset();
            }
            // Also when the connection failed during the wait: that failure was silent.
            m_events.push(SpeechEvent::makeDisconnected());
            m_events.finish();
            reply->succeed();
        });
    }

    void shutDown()
    {
        m_shuttingDown = true;
        m_mailbox->close(); // a lookup still running delivers nowhere
        m_lookups.clear();
        m_handshakeTimer.cancel();
        m_keepAliveTimer.cancel();
        m_closeTimer.cancel();
        for (auto& [payload, pending] : m_pings)
            pending->timer.cancel();
        if (m_handshake) {
            m_handshake->socket->drop();
            m_handshake->reply->fail(std::make_exception_ptr(SpeechProviderError::notConnected()));
        }
        if (m_socket)
            m_socket->drop();
        // What is still pending (a closing handshake, say) is not waited for: its
        // handlers are destroyed with the io_context, and the replies they hold end
        // as notConnected.
        m_io.stop();
    }

    // Declared first: destroyed after everything that uses it.
    net::io_context m_io{1};
    net::executor_work_guard<net::io_context::executor_type> m_work{m_io.get_executor()};
    std::optional<ssl::context> m_tls; // made for the first secure connection
    const std::shared_ptr<LookupMailbox> m_mailbox = std::make_shared<LookupMailbox>(m_io);
    std::map<quint64, std::function<void(std::vector<tcp::endpoint>, QString)>> m_lookups; // waiting for an answer
    quint64 m_lookupCounter = 0;
    net::steady_timer m_handshakeTimer{m_io};
    net::steady_timer m_keepAliveTimer{m_io};
    net::steady_timer m_closeTimer{m_io};

    const QString m_apiKey;
    const QUrl m_baseAddress;
    const Timing m_timing;
    const HostLookup m_lookup;
    BoundedStream<SpeechEvent>& m_events;

    SocketPtr m_socket; // the open connection; none before connect, after a failure and after finish
    std::optional<Handshake> m_handshake;
    std::deque<Outgoing> m_outgoing;
    bool m_writing = false;
    std::map<std::string, std::shared_ptr<PendingPing>> m_pings;
    quint64 m_pingCounter = 0;
    bool m_pingWriting = false;
    quint64 m_keepAliveGeneration = 0;
    Clock::time_point m_lastSend;
    Clock::time_point m_lastPong;
    MeetingLanguage m_language = MeetingLanguage::english;
    bool m_closing = false;
    bool m_shuttingDown = false;
    bool m_droppedAsDead = false;

    std::thread m_thread; // last: starts once everything above exists
};

QUrl DeepgramProvider::defaultBaseAddress() { return QUrl(QStringLiteral("wss://api.deepgram.com")); }

DeepgramProvider::DeepgramProvider(QString apiKey, QUrl baseAddress)
    : DeepgramProvider(std::move(apiKey), std::move(baseAddress), Timing{}, systemLookup)
{
}

DeepgramProvider::DeepgramProvider(QString apiKey, QUrl baseAddress, Timing timing, HostLookup lookup)
    : m_connection(std::make_unique<Connection>(std::move(apiKey), std::move(baseAddress), timing,
                                                lookup ? std::move(lookup) : HostLookup(systemLookup), m_events))
{
}

QStringList DeepgramProvider::systemLookup(const QString& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found);
    if (rc != 0) {
        const QString reason = rc == EAI_SYSTEM ? QString::fromLocal8Bit(std::strerror(errno))
                                                : QString::fromLocal8Bit(::gai_strerror(rc));
        throw DescribedError(QStringLiteral("Could not look up %1: %2").arg(host, reason));
    }
    QStringList addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = entry->ai_family == AF_INET6
                              ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr)
                              : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr);
        if ((entry->ai_family == AF_INET || entry->ai_family == AF_INET6)
            && ::inet_ntop(entry->ai_family, raw, text, sizeof text))
            addresses.append(QString::fromLatin1(text));
    }
    ::freeaddrinfo(found);
    addresses.removeDuplicates();
    return addresses;
}

DeepgramProvider::~DeepgramProvider() = default;

std::optional<QUrl> DeepgramProvider::url(const SpeechConfiguration& configuration, const QUrl& baseAddress)
{
    const QString scheme = baseAddress.scheme();
    if (!baseAddress.isValid() || (scheme != QLatin1String("wss") && scheme != QLatin1String("ws"))
        || baseAddress.host().isEmpty())
        return std::nullopt;

    auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    QByteArrayList items{
        queryItem("model", configuration.model),
        queryItem("language", toRaw(configuration.language)),
        queryItem("encoding", QStringLiteral("linear16")),
        queryItem("sample_rate", QString::number(configuration.sampleRate)),
        queryItem("channels", QString::number(configuration.channels)),
        queryItem("interim_results", flag(configuration.interimResults)),
        queryItem("endpointing", QString::number(configuration.endpointingMs)),
        queryItem("smart_format", QStringLiteral("true")),
        queryItem("punctuate", QStringLiteral("true")),
        queryItem("diarize", flag(configuration.diarize)),
    };
    for (const QString& term : configuration.keyterms)
        items.append(queryItem("keyterm", term));

    QUrl address = baseAddress.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    address.setPath(QStringLiteral("/v1/listen"));
    address.setQuery(QString::fromLatin1(items.join('&')), QUrl::StrictMode);
    if (!address.isValid())
        return std::nullopt;
    return address;
}

QCoro::Task<> DeepgramProvider::connect(SpeechConfiguration configuration)
{
    co_await SerialExecutor::awaitFuture(m_connection->connect(std::move(configuration)));
}

QCoro::Task<> DeepgramProvider::sendAudio(QByteArray chunk)
{
    co_await SerialExecutor::awaitFuture(m_connection->send(std::move(chunk)));
}

QCoro::Task<> DeepgramProvider::finish()
{
    try {
        co_await SerialExecutor::awaitFuture(m_connection->finish());
    } catch (...) {
        // finish never fails: a client torn down meanwhile has nothing left to close.
    }
}
