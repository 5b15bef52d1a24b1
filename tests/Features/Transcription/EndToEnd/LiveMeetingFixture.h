#pragma once

// A meeting through the real parts: a private PulseAudio server with an output
// "meet" (the default) and a microphone, the real capture sources and speech
// client, and the fake speech service on 127.0.0.1 (each test gives it a
// responder), over a real database file.
#include "../SessionFixture.h"
#include "Core/Models/AudioChannel.h"
#include "Transcription/Deepgram/DeepgramProvider.h"
#include "support/FakeSpeechServer.h"
#include "support/PulseTestServer.h"

class LiveMeetingFixture : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        START_PULSE_OR_SKIP(pulse, PulseTestServer::output(QStringLiteral("meet"), QStringLiteral("Meeting"))
                                       + PulseTestServer::microphone(QStringLiteral("microphone"),
                                                                     QStringLiteral("Microphone")));
        pulse.pactl({QStringLiteral("set-default-sink"), QStringLiteral("meet")});
        pulse.pactl({QStringLiteral("set-default-source"), QStringLiteral("microphone")});
        project.id = SampleRows::project(*db, QStringLiteral("Atlas"));
        log = std::make_unique<DiagnosticsLog>(folder.filePath(QStringLiteral("Logs")));
        usage.attach(db);
    }

    // `reconnectDelay`: seconds before every reconnection attempt.
    void makeController(double reconnectDelay)
    {
        MeetingSessionController::Services services;
        const QUrl address = server.baseAddress();
        services.makeProvider = [address, wrap = wrapProvider](const QString& key) -> MeetingSessionController::Provider {
            DeepgramProvider::Timing timing;
            timing.closeGrace = std::chrono::milliseconds(300);
            auto client = std::make_shared<DeepgramProvider>(key, address, timing);
            return wrap ? wrap(client) : client;
        };
        if (wrapCapture) {
            services.makeCapture = [wrap = wrapCapture] {
                return wrap(MeetingSessionController::defaultCapture());
            };
        }
        services.readAPIKey = [] { return std::optional<QString>(QStringLiteral("test-key")); };
        services.reconnectDelay = [reconnectDelay](int) { return reconnectDelay; };
        services.beginActivity = nullptr;
        services.usage = &usage;
        controller = std::make_unique<MeetingSessionController>(MeetingRepository{db}, *log, services);
        controller->onMeetingFinished = [this](const QString& meetingID, const QString&) { finishedIDs.append(meetingID); };
    }

    void TearDown() override
    {
        if (controller && controller->state().isActive()) {
            controller->stop();
            spinUntil([&] { return !controller->state().isActive(); });
        }
        controller.reset();
        db->drain();
    }

    // Connection indexes of one lane, in order (the microphone's are made without
    // speaker separation).
    QList<int> connectionsOf(AudioChannel channel) const
    {
        QList<int> result;
        for (int i = 0; i < server.connectionCount(); ++i) {
            const bool remote = server.connectionRequest(i).value(QStringLiteral("diarize")) == QLatin1String("true");
            if (remote == (channel == AudioChannel::remote))
                result.append(i);
        }
        return result;
    }

    // The diagnostics log as one text.
    QString diagnosticsText()
    {
        log->drain();
        QFile file(*log->url());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll());
    }

    // Set before makeController: puts a client of the test's around each real one.
    std::function<MeetingSessionController::Provider(MeetingSessionController::Provider)> wrapProvider;
    // Set before makeController: puts a source of the test's around each real
    // capture of the system's audio.
    std::function<std::shared_ptr<AudioCaptureSource>(std::shared_ptr<AudioCaptureSource>)> wrapCapture;

    PulseTestServer pulse;
    FakeSpeechServer server;
    Project project;
    std::unique_ptr<DiagnosticsLog> log;
    UsageMeter usage;
    std::unique_ptr<MeetingSessionController> controller;
    QStringList finishedIDs;
};
