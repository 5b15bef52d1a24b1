// The speech client's per-message costs on the live path: parsing one result of
// the service, and sending one 100 ms audio chunk (awaited, as the lane's sender
// does) to a WebSocket sink on 127.0.0.1.
#include "support/AsyncTest.h"
#include "Transcription/Deepgram/DeepgramProvider.h"
#include "Transcription/Deepgram/DeepgramResponseParser.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <benchmark/benchmark.h>

#include "QtBenchmarkMain.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <thread>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// The word list and the transcript grow in the same loop, so they always hold the same number of
// words. For 5 words the speakers run 0, 1, 2, 0, 1 and the transcript has four spaces.
QByteArray resultMessage(int words)
{
    QByteArray list;
    QByteArray transcript;
    for (int i = 0; i < words; ++i) {
        if (i > 0) {
            list += ',';
            transcript += ' ';
        }
        list += R"({"word":"word","start":1.0,"end":1.2,"confidence":0.98,"speaker":)" + QByteArray::number(i % 3)
                + R"(,"punctuated_word":"Word"})";
        transcript += "word";
    }
    return R"({"type":"Results","channel_index":[0,1],"duration":1.5,"start":12.25,"is_final":true,)"
           R"("speech_final":false,"channel":{"alternatives":[{"transcript":")"
           + transcript + R"(","confidence":0.97,"words":[)" + list + R"(]}]},"metadata":{"request_id":"x"}})";
}

void parseResult(benchmark::State& state)
{
    // Built before the loop, so only the parsing is timed.
    const QByteArray message = resultMessage(int(state.range(0)));
    for (auto _ : state) {
        auto parsed = DeepgramResponseParser::parse(message, MeetingLanguage::english);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(qint64(state.iterations()) * message.size());
}
BENCHMARK(parseResult)->Arg(5)->Arg(40);

// Accepts one WebSocket and reads (and so answers pings) until it ends.
class Sink {
public:
    Sink()
    {
        m_acceptor.open(tcp::v4());
        // Port 0 lets the system pick a free port; address() reads the chosen one back from the
        // acceptor.
        m_acceptor.bind(tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
        // Listening starts before the thread does, so a client may connect as soon as the
        // constructor returns, even if accept() has not yet run.
        m_acceptor.listen();
        m_thread = std::thread([this] {
            // A closed connection makes read() throw, which is the way out of the endless loop. An
            // exception leaving the thread's function would terminate the program.
            try {
                websocket::stream<tcp::socket> ws(m_acceptor.accept());
                ws.accept();
                beast::flat_buffer buffer;
                for (;;) {
                    ws.read(buffer);
                    // Without this each message would be appended to the earlier ones and the
                    // buffer would keep growing.
                    buffer.consume(buffer.size());
                }
            } catch (...) {
            }
        });
    }
    // Blocks until the connection has ended, so a client must have connected and gone before the
    // sink is destroyed.
    ~Sink() { m_thread.join(); }
    QUrl address() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_acceptor.local_endpoint().port())); }

private:
    // Declared before the acceptor, which is built on it and must be destroyed first.
    net::io_context m_io;
    tcp::acceptor m_acceptor{m_io};
    std::thread m_thread;
};

void sendAudioChunk(benchmark::State& state)
{
    // Outlives the inner block: the client is destroyed before the sink's destructor waits for its
    // thread.
    Sink sink;
    {
        DeepgramProvider client(QStringLiteral("key"), sink.address());
        SpeechConfiguration configuration;
        configuration.model = QStringLiteral("nova-3");
        await(client.connect(configuration));
        const QByteArray chunk(3200, 'a');
        for (auto _ : state)
            await(client.sendAudio(chunk));
        state.SetBytesProcessed(qint64(state.iterations()) * chunk.size());
        await(client.finish());
    }
}
// Wall time, since an awaited send may spend time waiting that the thread's CPU time would miss.
BENCHMARK(sendAudioChunk)->UseRealTime();

} // namespace

QT_BENCHMARK_MAIN()
