/*
 * Talks to the PulseAudio server through a threaded main loop and turns its callbacks into
 * blocking calls and handlers. open() connects and starts the loop's thread; the queries and
 * record() then take the loop's lock, send a request and sleep until a callback signals them.
 * Audio, lost streams and device changes arrive on the loop's thread, with its lock held, and go
 * on to the handlers. While that thread runs, the lock guards the streams, the handlers and the
 * state flags, so blocking calls must come from another thread.
 */
#include "Audio/PulseAudio/PulseConnection.h"

#include <pulse/pulseaudio.h>

#include <QDateTime>

#include <algorithm>

// One recording. Its address is the user data of the stream callbacks, so it lives behind a
// unique_ptr: moving the pointer into m_streams, or growing that list, leaves the address as it
// was.
struct PulseConnection::Stream {
    PulseConnection* owner = nullptr;
    StreamId id = 0;
    pa_stream* stream = nullptr;
    AudioFormat format;
    DataHandler onData;
    bool running = false; // reached the ready state; only then is its end reported
};

namespace {

std::optional<AudioFormat::SampleType> sampleTypeOf(int format)
{
    switch (format) {
    case PA_SAMPLE_U8:
        return AudioFormat::SampleType::uint8;
    case PA_SAMPLE_S16LE:
        return AudioFormat::SampleType::int16;
    case PA_SAMPLE_S24LE:
        return AudioFormat::SampleType::int24;
    case PA_SAMPLE_S24_32LE:
        return AudioFormat::SampleType::int24in32;
    case PA_SAMPLE_S32LE:
        return AudioFormat::SampleType::int32;
    case PA_SAMPLE_FLOAT32LE:
        return AudioFormat::SampleType::float32;
    default:
        // Big-endian, A-law and other types have no counterpart here; readableFormat() puts
        // float32 in place of the missing value.
        return std::nullopt;
    }
}

pa_sample_format_t serverFormatOf(AudioFormat::SampleType type)
{
    switch (type) {
    case AudioFormat::SampleType::uint8:
        return PA_SAMPLE_U8;
    case AudioFormat::SampleType::int16:
        return PA_SAMPLE_S16LE;
    case AudioFormat::SampleType::int24:
        return PA_SAMPLE_S24LE;
    case AudioFormat::SampleType::int24in32:
        return PA_SAMPLE_S24_32LE;
    case AudioFormat::SampleType::int32:
        return PA_SAMPLE_S32LE;
    case AudioFormat::SampleType::float32:
        return PA_SAMPLE_FLOAT32LE;
    }
    // Reached only by a value outside the cases above; float32 is also what readableFormat() falls
    // back to.
    return PA_SAMPLE_FLOAT32LE;
}

// True while the context is still connecting, too. The wait loops test it because a request or
// stream may have no further answer coming once the context has ended.
bool contextAlive(pa_context* context)
{
    const pa_context_state_t state = pa_context_get_state(context);
    return state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED;
}

// Stops a stream's callbacks and lets it go; with the loop's lock held.
void releaseStream(pa_stream* stream)
{
    // The callbacks go first: disconnecting changes the stream's state, and streamStateChanged()
    // would otherwise run for an entry that its owner is about to destroy.
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

// The audio server has no sample type of its own for float data in big-endian
// and the like; anything we do not read is asked for as 32-bit float.
AudioFormat readableFormat(double rate, int channels, int serverSampleFormat)
{
    AudioFormat format;
    format.sampleRate = rate;
    format.channels = channels;
    format.sampleType = sampleTypeOf(serverSampleFormat).value_or(AudioFormat::SampleType::float32);
    return format;
}

// When the frame at the read index, the first of what pa_stream_peek gives, was
// captured: the latency is how long ago that was, by the server's timing carried
// on from its last update by the local clock, so a reader that was held up still
// learns when its audio was captured.
std::optional<double> capturedAt(pa_stream* stream)
{
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &latency, &negative) < 0)
        return std::nullopt; // no timing yet
    // Microseconds to milliseconds: a latency of 40000 is 40 ms, so at clock time 1000000 the
    // frame was captured at 999960. With the negative flag set, the 40 ms are added instead,
    // giving 1000040.
    const double ms = double(latency) / 1000.0;
    return double(QDateTime::currentMSecsSinceEpoch()) + (negative ? ms : -ms);
}

// Waits on the loop's lock (held by the caller) until `op` has finished.
bool finish(pa_threaded_mainloop* loop, pa_context* context, pa_operation* op)
{
    // There is no operation when the library could not even send the request, so there is nothing
    // to wait for or unref.
    if (!op)
        return false;
    // The wait gives up the lock while it sleeps, which lets the loop's thread run the answer
    // callback. Each signal wakes it, including those meant for other waiters, so the state is
    // checked again every time. A dying context signals through contextStateChanged() and ends the
    // wait as well.
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && contextAlive(context))
        pa_threaded_mainloop_wait(loop);
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
}

} // namespace

PulseConnection::PulseConnection(QString threadName)
    : m_threadName(std::move(threadName))
{
}

PulseConnection::~PulseConnection()
{
    close();
}

// Describes the context's most recent error, so it must be read before close() drops the context;
// without one, the text is that of an unknown error.
QString PulseConnection::lastError() const
{
    return QString::fromUtf8(pa_strerror(m_context ? pa_context_errno(m_context) : PA_ERR_UNKNOWN));
}

void PulseConnection::contextStateChanged(pa_context* context, void* self)
{
    auto* connection = static_cast<PulseConnection*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
        connection->reportFailure(connection->lastError());
    // Wakes whoever waits in waitForContext(), finish() or record(), so that they look at the new
    // state. It comes after the failure report, which is therefore recorded before they go on.
    pa_threaded_mainloop_signal(connection->m_loop, 0);
}

void PulseConnection::streamStateChanged(pa_stream* stream, void* stream_)
{
    auto* entry = static_cast<Stream*>(stream_);
    PulseConnection* connection = entry->owner;
    const pa_stream_state_t state = pa_stream_get_state(stream);
    // The end of a recording while the server is still there: its device went away.
    // (When the server goes, the context's failure says so.)
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && entry->running
        && contextAlive(connection->m_context) && !connection->m_closing) {
        // Cleared before the handler runs, so one recording reports its end at most once. A stream
        // that fails before it is running is reported by record() through its return value
        // instead.
        entry->running = false;
        if (connection->m_onStreamLost)
            connection->m_onStreamLost(entry->id, connection->lastError());
    }
    pa_threaded_mainloop_signal(connection->m_loop, 0);
}

void PulseConnection::reportDeviceChange()
{
    if (m_onDeviceChange && !m_closing)
        m_onDeviceChange();
}

void PulseConnection::streamReadable(pa_stream* stream, std::size_t, void* stream_)
{
    auto* entry = static_cast<Stream*>(stream_);
    for (;;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        // Zero bytes mean the buffer is empty, and then there is no fragment to drop. The loop
        // drains all that is waiting, since one callback can stand for several fragments.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        // A hole (data == nullptr) is audio the server never had: nothing to hand on.
        if (data && entry->onData && !entry->owner->m_closing)
            entry->onData(entry->format, static_cast<const char*>(data), qsizetype(bytes), capturedAt(stream));
        // Moves the read index past the fragment, holes included; without it the next peek would
        // return the same one again. It also ends the life of the data pointer, so a handler must
        // copy what it wants to keep. capturedAt() has to run before this, while the index is
        // still at the fragment's first frame.
        pa_stream_drop(stream);
    }
}

// Keeps the first reason only; later failures of the same connection are ignored until open()
// resets the flag. The reason is stored even without a handler, for setFailureHandler() to
// deliver.
void PulseConnection::reportFailure(const QString& reason)
{
    if (m_failed || m_closing)
        return;
    m_failed = true;
    m_failureReason = reason;
    if (m_onFailure)
        m_onFailure(reason);
}

bool PulseConnection::open(QString* error)
{
    // Opening again starts from nothing: earlier streams are released, while the handlers stay
    // set. m_lastStream is not reset, so an old id does not match a new stream.
    close();
    m_closing = false;
    m_failed = false;
    m_failureReason.clear();
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop) {
        if (error)
            *error = QStringLiteral("out of memory");
        return false;
    }
    // Linux thread names hold 15 bytes besides the ending zero.
    pa_threaded_mainloop_set_name(m_loop, m_threadName.left(15).toUtf8().constData());
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Brennovale");
    pa_context_set_state_callback(m_context, &PulseConnection::contextStateChanged, this);
    pa_context_set_subscribe_callback(
        m_context,
        [](pa_context*, pa_subscription_event_type_t type, uint32_t, void* self) {
            // The low bits give the facility, the rest the kind of event, hence the mask. Server
            // events include a change of the default input or output.
            if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER)
                static_cast<PulseConnection*>(self)->reportDeviceChange();
        },
        this);
    // Never start a server of our own: without one, capture reports it instead.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        if (error)
            *error = lastError();
        close();
        return false;
    }
    // Up to here no other thread exists, so the context and its callbacks are set up without the
    // lock. From here on the lock is needed.
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        if (error)
            *error = QStringLiteral("could not start the audio thread");
        close();
        return false;
    }
    pa_threaded_mainloop_lock(m_loop);
    const bool ready = waitForContext();
    if (ready) {
        // Unref gives up only our reference; the request itself goes on, and its outcome is not
        // waited for.
        pa_operation* op = pa_context_subscribe(m_context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr);
        if (op)
            pa_operation_unref(op);
    } else if (error) {
        *error = lastError();
    }
    // Must come before close(): that joins the loop's thread, which could not finish while this
    // thread held the lock.
    pa_threaded_mainloop_unlock(m_loop);
    if (!ready)
        close();
    return ready;
}

bool PulseConnection::waitForContext()
{
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            return true;
        if (!PA_CONTEXT_IS_GOOD(state))
            return false;
        // The state was read under the lock, and the lock is given up only inside the wait, so a
        // change in between cannot be missed.
        pa_threaded_mainloop_wait(m_loop);
    }
}

namespace {

// One introspection request: the answers arrive on the loop's thread, the caller
// waits with the loop's lock held (finish()).
template <typename Info>
struct Request {
    pa_threaded_mainloop* loop;
    std::function<void(const Info&)> onInfo;

    // Called once per item with eol 0, then once more without an item at the end of a list or on
    // an error. The request sits on the caller's stack, where finish() keeps it while the
    // operation runs.
    static void answer(pa_context*, const Info* info, int eol, void* self)
    {
        auto* request = static_cast<Request*>(self);
        if (info && eol == 0)
            request->onInfo(*info);
        pa_threaded_mainloop_signal(request->loop, 0);
    }
};

PulseConnection::SourceInfo sourceInfoOf(const pa_source_info& info)
{
    // A source that belongs to no sink has the invalid index here; any other index marks it as a
    // monitor.
    return {QString::fromUtf8(info.name), QString::fromUtf8(info.description ? info.description : ""),
            readableFormat(info.sample_spec.rate, info.sample_spec.channels, info.sample_spec.format),
            info.monitor_of_sink != PA_INVALID_INDEX};
}

} // namespace

std::optional<PulseConnection::ServerInfo> PulseConnection::serverInfo()
{
    if (!m_loop)
        return std::nullopt;
    std::optional<ServerInfo> result;
    struct Call {
        pa_threaded_mainloop* loop;
        std::optional<ServerInfo>* result;
    } call{m_loop, &result};
    pa_threaded_mainloop_lock(m_loop);
    pa_operation* op = pa_context_get_server_info(
        m_context,
        [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* call = static_cast<Call*>(userdata);
            // Without info the result stays empty, which is how the caller learns of a failure. A
            // default the server does not name becomes an empty string.
            if (info) {
                *call->result = ServerInfo{QString::fromUtf8(info->default_sink_name ? info->default_sink_name : ""),
                                           QString::fromUtf8(info->default_source_name ? info->default_source_name : "")};
            }
            pa_threaded_mainloop_signal(call->loop, 0);
        },
        &call);
    finish(m_loop, m_context, op);
    pa_threaded_mainloop_unlock(m_loop);
    return result;
}

std::optional<PulseConnection::SourceInfo> PulseConnection::sourceInfo(const QString& name)
{
    // An unknown name is no error here: no item arrives and the result stays empty.
    if (!m_loop || name.isEmpty())
        return std::nullopt;
    std::optional<SourceInfo> result;
    Request<pa_source_info> request{m_loop, [&](const pa_source_info& info) { result = sourceInfoOf(info); }};
    const QByteArray utf8 = name.toUtf8();
    pa_threaded_mainloop_lock(m_loop);
    finish(m_loop, m_context,
           pa_context_get_source_info_by_name(m_context, utf8.constData(), &Request<pa_source_info>::answer, &request));
    pa_threaded_mainloop_unlock(m_loop);
    return result;
}

std::optional<std::vector<PulseConnection::SourceInfo>> PulseConnection::sources()
{
    if (!m_loop)
        return std::nullopt;
    std::vector<SourceInfo> list;
    Request<pa_source_info> request{m_loop, [&](const pa_source_info& info) { list.push_back(sourceInfoOf(info)); }};
    pa_threaded_mainloop_lock(m_loop);
    const bool done =
        finish(m_loop, m_context, pa_context_get_source_info_list(m_context, &Request<pa_source_info>::answer, &request));
    pa_threaded_mainloop_unlock(m_loop);
    // A list cut off halfway would look complete, so it is discarded; an empty list means the
    // server answered without naming a source.
    if (!done)
        return std::nullopt;
    return list;
}

std::optional<PulseConnection::SinkInfo> PulseConnection::sinkInfo(const QString& name)
{
    if (!m_loop || name.isEmpty())
        return std::nullopt;
    std::optional<SinkInfo> result;
    Request<pa_sink_info> request{m_loop, [&](const pa_sink_info& info) {
                                      result = SinkInfo{QString::fromUtf8(info.name),
                                                        QString::fromUtf8(info.description ? info.description : "")};
                                  }};
    const QByteArray utf8 = name.toUtf8();
    pa_threaded_mainloop_lock(m_loop);
    finish(m_loop, m_context,
           pa_context_get_sink_info_by_name(m_context, utf8.constData(), &Request<pa_sink_info>::answer, &request));
    pa_threaded_mainloop_unlock(m_loop);
    return result;
}

// Blocks until the server has accepted or refused the stream, and returns 0 on failure. The lock
// is given up during the wait and at the end, so onData may run before the caller has the id.
PulseConnection::StreamId PulseConnection::record(const QString& source, const AudioFormat& format,
                                                  int fragmentFrames, DataHandler onData, QString* error)
{
    if (!m_loop) {
        if (error)
            *error = QStringLiteral("not connected");
        return 0;
    }
    pa_sample_spec spec;
    spec.format = serverFormatOf(format.sampleType);
    spec.rate = uint32_t(format.sampleRate);
    spec.channels = uint8_t(format.channels);
    if (!format.isValid() || !pa_sample_spec_valid(&spec)) {
        if (error)
            *error = QStringLiteral("unsupported sample format");
        return 0;
    }

    pa_threaded_mainloop_lock(m_loop);
    auto entry = std::make_unique<Stream>();
    entry->owner = this;
    entry->id = ++m_lastStream;
    entry->format = format;
    entry->onData = std::move(onData);
    entry->stream = pa_stream_new(m_context, "Brennovale capture", &spec, nullptr);
    bool ok = entry->stream != nullptr;
    if (ok) {
        pa_stream_set_state_callback(entry->stream, &PulseConnection::streamStateChanged, entry.get());
        pa_stream_set_read_callback(entry->stream, &PulseConnection::streamReadable, entry.get());
        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
        // The size of one delivery in bytes: 480 frames of stereo float32, at 8 bytes a frame, ask
        // for 3840. The fields set to the maximum above leave the choice to the server or matter
        // only for playback.
        attr.fragsize = uint32_t(fragmentFrames) * uint32_t(format.bytesPerFrame());
        const QByteArray device = source.toUtf8();
        // An empty source name selects the server's default input. DONT_MOVE ties the stream to
        // its device, so losing the device ends the stream and reaches the stream-lost handler.
        // The two timing flags supply the latency that capturedAt() reads.
        ok = pa_stream_connect_record(entry->stream, device.isEmpty() ? nullptr : device.constData(), &attr,
                                      pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE
                                                        | PA_STREAM_INTERPOLATE_TIMING
                                                        | PA_STREAM_AUTO_TIMING_UPDATE))
            == 0;
        while (ok) {
            const pa_stream_state_t state = pa_stream_get_state(entry->stream);
            if (state == PA_STREAM_READY)
                break;
            // Both are checked because either the stream alone or the whole connection can fail
            // during the wait.
            if (!PA_STREAM_IS_GOOD(state) || !contextAlive(m_context))
                ok = false;
            else
                pa_threaded_mainloop_wait(m_loop);
        }
    }
    StreamId id = 0;
    if (!ok) {
        if (error)
            *error = lastError();
        if (entry->stream)
            releaseStream(entry->stream);
    } else {
        // Set under the lock, so streamStateChanged() cannot see the stream end between the ready
        // state and this line.
        entry->running = true;
        id = entry->id;
        m_streams.push_back(std::move(entry));
    }
    pa_threaded_mainloop_unlock(m_loop);
    return id;
}

// Waits for a running callback by taking the lock, so the data handler is not called again once
// this returns. An unknown id, such as that of a stream already released, does nothing.
void PulseConnection::release(StreamId stream)
{
    if (!m_loop || stream == 0)
        return;
    pa_threaded_mainloop_lock(m_loop);
    const auto found = std::find_if(m_streams.begin(), m_streams.end(),
                                    [stream](const std::unique_ptr<Stream>& entry) { return entry->id == stream; });
    if (found != m_streams.end()) {
        releaseStream((*found)->stream);
        m_streams.erase(found);
    }
    pa_threaded_mainloop_unlock(m_loop);
}

void PulseConnection::setFailureHandler(FailureHandler handler)
{
    // A stored failure is delivered at once, on the caller's thread and with the lock held. After
    // close() it is not, as m_closing stays set until the next open().
    withCallbacksHeld([&] {
        m_onFailure = std::move(handler);
        // A failure before the handler was there is not lost.
        if (m_failed && m_onFailure && !m_closing)
            m_onFailure(m_failureReason);
    });
}

void PulseConnection::setStreamLostHandler(StreamLostHandler handler)
{
    withCallbacksHeld([&] { m_onStreamLost = std::move(handler); });
}

void PulseConnection::setDeviceChangeHandler(std::function<void()> handler)
{
    withCallbacksHeld([&] { m_onDeviceChange = std::move(handler); });
}

// Holding the lock keeps a handler from being replaced while the loop's thread is calling it.
// Without a loop there is no such thread, and the job runs directly. Not to be used from inside a
// handler: the loop's own thread may not take this lock.
void PulseConnection::withCallbacksHeld(const std::function<void()>& job)
{
    if (!m_loop) {
        job();
        return;
    }
    pa_threaded_mainloop_lock(m_loop);
    job();
    pa_threaded_mainloop_unlock(m_loop);
}

void PulseConnection::close()
{
    if (!m_loop)
        return;
    pa_threaded_mainloop_lock(m_loop);
    // Silences the handlers before anything is torn down, so a deliberate end is not reported as a
    // failure or a lost stream.
    m_closing = true;
    for (auto& entry : m_streams)
        releaseStream(entry->stream);
    m_streams.clear();
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
    }
    pa_threaded_mainloop_unlock(m_loop);
    // Joins the thread: no callback runs after this.
    pa_threaded_mainloop_stop(m_loop);
    // The context uses the loop's API, so it is let go before the loop is freed. Clearing both
    // pointers afterwards makes a second close() return at once and the queries answer with
    // nothing.
    if (m_context)
        pa_context_unref(m_context);
    pa_threaded_mainloop_free(m_loop);
    m_context = nullptr;
    m_loop = nullptr;
}
