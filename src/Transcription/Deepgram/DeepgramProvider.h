#pragma once

#include "Core/Protocols/SpeechRecognitionProvider.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The streaming speech-to-text client: one object per lane connection. The
// WebSocket runs on the client's own network thread, which serialises all of the
// connection's state; the operations hand their work to it and are awaited.
class DeepgramProvider final : public SpeechRecognitionProvider {
public:
    // The durations of the connection's rules; tests shorten them.
    struct Timing {
        std::chrono::milliseconds handshakeTimeout{10000}; // upgrade and first pong
        std::chrono::milliseconds pingTimeout{5000};       // each keep-alive ping
        std::chrono::milliseconds keepAlivePeriod{4000};   // from the start of one pass to the next tick
        std::chrono::milliseconds keepAliveAfter{3500};    // "KeepAlive" once audio has been idle this long
        std::chrono::milliseconds deadAfter{15000};        // unanswered pings for this long drop the connection
        std::chrono::milliseconds closeGrace{800};         // results after "CloseStream" are still read this long
    };

    static QUrl defaultBaseAddress(); // wss://api.deepgram.com

    // Finds the addresses of a host name, as address texts, or throws a
    // DescribedError saying why. It runs on a thread of its own and may block as
    // long as the system's resolver does: the client never waits for it, so a
    // client released while its lookup hangs is gone at once. (Tests inject one.)
    using HostLookup = std::function<QStringList(const QString& host)>;
    static QStringList systemLookup(const QString& host); // the system resolver (getaddrinfo)

    // `baseAddress` is a ws:// or wss:// address without a path; tests use a local one.
    // A key holding a control character is never sent: connect throws invalidAPIKey.
    explicit DeepgramProvider(QString apiKey, QUrl baseAddress = defaultBaseAddress());
    DeepgramProvider(QString apiKey, QUrl baseAddress, Timing timing, HostLookup lookup = systemLookup);
    ~DeepgramProvider() override;

    DeepgramProvider(const DeepgramProvider&) = delete;
    DeepgramProvider& operator=(const DeepgramProvider&) = delete;

    // The streaming address for a configuration; none when it cannot be formed.
    static std::optional<QUrl> url(const SpeechConfiguration& configuration, const QUrl& baseAddress = defaultBaseAddress());

    QCoro::Task<> connect(SpeechConfiguration configuration) override;
    QCoro::Task<> sendAudio(QByteArray chunk) override;
    QCoro::Task<> finish() override;
    BoundedStream<SpeechEvent>& events() override { return m_events; }

    static constexpr std::size_t eventCapacity = 500;

private:
    class Connection;

    BoundedStream<SpeechEvent> m_events{eventCapacity};
    std::unique_ptr<Connection> m_connection;
};
