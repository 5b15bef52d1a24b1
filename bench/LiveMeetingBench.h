#pragma once

// A live meeting for benchmarks: the controller with the real speech client
// connected to the fake speech service on 127.0.0.1, a capture source that stays
// quiet, and a migrated database file in a temporary folder.
#include "Core/Utilities/DiagnosticsLog.h"
#include "Features/Transcription/MeetingSessionController.h"
#include "Persistence/Database/Database.h"
#include "Persistence/Migrations/Migrations.h"
#include "Persistence/Repositories/MeetingRepository.h"
#include "Transcription/Deepgram/DeepgramProvider.h"
#include "support/FakeSpeechServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <memory>

class QuietCapture : public AudioCaptureSource {
public:
    QCoro::Task<void> start(AudioHandler, StopHandler) override { co_return; }
    QCoro::Task<void> stop() override { co_return; }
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
        services.makeCapture = [] { return std::make_shared<QuietCapture>(); };
        services.readAPIKey = [] { return std::optional<QString>(QStringLiteral("bench-key")); };
        services.beginActivity = nullptr;
        services.usage = &usage;
        controller = std::make_unique<MeetingSessionController>(MeetingRepository{db}, log, services);
    }

    ~LiveMeeting()
    {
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
};
