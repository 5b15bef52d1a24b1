#pragma once

#include "App/AppEnvironment.h"
#include "Persistence/Migrations/Migrations.h"
#include "Transcription/Deepgram/DeepgramProvider.h"
#include "support/AsyncTest.h"
#include "support/FakeCaptureSource.h"
#include "support/FakeSpeechServer.h"
#include "support/SampleRows.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using State = MeetingSessionController::State;
using MicrophoneOptions = MeetingSessionController::MicrophoneOptions;

// The composition root over files of a fresh temporary folder (database,
// preferences, diagnostics log). Meetings stream to a fake speech service on
// 127.0.0.1 through the real speech client; capture sources are driven by hand.
class AppFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    void TearDown() override
    {
        releaseKey();
        if (env && env->session().state().isActive()) {
            env->session().stop();
            spinUntil([&] { return !env->session().state().isActive(); });
        }
        env.reset();
    }

    QString databasePath() const { return folder.filePath(QStringLiteral("brennovale.sqlite")); }
    QString settingsPath() const { return folder.filePath(QStringLiteral("preferences.ini")); }
    QString logPath() const { return folder.filePath(QStringLiteral("Logs/diagnostics.log")); }

    // Writes rows into the database file before the root opens it.
    void prepareDatabase(const std::function<void(Database&)>& fill)
    {
        Database db(databasePath());
        await(db.migrate(Migrations::all()));
        fill(db);
        db.drain();
    }

    // Sets a preference before the root reads the file.
    void prepareSetting(const QString& key, const QVariant& value)
    {
        QSettings settings(settingsPath(), QSettings::IniFormat);
        settings.setValue(key, value);
    }

    AppEnvironment::Setup setup()
    {
        AppEnvironment::Setup s;
        s.settings = std::make_unique<QSettings>(settingsPath(), QSettings::IniFormat);
        s.databaseLocation = [path = databasePath()] { return path; };
        s.logFolder = folder.filePath(QStringLiteral("Logs"));
        s.beep = [this] { ++beeps; };
        s.playAlert = [this](const QString& name) { alerts.push_back(name); };
        s.settingsWindowStore = [path = folder.filePath(QStringLiteral("standard.ini"))] {
            return std::make_unique<QSettings>(path, QSettings::IniFormat);
        };
        DeepgramProvider::Timing timing;
        timing.closeGrace = 50ms;
        s.session.makeProvider = [address = server.baseAddress(), timing](const QString& key) {
            return std::make_shared<DeepgramProvider>(key, address, timing);
        };
        s.session.makeCapture = [this]() -> std::shared_ptr<AudioCaptureSource> {
            captures.push_back(std::make_shared<FakeCaptureSource>());
            return captures.back();
        };
        s.session.makeMicrophone = [this](const MicrophoneOptions& options) -> std::shared_ptr<AudioCaptureSource> {
            microphoneOptions.push_back(options);
            microphones.push_back(std::make_shared<FakeCaptureSource>());
            return microphones.back();
        };
        s.session.readAPIKey = [key = sessionKey, gate = keyReleased]() -> std::optional<QString> {
            if (key->hold)
                gate.wait_for(60s); // bounded: a failed test may never release it
            return key->value;
        };
        s.session.reconnectDelay = [](int) { return 0.02; };
        // No OpenAI key: the knowledge worker runs after launches and finished
        // meetings, and must never read the session's keyring or reach the vendor.
        // Tests of the keyring path ask for KnowledgeStore::defaultKeyReader.
        s.readOpenAIKey = [] { return std::optional<QString>(); };
        s.session.beginActivity = nullptr;
        return s;
    }

    // Builds the root and waits for its launch sequence to end.
    void makeRoot(AppEnvironment::Setup s)
    {
        env = std::make_unique<AppEnvironment>(std::move(s));
        ASSERT_TRUE(spinUntil([&] { return env->isLaunched(); }));
    }
    void makeRoot() { makeRoot(setup()); }

    void waitForState(const State& state)
    {
        ASSERT_TRUE(spinUntil([&] { return env->session().state() == state; }))
            << "state " << int(env->session().state().kind) << " " << env->session().state().message.toStdString();
    }

    std::vector<SQLRow> rows(const QString& sql, SQLValues bindings = {})
    {
        return await(env->database()->query(sql, std::move(bindings)));
    }
    qint64 count(const QString& table)
    {
        return rows(QStringLiteral("SELECT COUNT(*) AS n FROM ") + table).front().integer(QStringLiteral("n")).value_or(-1);
    }

    QStringList logLines()
    {
        env->diagnostics().drain();
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        for (QString& line : lines)
            line = line.section(u' ', 1); // without the time stamp
        return lines;
    }

    void releaseKey()
    {
        if (keyReleased.wait_for(0s) != std::future_status::ready)
            keyGate.set_value();
    }

    QStringList projectNames() const
    {
        QStringList names;
        for (const Project& project : env->projects().projects())
            names.append(project.name);
        return names;
    }

    QTemporaryDir folder;
    FakeSpeechServer server;
    std::vector<std::shared_ptr<FakeCaptureSource>> captures;
    std::vector<std::shared_ptr<FakeCaptureSource>> microphones;
    std::vector<MicrophoneOptions> microphoneOptions;
    // What the session's key reader reads. The reader runs on the thread pool and
    // may still run after the test has ended, so it holds this, never the fixture.
    struct Key {
        std::optional<QString> value = QStringLiteral("test-key");
        std::atomic<bool> hold = false; // key reads wait until releaseKey() or the end of the test
    };
    const std::shared_ptr<Key> sessionKey = std::make_shared<Key>();
    std::optional<QString>& apiKey = sessionKey->value;
    std::atomic<bool>& holdKey = sessionKey->hold;
    std::promise<void> keyGate;
    std::shared_future<void> keyReleased = keyGate.get_future().share();
    int beeps = 0;
    std::vector<QString> alerts;
    std::unique_ptr<AppEnvironment> env;
};
