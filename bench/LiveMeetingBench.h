#pragma once

// A live meeting for benchmarks: the controller with the real speech client
// connected to the fake speech service on 127.0.0.1, a capture source the
// benchmark feeds with audio, a migrated database file in a temporary folder, and
// (on request) the caption panel's content bound to the meeting, shown.
#include "Core/Configuration/AppPreferences.h"
#include "Core/Utilities/DiagnosticsLog.h"
#include "Features/Transcription/MeetingSessionController.h"
#include "Persistence/Database/Database.h"
#include "Persistence/Migrations/Migrations.h"
#include "Persistence/Repositories/MeetingRepository.h"
#include "Transcription/Deepgram/DeepgramProvider.h"
#include "UI/Windows/CaptionEnvironment.h"
#include "UI/Windows/FloatingCaptionView.h"
#include "support/FakeSpeechServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <mutex>

// Meeting audio that the benchmark hands in, as the capture thread would after
// conversion (16 kHz mono 16-bit); nothing is delivered until it does.
class FedCapture : public AudioCaptureSource {
public:
    QCoro::Task<void> start(AudioHandler onAudio, StopHandler) override
    {
        std::lock_guard lock(m_mutex);
        m_onAudio = std::move(onAudio);
        co_return;
    }
    QCoro::Task<void> stop() override
    {
        std::lock_guard lock(m_mutex);
        m_onAudio = nullptr;
        co_return;
    }
    void feed(const QByteArray& pcm)
    {
        AudioHandler onAudio;
        {
            std::lock_guard lock(m_mutex);
            onAudio = m_onAudio;
        }
        if (onAudio)
            onAudio(pcm);
    }

private:
    std::mutex m_mutex;
    AudioHandler m_onAudio;
};

inline bool spinUntil(const std::function<bool()>& done, int milliseconds = 10000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Runs a coroutine to its end on the event loop.
template <typename T>
void runToEnd(QCoro::Task<T> task)
{
    bool done = false;
    auto wrapper = [&](QCoro::Task<T> inner) -> QCoro::Task<> {
        co_await std::move(inner);
        done = true;
    };
    auto running = wrapper(std::move(task));
    spinUntil([&] { return done; }, 60000);
}

class LiveMeeting {
public:
    LiveMeeting()
        : log(folder.filePath(QStringLiteral("Logs")))
    {
        db = std::make_shared<Database>(folder.filePath(QStringLiteral("brennovale.sqlite")));
        runToEnd(db->migrate(Migrations::all()));
        const QString now = QStringLiteral("2026-03-14T09:00:00.000");
        runToEnd(db->execute(QStringLiteral("INSERT INTO projects (id, name, created_at, updated_at) VALUES (?, ?, ?, ?)"),
                             {project.id, QStringLiteral("Bench"), now, now}));

        MeetingSessionController::Services services;
        const QUrl address = server.baseAddress();
        services.makeProvider = [address](const QString& key) -> MeetingSessionController::Provider {
            return std::make_shared<DeepgramProvider>(key, address);
        };
        services.makeCapture = [this] {
            capture = std::make_shared<FedCapture>(); // the newest source is the one recording
            return capture;
        };
        services.readAPIKey = [] { return std::optional<QString>(QStringLiteral("bench-key")); };
        services.beginActivity = nullptr;
        services.usage = &usage;
        controller = std::make_unique<MeetingSessionController>(MeetingRepository{db}, log, services);
    }

    ~LiveMeeting()
    {
        captions.reset();
        if (controller->state().isActive()) {
            controller->stop();
            spinUntil([&] { return !controller->state().isActive(); });
        }
        controller.reset();
        db->drain();
    }

    bool start()
    {
        SpeechConfiguration configuration;
        configuration.model = QStringLiteral("nova-3");
        configuration.diarize = true;
        controller->start(project, configuration);
        return spinUntil([&] { return controller->state() == MeetingSessionController::State::running(); });
    }

    bool stop()
    {
        controller->stop();
        return spinUntil([&] { return controller->state() == MeetingSessionController::State::idle(); }, 60000);
    }

    // The caption panel's content bound to the meeting, as the panel shows it
    // (needs a QApplication).
    FloatingCaptionView& showCaptions()
    {
        if (!captions) {
            preferences = std::make_unique<AppPreferences>(std::make_unique<QSettings>(
                folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat));
            captions = std::make_unique<FloatingCaptionView>();
            CaptionEnvironment environment;
            environment.session = controller.get();
            environment.preferences = preferences.get();
            captions->bind(std::move(environment));
            captions->resize(420, 320);
            captions->show();
            QCoreApplication::processEvents();
        }
        return *captions;
    }

    // One chunk of speech-like audio: 0.1 s (3,200 bytes) of a 440 Hz tone.
    static QByteArray audioChunk()
    {
        QByteArray pcm(3200, Qt::Uninitialized);
        auto* samples = reinterpret_cast<qint16*>(pcm.data());
        for (int i = 0; i < 1600; ++i)
            samples[i] = qint16(8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / 16000.0));
        return pcm;
    }

    QTemporaryDir folder;
    FakeSpeechServer server;
    DiagnosticsLog log;
    UsageMeter usage;
    std::shared_ptr<Database> db;
    Project project = [] {
        Project p;
        p.id = QStringLiteral("0F0E0D0C-0B0A-0908-0706-050403020100");
        p.name = QStringLiteral("Bench");
        return p;
    }();
    std::unique_ptr<MeetingSessionController> controller;
    std::shared_ptr<FedCapture> capture;
    std::unique_ptr<AppPreferences> preferences;
    std::unique_ptr<FloatingCaptionView> captions;
};
