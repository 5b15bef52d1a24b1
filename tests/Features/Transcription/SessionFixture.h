/*
 * Runs a real meeting controller against fake speech clients and capture sources, so that tests
 * can play out a whole session. A test queues errors or sets holds, starts a meeting, speaks
 * through the fake clients and then reads the transcript, the database, the usage rows or the log.
 * The controller reaches the fakes through factories that record each object they make and use up
 * the queued errors in order. Errors and holds therefore have to be set before the object they are
 * meant for is made. Most waits spin until a condition holds, as results arrive asynchronously.
 */
#pragma once

#include "Core/Utilities/DiagnosticsLog.h"
#include "support/AsyncTest.h"
#include "Features/Transcription/MeetingSessionController.h"
#include "Persistence/Repositories/MeetingRepository.h"
#include "Persistence/Repositories/UsageMeter.h"
#include "support/DatabaseFixture.h"
#include "support/FakeCaptureSource.h"
#include "support/FakeSpeechProvider.h"
#include "support/Gate.h"
#include "support/SampleRows.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;
using State = MeetingSessionController::State;
using MicrophoneStatus = MeetingSessionController::MicrophoneStatus;
using MicrophoneOptions = MeetingSessionController::MicrophoneOptions;

// A key read the test answers when it likes, as a keyring that hangs would.
class HeldKey {
public:
    // Blocks the calling thread until an answer is there, so it must not run on the thread that is
    // to give the answer.
    std::optional<QString> read()
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        // Bounded: a test that fails before answering must not leave the read (and
        // the fixture's wait for the thread pool) hanging.
        const bool answered = m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return !m_answers.empty(); });
        --m_waiting;
        if (!answered)
            return std::nullopt;
        // An answer may itself be empty, meaning there is no key. The caller cannot tell that from
        // a read that ran out of time.
        std::optional<QString> answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    void answer(std::optional<QString> key)
    {
        std::lock_guard lock(m_mutex);
        // Each answer serves one read, in the order given. All waiting reads are woken, but those
        // that find the queue empty go on waiting.
        m_answers.push_back(std::move(key));
        m_changed.notify_all();
    }
    int waiting() const
    {
        std::lock_guard lock(m_mutex);
        // Lets a test wait until a read is really blocked before it goes on.
        return m_waiting;
    }

private:
    // Mutable because waiting() is const and has to lock as well.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::optional<QString>> m_answers;
    int m_waiting = 0;
};

// A controller over a real database file, a real diagnostics log and a usage
// meter of its own, with fake speech clients and capture sources that record
// what was done to them. Reconnection waits are shortened to 20 ms.
class SessionFixture : public DatabaseFixture {
public:
    void SetUp() override
    {
        // Has to come first: the database and the folder used below belong to the base fixture.
        DatabaseFixture::SetUp();
        project.id = SampleRows::project(*db, QStringLiteral("Atlas"));
        project.name = QStringLiteral("Atlas");
        log = std::make_unique<DiagnosticsLog>(folder.filePath(QStringLiteral("Logs")));
        usage.attach(db);
        configuration.language = MeetingLanguage::english;
        configuration.model = QStringLiteral("nova-3");
        // Must stay on: clientsOf() recognises the remote lane by it.
        configuration.diarize = true;
        // Two terms, which the tests find again as "keyterms=2" in the diagnostics.
        configuration.keyterms = QStringList{QStringLiteral("Atlas"), QStringLiteral("Kafka")};
    }

    void TearDown() override
    {
        // The holds are lifted before the gates are opened, or an object made in between would get
        // a new closed gate and block the stop.
        holdConnects = false;
        holdCaptureStarts = false;
        holdKey = false;
        for (Gate& gate : gates)
            gate.open();
        // Answered in advance for up to two reads that still wait. Unused answers do no harm, as
        // the fixture ends here.
        heldKey.answer(QStringLiteral("key"));
        heldKey.answer(QStringLiteral("key"));
        if (controller && controller->state().isActive()) {
            controller->stop();
            spinUntil([&] { return !controller->state().isActive(); });
        }
        // Lets events that are already queued run while the controller still exists.
        spinFor(20ms);
        controller.reset();
        // A key read a stopped start left behind still calls into this fixture.
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(90000)) << "a key read still runs";
        // Pending writes have to be finished before the base fixture takes the database down.
        db->drain();
        DatabaseFixture::TearDown();
    }

    MeetingSessionController::Services services()
    {
        // The callbacks below hold a plain pointer to the fixture, so the controller must be gone
        // before the fixture is. TearDown() sees to that.
        MeetingSessionController::Services s;
        s.makeProvider = [this](const QString& key) -> MeetingSessionController::Provider {
            keys.append(key);
            auto client = std::make_shared<FakeSpeechProvider>();
            // One entry is used for each client made, whichever lane it is for. A null entry
            // stands for a connection that succeeds, which lets a test aim an error at a later
            // client.
            if (!connectErrors.empty()) {
                client->connectError = connectErrors.front();
                connectErrors.pop_front();
            }
            // Each client gets a gate of its own, so a test can let connections through one by
            // one.
            if (holdConnects)
                client->connectGate = gate().future();
            clients.push_back(client);
            return client;
        };
        s.makeCapture = [this]() -> std::shared_ptr<AudioCaptureSource> {
            auto source = std::make_shared<FakeCaptureSource>();
            if (!captureErrors.empty()) {
                source->startError = captureErrors.front();
                captureErrors.pop_front();
            }
            // Holds the meeting's own source only; the microphone's factory below has no such
            // gate.
            if (holdCaptureStarts)
                source->startGate = gate().future();
            captures.push_back(source);
            return source;
        };
        s.makeMicrophone = [this](const MicrophoneOptions& options) -> std::shared_ptr<AudioCaptureSource> {
            microphoneOptionsSeen.push_back(options);
            auto source = std::make_shared<FakeCaptureSource>();
            if (!microphoneErrors.empty()) {
                source->startError = microphoneErrors.front();
                microphoneErrors.pop_front();
            }
            microphones.push_back(source);
            return source;
        };
        s.readAPIKey = [this]() -> std::optional<QString> {
            if (holdKey)
                return heldKey.read();
            return apiKey;
        };
        s.reconnectDelay = [this](int attempt) {
            // The attempt number is recorded under the lock, and tests take the same lock to read
            // the list.
            std::lock_guard lock(delayMutex);
            delaysAsked.push_back(attempt);
            // In seconds, so 20 ms.
            return 0.02;
        };
        s.beginActivity = nullptr;
        s.usage = &usage;
        // Taken over when the controller is made, so a test that wants another period has to set
        // it before makeController().
        s.statisticsPeriod = statisticsPeriod;
        s.echoReleasePeriod = 50ms;
        return s;
    }

    void makeController(bool withRepository = true)
    {
        // Left empty, the controller runs without a place to store meetings.
        std::optional<MeetingRepository> repository;
        if (withRepository)
            repository = MeetingRepository{db};
        controller = std::make_unique<MeetingSessionController>(repository, *log, services());
        controller->onMeetingFinished = [this](const QString& meetingID, const QString& projectID) {
            finished.emplace_back(meetingID, projectID);
        };
        // Connected after the controller is constructed, so states begins with the first change
        // and not with the initial state.
        QObject::connect(controller.get(), &MeetingSessionController::stateChanged,
                         [this](const State& state) { states.push_back(state); });
    }

    Gate& gate()
    {
        // A deque keeps references to its elements valid when it grows at the end, so a gate
        // handed out earlier can still be opened. A vector could move it.
        gates.emplace_back();
        return gates.back();
    }

    // Starts a meeting and waits until it runs (and its microphone has settled).
    void startMeeting(std::optional<MicrophoneOptions> microphone = std::nullopt, bool withProject = true)
    {
        // A test that needs the controller earlier may have made it already, and a second meeting
        // runs on the same one.
        if (!controller)
            makeController();
        controller->start(withProject ? std::optional(project) : std::nullopt, configuration, microphone);
        // A failed assertion leaves just this helper and not the test that called it. A microphone
        // that failed or is off counts as settled too, so tests have to check its status
        // themselves.
        ASSERT_TRUE(spinUntil([&] {
            return controller->state() == State::running()
                && controller->microphoneStatus().kind != MicrophoneStatus::Kind::starting;
        })) << "state " << int(controller->state().kind) << " " << controller->state().message.toStdString();
    }

    void stopMeeting()
    {
        controller->stop();
        // Waits for idle, so a session that has already failed is not to be stopped with this.
        ASSERT_TRUE(spinUntil([&] { return controller->state() == State::idle(); }));
    }

    // The clients of one lane, in the order they were made (the microphone lane's
    // connections are made without speaker separation).
    std::vector<std::shared_ptr<FakeSpeechProvider>> clientsOf(AudioChannel channel) const
    {
        std::vector<std::shared_ptr<FakeSpeechProvider>> result;
        for (const auto& client : clients) {
            // A client is made without a configuration, so it can be put in a lane only once
            // connect has been called. Speaker separation on means remote, off means the
            // microphone.
            if (client->connectCalls > 0 && client->configuration().diarize == (channel == AudioChannel::remote))
                result.push_back(client);
        }
        return result;
    }
    // The lane must have a connected client, as back() on an empty list is undefined. The
    // reference outlives the temporary list because clients owns the object too.
    FakeSpeechProvider& remoteClient() { return *clientsOf(AudioChannel::remote).back(); }
    FakeSpeechProvider& microphoneClient() { return *clientsOf(AudioChannel::me).back(); }

    // Times are in seconds. By default the event is a final of speaker 0 that does not end the
    // utterance.
    static TranscriptionEvent speech(const QString& text, double start, double end, bool isFinal = true,
                                     std::optional<int> speaker = 0, bool endOfUtterance = false)
    {
        TranscriptionEvent event;
        event.text = text;
        event.startTime = start;
        event.endTime = end;
        event.isFinal = isFinal;
        event.speaker = speaker;
        event.confidence = 0.9;
        event.isEndOfUtterance = endOfUtterance;
        return event;
    }

    // Waits until the published transcript holds `count` lines.
    bool waitForLines(std::size_t count)
    {
        // More lines than asked for also satisfy the wait, so a test that needs the exact number
        // checks it afterwards.
        return spinUntil([&] { return controller->transcript().lines().size() >= count; });
    }

    // The messages of the diagnostics log, without their time stamps.
    QStringList diagnostics()
    {
        // Lines still waiting to be written have to reach the file before it is read.
        log->drain();
        QFile file(*log->url());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList messages;
        for (const QByteArray& line : file.readAll().split('\n')) {
            // The split leaves an empty piece after the last line break.
            if (line.isEmpty())
                continue;
            const qsizetype blank = line.indexOf(' ');
            // Cuts off the part up to and including the first blank. In a line without one,
            // indexOf() gives -1 and the line is kept whole.
            messages.append(QString::fromUtf8(line.mid(blank + 1)));
        }
        return messages;
    }
    QStringList diagnosticsStartingWith(const QString& prefix)
    {
        QStringList result;
        for (const QString& message : diagnostics()) {
            if (message.startsWith(prefix))
                result.append(message);
        }
        return result;
    }

    std::vector<TranscriptSegment> storedSegments(const QString& meetingID)
    {
        // The writes still queued are finished first, so that the query sees them. The same holds
        // for the other queries below.
        db->drain();
        return await(MeetingRepository{db}.segments(meetingID));
    }
    QStringList storedTexts(const QString& meetingID)
    {
        QStringList texts;
        for (const TranscriptSegment& segment : storedSegments(meetingID))
            texts.append(segment.text);
        return texts;
    }
    std::optional<Meeting> storedMeeting(const QString& meetingID)
    {
        db->drain();
        return await(MeetingRepository{db}.find(meetingID));
    }
    std::vector<UsageMeter::Row> usageRows()
    {
        db->drain();
        return await(usage.summary());
    }

    bool anyCaptureRunning() const
    {
        // Looks at replaced sources as well, so one left running by mistake after a pause or a
        // failure is noticed.
        for (const auto& source : captures) {
            if (source->isRunning())
                return true;
        }
        for (const auto& source : microphones) {
            if (source->isRunning())
                return true;
        }
        return false;
    }

    // Delivers `chunks` 100 ms chunks of quiet audio to a running source.
    static void deliverChunks(FakeCaptureSource& source, int chunks)
    {
        for (int i = 0; i < chunks; ++i)
            source.deliver(QByteArray(3200, '\0'));
    }
    // Delivers `milliseconds` of quiet audio at once, in 10 ms buffers as the audio
    // server hands them on: audio whose first sample was captured 10 ms ago.
    static void deliverAudio(FakeCaptureSource& source, int milliseconds)
    {
        // Whole buffers only: 990 gives 99 of them, and a remainder below 10 ms would be dropped.
        for (int i = 0; i < milliseconds / 10; ++i)
            source.deliver(QByteArray(320, '\0'));
    }

    Project project;
    SpeechConfiguration configuration;
    std::unique_ptr<DiagnosticsLog> log;
    UsageMeter usage;
    // Declared after the log and the usage meter that it uses, so it is destroyed before them even
    // without the reset in TearDown().
    std::unique_ptr<MeetingSessionController> controller;

    // Without a value, the controller is told that there is no key.
    std::optional<QString> apiKey = QStringLiteral("key");
    bool holdKey = false;
    HeldKey heldKey;
    bool holdConnects = false;
    bool holdCaptureStarts = false;
    std::chrono::milliseconds statisticsPeriod{30000};
    // Each of these three queues gives its first entry to the next object made. An empty queue
    // means no error.
    std::deque<std::exception_ptr> connectErrors;
    std::deque<std::exception_ptr> captureErrors;
    std::deque<std::exception_ptr> microphoneErrors;
    std::deque<Gate> gates;

    QStringList keys;
    // Shared ownership keeps replaced clients and sources alive, so a test can still look at or
    // act on an old one after the lane has moved on.
    std::vector<std::shared_ptr<FakeSpeechProvider>> clients;
    std::vector<std::shared_ptr<FakeCaptureSource>> captures;
    std::vector<std::shared_ptr<FakeCaptureSource>> microphones;
    std::vector<MicrophoneOptions> microphoneOptionsSeen;
    // Guards delaysAsked alone.
    std::mutex delayMutex;
    std::vector<int> delaysAsked;
    std::vector<std::pair<QString, QString>> finished;
    // Each state the controller announced, in order. A test may clear the list to look at a later
    // part only.
    std::vector<State> states;
};
