/*
 * Runs a WebSocket speech service on a loopback port for tests and lets the test thread script it
 * and inspect it. One background thread runs the io_context and does all socket work. A session
 * reads the HTTP request, declines or upgrades it, then parses incoming frames into a Record and
 * passes whole messages to the responder. Settings, requests and records are shared with the test
 * thread under State::mutex, while sessions belong to the server thread and are reached from
 * outside by posting to the io_context. The wait methods poll the locked getters until a count or
 * an ending shows up.
 */
#include "support/FakeSpeechServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

// A connection index as tests give it (-1: the newest) as a position among
// `count`, or -1 when there is no such connection.
int indexOf(int connection, std::size_t count)
{
    // With count 3, -1 gives 2, 1 gives 1 and 3 gives -1. With count 0, -1 also gives -1, so
    // callers need only one check for "no such connection".
    const int at = connection < 0 ? int(count) - 1 : connection;
    return at < int(count) ? at : -1;
}

// What a test can read about one accepted connection; guarded by State::mutex.
struct Record {
    // Position in State::records, copied into each frame so a responder can tell connections
    // apart.
    int index = -1;
    FakeSpeechServer::Request request;
    QList<FakeSpeechServer::Frame> frames; // every text frame; binary ones as the server keeps them
    // Counts whole data messages, including binary ones no longer in `frames`, so it never shrinks
    // when old audio is discarded.
    qint64 frameCount = 0;
    qint64 binaryCount = 0;
    // Number of binary entries still in `frames`; keep() compares it with the limit.
    int keptBinaries = 0;
    QList<FakeSpeechServer::Clock::time_point> pings;
    FakeSpeechServer::Ending ending = FakeSpeechServer::Ending::open;
    // Set only when the client closes first and its close frame carries a code. A reply to the
    // server's own close leaves it empty.
    std::optional<int> closeCode;
};

// Copies everything out of the Beast message, because its target, names and values are only views
// into it.
FakeSpeechServer::Request parseRequest(const http::request<http::string_body>& message)
{
    FakeSpeechServer::Request request;
    const auto target = message.target();
    request.target = QByteArray(target.data(), qsizetype(target.size()));
    const QUrl url = QUrl::fromEncoded(request.target);
    request.path = url.path();
    // Split by hand: '+' and every escape are taken literally, as a strict server would.
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    // Splitting comes before decoding, so an escaped "%26" inside a value does not start a new
    // item. "a=1&a=2" gives two pairs in order, "flag" gives an empty value, and "a=b=c" gives the
    // value "b=c" because only the first '=' separates. "%20" becomes a space, but '+' stays '+'.
    if (!query.isEmpty()) {
        for (const QByteArray& item : query.split('&')) {
            const qsizetype equals = item.indexOf('=');
            const QByteArray name = equals < 0 ? item : item.left(equals);
            const QByteArray value = equals < 0 ? QByteArray() : item.mid(equals + 1);
            request.query.append({QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                                  QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
        }
    }
    for (const auto& field : message) {
        const auto name = field.name_string();
        const auto value = field.value();
        request.headers.insert(QByteArray(name.data(), qsizetype(name.size())).toLower(),
                               QByteArray(value.data(), qsizetype(value.size())));
    }
    return request;
}

} // namespace

// Repeated parameters are returned in the order they stood in the query; the name must match
// exactly, including case.
QStringList FakeSpeechServer::Request::values(const QString& name) const
{
    QStringList result;
    for (const auto& [key, value] : query) {
        if (key == name)
            result.append(value);
    }
    return result;
}

// Takes the first of repeated parameters. A missing parameter and an empty one both give an empty
// string; values() tells them apart, with no entry or one empty entry.
QString FakeSpeechServer::Request::value(const QString& name) const
{
    const QStringList all = values(name);
    return all.isEmpty() ? QString() : all.front();
}

struct FakeSpeechServer::State {
    // Declared first, so it is destroyed after the acceptor and the other members whose sockets
    // depend on it. The 1 tells Asio that a single thread runs it, which is why handlers need no
    // locking among themselves.
    net::io_context io{1};
    // Keeps run() from returning when no operation is pending, so work posted by the test thread
    // still gets done. The stop() in the destructor ends the loop in spite of it.
    net::executor_work_guard<net::io_context::executor_type> work{io.get_executor()};
    tcp::acceptor acceptor{io};
    std::thread thread;

    // Touched on the server thread only.
    std::vector<std::shared_ptr<Session>> sessions;    // every TCP connection
    // Kept parallel to `records`: both grow in the same accept handler, so one index names the
    // same connection in either vector.
    std::vector<std::shared_ptr<Session>> connections; // accepted WebSockets, in record order

    // Shared with the test thread.
    mutable std::mutex mutex;
    int declineStatus = 0; // 0: accept
    std::optional<QByteArray> declineDetail;
    bool answerPings = true;
    bool keepAll = false;
    Responder responder;
    // Every request read, declined ones included, so its positions can differ from those in
    // `records`.
    QList<Request> requests;
    std::vector<std::shared_ptr<Record>> records;

    void accept();

    // The record of `connection` (-1: the newest), or null; call with `mutex` held.
    const Record* record(int connection) const
    {
        const int at = indexOf(connection, records.size());
        return at < 0 ? nullptr : records[std::size_t(at)].get();
    }
};

// One TCP connection. Beast answers the HTTP upgrade; after it the frames are read
// and written by hand, so the server can hold pongs back while it still records
// every frame (Beast would answer each ping by itself).
class FakeSpeechServer::Session : public std::enable_shared_from_this<Session> {
public:
    // Does not start reading, because shared_from_this() works only once a shared_ptr owns the
    // session; accept() calls start() after that.
    Session(State& state, tcp::socket socket)
        : m_state(state)
        , m_stream(std::move(socket))
    {
    }

    void start()
    {
        // The handler holds a shared_ptr to the session, as the later handlers do, so the buffers
        // it reads into live as long as the operation.
        http::async_read(m_stream, m_buffer, m_request,
                         [self = shared_from_this()](beast::error_code error, std::size_t) { self->requestRead(error); });
    }

    // Answers the pings held back while pongs were withheld.
    void answerHeldPings()
    {
        for (QByteArray& payload : m_heldPings)
            sendFrame(0xA, std::move(payload));
        m_heldPings.clear();
    }

    void send(bool text, QByteArray data) { sendFrame(text ? 0x1 : 0x2, std::move(data)); }

    // Starts the closing handshake. The TCP connection stays up until the client's close frame
    // arrives, and the ending is set first so that this reply is not recorded as a close by the
    // client.
    void close(int code, QByteArray reason)
    {
        if (!m_open || m_closeSent)
            return;
        setEnding(Ending::serverClosed);
        sendClose(code, reason);
    }

    // Frames already queued go out first, so a test can send and then drop.
    void drop()
    {
        // With frames still queued, only the flag is set here and the write handler closes the
        // socket after the last one. With an empty queue nothing would trigger that handler, so
        // the socket is closed at once.
        if (m_socketClosed)
            return;
        setEnding(Ending::serverDropped);
        m_dropPending = true;
        if (m_outgoing.empty())
            dropSocket();
    }

    // Closing also cancels the pending read, whose handler then ends in ended(). Errors are
    // ignored because the peer may already be gone.
    void dropSocket()
    {
        beast::error_code ignored;
        socket().shutdown(tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
        m_socketClosed = true;
    }

private:
    // The upgrade moves the TCP stream into m_ws, after which m_stream no longer holds the
    // connection; socket access has to go through here.
    tcp::socket& socket() { return m_ws ? beast::get_lowest_layer(*m_ws).socket() : m_stream.socket(); }

    void requestRead(const beast::error_code& error)
    {
        if (error)
            return;
        int status = 0;
        std::optional<QByteArray> detail;
        {
            // The request is stored and the decline settings are read under one lock, so a test
            // that sees the request counted knows its decision has been taken. Later changes
            // affect only later requests.
            std::lock_guard lock(m_state.mutex);
            m_parsed = parseRequest(m_request);
            m_state.requests.append(m_parsed);
            status = m_state.declineStatus;
            detail = m_state.declineDetail;
        }
        // A scripted status declines even a valid upgrade. With status 0, a plain HTTP request
        // that asks for no upgrade gets 400.
        if (status != 0 || !websocket::is_upgrade(m_request)) {
            // Shared with the completion handler, because async_write needs the response to stay
            // alive until it has finished.
            auto response = std::make_shared<http::response<http::string_body>>(
                http::status(status ? status : 400), m_request.version());
            if (detail)
                response->set("dg-error", std::string(detail->constData(), std::size_t(detail->size())));
            response->set(http::field::content_type, "application/json");
            response->body() = R"({"err_code":"DECLINED"})";
            response->keep_alive(false);
            response->prepare_payload();
            http::async_write(m_stream, *response,
                              [self = shared_from_this(), response](beast::error_code, std::size_t) {
                                  self->dropSocket();
                              });
            return;
        }

        m_ws.emplace(std::move(m_stream));
        // Turns off Beast's handshake and idle limits and its keep-alive pings, so a connection
        // may stay silent as long as a test likes.
        m_ws->set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                          websocket::stream_base::none(), false});
        m_ws->async_accept(m_request, [self = shared_from_this()](beast::error_code error) {
            if (error)
                return;
            {
                // Declined or failed upgrades never get here, so connectionCount() covers accepted
                // WebSockets only. A test may see the new record before the session is in
                // `connections`, but an action it posts runs after this handler and therefore
                // finds the session, already open.
                std::lock_guard lock(self->m_state.mutex);
                self->m_record = std::make_shared<Record>();
                self->m_record->index = int(self->m_state.records.size());
                self->m_record->request = self->m_parsed;
                self->m_state.records.push_back(self->m_record);
            }
            self->m_state.connections.push_back(self);
            self->m_open = true;
            self->m_buffer.consume(self->m_buffer.size());
            self->readMore();
        });
    }

    // --- frames in

    void readMore()
    {
        // One read is outstanding at a time, as each handler starts the next. A chunk may hold
        // several frames or part of one, so the loop takes whole frames and leaves the rest in
        // m_input. Reading stops once a frame has led to the socket being closed.
        socket().async_read_some(net::buffer(m_chunk), [self = shared_from_this()](beast::error_code error, std::size_t n) {
            if (error)
                return self->ended();
            self->m_input.append(self->m_chunk.data(), qsizetype(n));
            while (self->takeFrame()) {
            }
            if (!self->m_socketClosed)
                self->readMore();
        });
    }

    // Parses one whole frame from the input; false when more bytes are needed.
    bool takeFrame()
    {
        // Nothing is removed from m_input until the whole frame is there, so returning false at
        // any check is harmless: the next call parses the header again from its first byte.
        const auto* bytes = reinterpret_cast<const unsigned char*>(m_input.constData());
        const qsizetype available = m_input.size();
        if (available < 2)
            return false;
        const bool fin = bytes[0] & 0x80;
        const int opcode = bytes[0] & 0x0F;
        const bool masked = bytes[1] & 0x80;
        quint64 length = bytes[1] & 0x7F;
        qsizetype at = 2;
        // Lengths up to 125 sit in the second byte itself. 126 announces a two-byte length and 127
        // an eight-byte one, high byte first: 0x01 0x2C is 1 * 256 + 44 = 300.
        if (length == 126) {
            if (available < 4)
                return false;
            length = (quint64(bytes[2]) << 8) | bytes[3];
            at = 4;
        } else if (length == 127) {
            if (available < 10)
                return false;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | bytes[2 + i];
            at = 10;
        }
        // An unmasked frame keeps the zero mask, so the XOR below leaves its payload unchanged.
        unsigned char mask[4] = {0, 0, 0, 0};
        if (masked) {
            if (available < at + 4)
                return false;
            std::memcpy(mask, bytes + at, 4);
            at += 4;
        }
        // The checks above ensure that `available` is at least `at`, so the difference cannot be
        // negative. Comparing as unsigned 64-bit also handles a huge announced length, which
        // simply counts as not yet complete.
        if (quint64(available - at) < length)
            return false;
        QByteArray payload = m_input.mid(at, qsizetype(length));
        for (qsizetype i = 0; i < payload.size(); ++i)
            payload[i] = char(payload[i] ^ mask[i % 4]);
        // Removes header, mask and payload together, so m_input starts at the next frame's header
        // again. The payload was copied out before.
        m_input.remove(0, at + qsizetype(length));
        frameArrived(fin, opcode, std::move(payload));
        return true;
    }

    // Joins fragments into messages and handles control frames. A control frame between two
    // fragments leaves m_message alone, so it does not disturb the message being assembled.
    void frameArrived(bool fin, int opcode, QByteArray payload)
    {
        switch (opcode) {
        case 0x0: // continuation
        case 0x1:
        case 0x2:
            // A continuation keeps the type of the first fragment: a text frame "ab" without fin,
            // then a continuation "cd" with fin, arrive as one text message "abcd".
            if (opcode != 0)
                m_messageIsText = opcode == 0x1;
            m_message += payload;
            if (fin) {
                // The -1 is filled in by messageArrived() with the record's index.
                messageArrived(Frame{m_messageIsText, std::move(m_message), Clock::now(), -1});
                m_message.clear();
            }
            break;
        case 0x8: { // close
            std::optional<int> code;
            // The code is the first two payload bytes, high byte first: 0x03 0xE8 is 1000. A
            // shorter payload has no code; the record then keeps none, while the reply uses 1000.
            if (payload.size() >= 2)
                code = (int(quint8(payload[0])) << 8) | int(quint8(payload[1]));
            {
                std::lock_guard lock(m_state.mutex);
                if (m_record->ending == Ending::open) {
                    m_record->ending = Ending::clientClosed;
                    m_record->closeCode = code;
                }
            }
            // When the server closed first, this frame is the answer to it and must not be
            // answered again.
            if (!m_closeSent)
                sendClose(code.value_or(1000), {});
            m_closeReceived = true;
            shutdownAfterWrites();
            break;
        }
        case 0x9: { // ping
            bool answer = false;
            {
                std::lock_guard lock(m_state.mutex);
                m_record->pings.append(Clock::now());
                answer = m_state.answerPings;
            }
            if (answer)
                sendFrame(0xA, std::move(payload));
            else
                m_heldPings.append(std::move(payload));
            break;
        }
        default: // pong and reserved opcodes
            break;
        }
    }

    // Records the message before the responder runs, so a test that has received an answer also
    // finds the frame that caused it.
    void messageArrived(Frame frame)
    {
        Responder responder;
        {
            std::lock_guard lock(m_state.mutex);
            frame.connection = m_record->index;
            keep(*m_record, frame);
            responder = m_state.responder;
        }
        // Called on a copy with the mutex released, so the responder may use the server's locking
        // getters; std::mutex is not recursive and would deadlock otherwise.
        if (responder) {
            for (QByteArray& answer : responder(frame))
                send(true, std::move(answer));
        }
    }

    // With State::mutex held.
    void keep(Record& record, const Frame& frame)
    {
        ++record.frameCount;
        record.frames.append(frame);
        if (frame.text)
            return;
        ++record.binaryCount;
        if (++record.keptBinaries <= keptAudioFrames || m_state.keepAll)
            return;
        // Always finds an entry, since the frame just appended is binary itself. Text frames are
        // skipped and so are never discarded.
        const auto oldest = std::find_if(record.frames.begin(), record.frames.end(),
                                         [](const Frame& kept) { return !kept.text; });
        record.frames.erase(oldest);
        --record.keptBinaries;
    }

    // Reached when a read fails or the peer closes. Without an ending recorded by then, neither a
    // close frame nor an action of the server explains it.
    void ended()
    {
        if (!m_open)
            return;
        m_open = false;
        std::lock_guard lock(m_state.mutex);
        if (m_record->ending == Ending::open)
            m_record->ending = Ending::clientDropped; // no close frame came
    }

    // The first ending wins, so a socket error after a close or drop does not overwrite the cause.
    // Before the upgrade there is no record and nothing to note.
    void setEnding(Ending ending)
    {
        if (!m_record)
            return;
        std::lock_guard lock(m_state.mutex);
        if (m_record->ending == Ending::open)
            m_record->ending = ending;
    }

    // --- frames out

    void sendClose(int code, const QByteArray& reason)
    {
        // The payload is the code in two bytes, high byte first, then the reason: 1000 becomes
        // 0x03 0xE8.
        QByteArray payload;
        payload.append(char((code >> 8) & 0xFF));
        payload.append(char(code & 0xFF));
        payload.append(reason);
        sendFrame(0x8, std::move(payload));
        m_closeSent = true;
    }

    // Builds one unfragmented frame and queues it. Server frames carry no mask, as the protocol
    // demands.
    void sendFrame(int opcode, QByteArray payload)
    {
        // After a close frame no further data or pongs may follow, so they are silently discarded,
        // as is anything sent on a connection that is not open.
        if (!m_open || m_socketClosed || (m_closeSent && opcode != 0x8))
            return;
        QByteArray frame;
        frame.append(char(0x80 | opcode));
        const quint64 length = quint64(payload.size());
        // The shortest length form is used: 5 bytes give the single byte 5, while 300 bytes give
        // 126, 0x01, 0x2C.
        if (length < 126) {
            frame.append(char(length));
        } else if (length <= 0xFFFF) {
            frame.append(char(126));
            frame.append(char(length >> 8));
            frame.append(char(length & 0xFF));
        } else {
            frame.append(char(127));
            for (int i = 7; i >= 0; --i)
                frame.append(char((length >> (8 * i)) & 0xFF));
        }
        frame.append(payload);
        m_outgoing.push_back(std::move(frame));
        // A size of 1 means no write was running. Otherwise the running write's handler picks this
        // frame up, which keeps frames in order and never has two writes overlapping.
        if (m_outgoing.size() == 1)
            writeNext();
    }

    void writeNext()
    {
        // The frame stays at the front of the queue until its write completes, because Asio does
        // not copy the buffer; push_back on a deque leaves references to elements valid.
        const QByteArray& next = m_outgoing.front();
        net::async_write(socket(), net::buffer(next.constData(), std::size_t(next.size())),
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             self->m_outgoing.pop_front();
                             if (error) {
                                 self->m_outgoing.clear();
                                 return;
                             }
                             // Remaining frames come first; only with the queue empty is a pending
                             // drop or the end of the closing handshake carried out.
                             if (!self->m_outgoing.empty())
                                 self->writeNext();
                             else if (self->m_dropPending)
                                 self->dropSocket();
                             else if (self->m_closeReceived)
                                 self->shutdownAfterWrites();
                         });
    }

    // After the closing handshake the server ends the TCP connection, once its
    // close frame is out.
    void shutdownAfterWrites()
    {
        // With writes pending this does nothing and the write handler calls it again. m_open is
        // cleared before the socket closes, so ended() returns early when the cancelled read
        // reports back.
        if (m_outgoing.empty() && !m_socketClosed) {
            m_open = false;
            dropSocket();
        }
    }

    // A plain reference is enough, because the destructor joins the server thread before State
    // goes away.
    State& m_state;
    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    http::request<http::string_body> m_request;
    // Kept from the request until the upgrade completes, when it is copied into the record.
    FakeSpeechServer::Request m_parsed;
    std::optional<websocket::stream<beast::tcp_stream>> m_ws; // used for the upgrade only
    std::shared_ptr<Record> m_record;
    std::array<char, 16384> m_chunk{};
    // Bytes received but not yet parsed; may end in the middle of a frame.
    QByteArray m_input;
    // Fragments of the message being assembled, empty between messages.
    QByteArray m_message;
    bool m_messageIsText = false;
    QList<QByteArray> m_heldPings;
    // Encoded frames waiting to go out; the front one is being written.
    std::deque<QByteArray> m_outgoing;
    bool m_open = false;
    bool m_closeSent = false;
    bool m_closeReceived = false;
    bool m_socketClosed = false;
    bool m_dropPending = false;
};

// Accepts one connection and then calls itself for the next. Sessions stay in the vector after
// their connection ends and are released only when the server is destroyed.
void FakeSpeechServer::State::accept()
{
    acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
        if (error)
            return; // closed: the server is going away
        auto session = std::make_shared<Session>(*this, std::move(socket));
        sessions.push_back(session);
        session->start();
        accept();
    });
}

// Port 0 lets the system choose a free port, which can be read only after bind. The first accept
// is set up before the thread starts, so the acceptor is never used from two threads at once;
// clients connecting earlier wait in the listen queue.
FakeSpeechServer::FakeSpeechServer()
    : m_state(std::make_shared<State>())
{
    const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    m_state->acceptor.open(endpoint.protocol());
    m_state->acceptor.set_option(net::socket_base::reuse_address(true));
    m_state->acceptor.bind(endpoint);
    m_state->acceptor.listen();
    m_port = m_state->acceptor.local_endpoint().port();
    m_state->accept();
    m_state->thread = std::thread([state = m_state.get()] { state->io.run(); });
}

// Sockets belong to the server thread, so closing them is posted there. Only after join() may this
// thread touch the session vectors, since no handler can be running any more.
FakeSpeechServer::~FakeSpeechServer()
{
    net::post(m_state->io, [state = m_state.get()] {
        beast::error_code ignored;
        state->acceptor.close(ignored);
        for (auto& session : state->sessions)
            session->dropSocket();
        state->io.stop();
    });
    m_state->thread.join();
    m_state->connections.clear();
    m_state->sessions.clear();
}

QUrl FakeSpeechServer::baseAddress() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_port));
}

void FakeSpeechServer::acceptUpgrades() { declineUpgrades(0); }

// Frames already discarded do not come back, so call it before the audio arrives.
void FakeSpeechServer::keepAllFrames()
{
    std::lock_guard lock(m_state->mutex);
    m_state->keepAll = true;
}

void FakeSpeechServer::declineUpgrades(int status, std::optional<QByteArray> dgError)
{
    std::lock_guard lock(m_state->mutex);
    m_state->declineStatus = status;
    m_state->declineDetail = std::move(dgError);
}

void FakeSpeechServer::setAnswerPings(bool answer)
{
    {
        // The flag changes before the replies are posted: any ping held under the old setting is
        // then already in the list when the posted pass runs. The other way round, one could be
        // held just after it and stay unanswered.
        std::lock_guard lock(m_state->mutex);
        m_state->answerPings = answer;
    }
    if (answer) {
        net::post(m_state->io, [state = m_state.get()] {
            for (auto& session : state->sessions)
                session->answerHeldPings();
        });
    }
}

void FakeSpeechServer::setResponder(Responder responder)
{
    std::lock_guard lock(m_state->mutex);
    m_state->responder = std::move(responder);
}

// Answers every chunksPerResult-th binary message with a final result covering the audio since the
// previous one. chunksPerResult must not be 0, as it is a divisor.
FakeSpeechServer::Responder FakeSpeechServer::resultsPerAudio(QString transcript, int chunksPerResult)
{
    struct Progress {
        qint64 bytes = 0;
        qint64 bytesAtLastResult = 0;
        int chunks = 0;
    };
    // Shared, because messageArrived() copies the responder for each message and counters held by
    // value would start over each time. All connections using this responder add to the same
    // counters.
    auto progress = std::make_shared<Progress>();
    return [transcript, chunksPerResult, progress](const Frame& frame) -> QList<QByteArray> {
        if (frame.text)
            return {};
        progress->bytes += frame.data.size();
        if (++progress->chunks % chunksPerResult != 0)
            return {};
        // 32000 bytes count as one second. With two chunks per result and 3200-byte chunks, the
        // second chunk reports start 0 and duration 6400 / 32000 = 0.2, and the fourth reports
        // start 0.2 and duration 0.2.
        constexpr double bytesPerSecond = 16000.0 * 2;
        const double start = double(progress->bytesAtLastResult) / bytesPerSecond;
        const double duration = double(progress->bytes - progress->bytesAtLastResult) / bytesPerSecond;
        progress->bytesAtLastResult = progress->bytes;
        return {results(transcript, true, start, duration, true)};
    };
}

int FakeSpeechServer::requestCount() const
{
    std::lock_guard lock(m_state->mutex);
    return int(m_state->requests.size());
}

int FakeSpeechServer::connectionCount() const
{
    std::lock_guard lock(m_state->mutex);
    return int(m_state->records.size());
}

FakeSpeechServer::Request FakeSpeechServer::request(int index) const
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->requests.isEmpty())
        return {};
    // A negative index gives the newest request, and one past the end gives a default Request.
    return index < 0 ? m_state->requests.back() : m_state->requests.value(index);
}

// Counts accepted connections only. If the first upgrade was declined and the second accepted,
// connection 0 here is request(1).
FakeSpeechServer::Request FakeSpeechServer::connectionRequest(int connection) const
{
    std::lock_guard lock(m_state->mutex);
    const Record* record = m_state->record(connection);
    return record ? record->request : Request{};
}

// Returns a copy taken under the lock, so the caller can go through it while the server keeps
// recording.
QList<FakeSpeechServer::Frame> FakeSpeechServer::frames(int connection) const
{
    std::lock_guard lock(m_state->mutex);
    const Record* record = m_state->record(connection);
    return record ? record->frames : QList<Frame>{};
}

qint64 FakeSpeechServer::frameCount(int connection) const
{
    std::lock_guard lock(m_state->mutex);
    const Record* record = m_state->record(connection);
    return record ? record->frameCount : 0;
}

qint64 FakeSpeechServer::binaryCount(int connection) const
{
    std::lock_guard lock(m_state->mutex);
    const Record* record = m_state->record(connection);
    return record ? record->binaryCount : 0;
}

QList<QByteArray> FakeSpeechServer::texts(int connection) const
{
    QList<QByteArray> result;
    // frames() takes the lock itself, so this method must not hold it.
    for (const Frame& frame : frames(connection)) {
        if (frame.text)
            result.append(frame.data);
    }
    return result;
}

QList<QByteArray> FakeSpeechServer::binaries(int connection) const
{
    QList<QByteArray> result;
    for (const Frame& frame : frames(connection)) {
        if (!frame.text)
            result.append(frame.data);
    }
    return result;
}

QList<FakeSpeechServer::Clock::time_point> FakeSpeechServer::pings(int connection) const
{
    std::lock_guard lock(m_state->mutex);
    const Record* record = m_state->record(connection);
    return record ? record->pings : QList<Clock::time_point>{};
}

// A connection that does not exist yet also reads as open, which lets waitForEnding() wait for one
// still to come.
FakeSpeechServer::Ending FakeSpeechServer::ending(int connection) const
{
    std::lock_guard lock(m_state->mutex);
    const Record* record = m_state->record(connection);
    return record ? record->ending : Ending::open;
}

std::optional<int> FakeSpeechServer::closeCode(int connection) const
{
    std::lock_guard lock(m_state->mutex);
    const Record* record = m_state->record(connection);
    return record ? record->closeCode : std::nullopt;
}

bool FakeSpeechServer::waitUntil(const std::function<bool()>& condition, Duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    // The condition is tested before the deadline, so it runs at least once even with a zero
    // timeout. It is called without the mutex and may use the locking getters.
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool FakeSpeechServer::waitForRequests(int count, Duration timeout)
{
    return waitUntil([&] { return requestCount() >= count; }, timeout);
}

bool FakeSpeechServer::waitForConnections(int count, Duration timeout)
{
    return waitUntil([&] { return connectionCount() >= count; }, timeout);
}

bool FakeSpeechServer::waitForFrames(int count, int connection, Duration timeout)
{
    // Uses the running count rather than the size of frames(), which stops growing with audio once
    // old binaries are discarded.
    return waitUntil([&] { return frameCount(connection) >= count; }, timeout);
}

bool FakeSpeechServer::waitForEnding(int connection, Duration timeout)
{
    return waitUntil([&] { return ending(connection) != Ending::open; }, timeout);
}

// Runs an action on a session in the server thread and returns without waiting for it. The index
// is resolved when the action runs, so -1 means the newest connection at that moment; with no such
// connection nothing happens.
void FakeSpeechServer::act(int connection, std::function<void(Session&)> action)
{
    net::post(m_state->io, [state = m_state.get(), connection, action = std::move(action)] {
        const int at = indexOf(connection, state->connections.size());
        if (at >= 0)
            action(*state->connections[std::size_t(at)]);
    });
}

void FakeSpeechServer::send(QByteArray text, int connection)
{
    act(connection, [text = std::move(text)](Session& session) { session.send(true, text); });
}

void FakeSpeechServer::sendBinary(QByteArray data, int connection)
{
    act(connection, [data = std::move(data)](Session& session) { session.send(false, data); });
}

void FakeSpeechServer::close(int code, QByteArray reason, int connection)
{
    act(connection, [code, reason = std::move(reason)](Session& session) { session.close(code, reason); });
}

void FakeSpeechServer::drop(int connection)
{
    act(connection, [](Session& session) { session.drop(); });
}

QByteArray FakeSpeechServer::results(const QString& transcript, bool isFinal, double start, double duration,
                                     bool speechFinal, std::optional<double> confidence, const QList<Word>& words)
{
    QJsonObject alternative{{QStringLiteral("transcript"), transcript}};
    // Optional values are left out of the JSON when unset, not written as null; the same goes for
    // a word's speaker and start. The "words" array is always present, even when empty.
    if (confidence)
        alternative.insert(QStringLiteral("confidence"), *confidence);
    QJsonArray wordList;
    for (const Word& word : words) {
        QJsonObject item{{QStringLiteral("word"), word.text}};
        if (word.speaker)
            item.insert(QStringLiteral("speaker"), *word.speaker);
        if (word.start)
            item.insert(QStringLiteral("start"), *word.start);
        wordList.append(item);
    }
    alternative.insert(QStringLiteral("words"), wordList);
    const QJsonObject message{
        {QStringLiteral("type"), QStringLiteral("Results")},
        {QStringLiteral("channel_index"), QJsonArray{0, 1}},
        {QStringLiteral("start"), start},
        {QStringLiteral("duration"), duration},
        {QStringLiteral("is_final"), isFinal},
        {QStringLiteral("speech_final"), speechFinal},
        {QStringLiteral("channel"), QJsonObject{{QStringLiteral("alternatives"), QJsonArray{alternative}}}},
    };
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

QByteArray FakeSpeechServer::error(const QString& description)
{
    const QJsonObject message{
        {QStringLiteral("type"), QStringLiteral("Error")},
        {QStringLiteral("description"), description},
        {QStringLiteral("message"), QStringLiteral("FAKE_ERROR")},
    };
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}
