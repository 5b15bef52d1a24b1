/*
 * Lets a settings page run in a test without the application around it. The environment takes the
 * page's requests, counts or records them, and passes them on to the hot-key center or the
 * coroutines a test has plugged in. The fixture keeps the preferences in an INI file of a
 * temporary folder and builds the environment over them, so SetUp() has to run before a derived
 * fixture plugs in its parts.
 */
#pragma once

#include "Core/Configuration/AppPreferences.h"
#include "Core/Utilities/HotKeyCenter.h"
#include "Core/Utilities/ShortcutRegistration.h"
#include "Features/Settings/SettingsEnvironment.h"
#include "support/AsyncTest.h"
#include "support/QtPrinters.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

// The application's side of the settings, made of real parts where a test gives
// them (a hot-key center, operations) and counting every call.
class TestEnvironment : public SettingsEnvironment {
public:
    explicit TestEnvironment(AppPreferences& preferences)
        : m_preferences(preferences)
    {
    }

    void releaseShortcuts() override
    {
        ++releases;
        // Without a hot-key center the call is still counted, so a test can check that shortcuts
        // were released without registering real ones.
        if (hotKeys)
            hotKeys->unregisterAll();
    }
    void registerShortcuts() override
    {
        ++registrations;
        if (!hotKeys)
            return;
        // Registers the shortcuts as the preferences hold them now and keeps those that could not
        // be had. A shortcut that fires is added to `performed`.
        m_unavailable = ShortcutRegistration::registerActions(*hotKeys, m_preferences.shortcuts(),
                                                              [this](ShortcutAction action) { performed.push_back(action); });
        emit unavailableShortcutsChanged();
    }
    std::set<ShortcutAction> unavailableShortcuts() const override { return m_unavailable; }
    void setUnavailable(std::set<ShortcutAction> actions)
    {
        m_unavailable = std::move(actions);
        emit unavailableShortcutsChanged();
    }

    void playAlert(const QString& soundName) override { played.push_back(soundName); }

    QCoro::Task<> applyRetention() override
    {
        // Counted before the hook runs, so the number rises even when no hook is set or the hook
        // is still running.
        ++retentionRuns;
        if (retention)
            co_await retention();
    }
    QCoro::Task<> eraseAllData() override
    {
        ++erases;
        if (eraser)
            co_await eraser();
    }
    bool meetingActive() const override { return m_meetingActive; }
    void setMeetingActive(bool active)
    {
        // The value is stored before the signal, so a listener that asks meetingActive() gets the
        // new answer.
        m_meetingActive = active;
        emit meetingActiveChanged(active);
    }
    std::optional<QString> databaseFile() const override { return database; }
    KnowledgeStore* knowledge() const override { return knowledgeStore; }

    HotKeyCenter* hotKeys = nullptr;
    std::vector<ShortcutAction> performed;
    int releases = 0;
    int registrations = 0;
    std::vector<QString> played;
    int retentionRuns = 0;
    std::function<QCoro::Task<>()> retention;
    int erases = 0;
    std::function<QCoro::Task<>()> eraser;
    std::optional<QString> database;
    KnowledgeStore* knowledgeStore = nullptr;

private:
    AppPreferences& m_preferences;
    std::set<ShortcutAction> m_unavailable;
    bool m_meetingActive = false;
};

// Preferences over an INI file of a fresh folder, and an environment over them.
class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a folder the INI file would have nowhere to go, so the rest is not set up.
        ASSERT_TRUE(folder.isValid());
        preferences = std::make_unique<AppPreferences>(std::make_unique<QSettings>(iniPath(), QSettings::IniFormat));
        environment = std::make_unique<TestEnvironment>(*preferences);
    }

    QString iniPath() const { return folder.filePath(QStringLiteral("Brennovale.ini")); }
    // The file as the next start reads it.
    QVariant stored(const QString& key)
    {
        // QSettings writes its changes with a delay; sync() puts them in the file before a second
        // QSettings reads it.
        preferences->settings().sync();
        return QSettings(iniPath(), QSettings::IniFormat).value(key);
    }

    template <typename T>
    T* child(QWidget& parent, const QString& name)
    {
        // Records a failure with the name when the child is missing but still returns null, so a
        // caller that goes on to use it should assert first.
        T* found = parent.findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    // The order of these members matters, as they are destroyed in reverse: the environment before
    // the preferences it refers to, and last the folder, which deletes its files.
    QTemporaryDir folder;
    std::unique_ptr<AppPreferences> preferences;
    std::unique_ptr<TestEnvironment> environment;
};
