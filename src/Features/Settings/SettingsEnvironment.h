#pragma once

#include "Core/Configuration/ShortcutAction.h"
#include "Intelligence/Providers/OpenAIProvider.h"
#include "Persistence/Keychain/KeychainStore.h"
#include "Persistence/Repositories/AIInteractionRepository.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>
#include <set>

class KnowledgeStore;

// What the settings pages need of the application beyond the preferences: the
// app-wide operations and published values of the composition root. The
// application implements it over its own objects; tests implement it over real
// services of their own.
class SettingsEnvironment : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Releases every global hot key (while a shortcut is being recorded).
    virtual void releaseShortcuts() = 0;
    // Releases every global hot key and registers the six actions again from the
    // preferences; updates unavailableShortcuts.
    virtual void registerShortcuts() = 0;
    // The actions whose hot key failed to register at the last registration.
    virtual std::set<ShortcutAction> unavailableShortcuts() const = 0;

    // Plays a reminder sound by its sound-theme name, as a reminder would.
    virtual void playAlert(const QString& soundName) = 0;

    // Runs both retention rules with the current preferences; reports nothing.
    virtual QCoro::Task<> applyRetention() = 0;
    // Erases every stored project, meeting, document, AI history and usage record;
    // reports failures through the application's own error banner, not here. Does
    // nothing while a meeting is active.
    virtual QCoro::Task<> eraseAllData() = 0;
    // Whether a meeting is starting, live, paused, reconnecting or stopping.
    virtual bool meetingActive() const = 0;

    // The database file, when its location can be had.
    virtual std::optional<QString> databaseFile() const = 0;

    // The AI history the AI page counts and clears; none without one.
    virtual std::optional<AIInteractionRepository> aiHistory() const { return std::nullopt; }
    // Where the AI page's key check asks for the chat models (tests: a local fake).
    virtual QUrl openAIAddress() const { return OpenAIProvider::defaultBaseAddress(); }
    // The knowledge store whose stored embeddings the Knowledge page counts and
    // clears; none without one.
    virtual KnowledgeStore* knowledge() const { return nullptr; }

signals:
    void unavailableShortcutsChanged();
    void meetingActiveChanged(bool active);
    // An API key was saved or removed in the settings; holders of a key in memory
    // drop it so that their next use reads the keyring again.
    void apiKeyChanged(KeychainStore::Service service);
    // The AI page began a check of the OpenAI key: the assistant drops the key it
    // holds, so its next request reads the keyring again (even if the check fails).
    void openAIKeyCheckStarted();
};
