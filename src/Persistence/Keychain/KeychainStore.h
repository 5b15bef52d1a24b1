#pragma once

#include "Core/Utilities/DescribedError.h"
#include "Core/Utilities/RawEnum.h"

#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <utility>

// The two API keys, kept only in the desktop keyring (Secret Service over D-Bus,
// through libsecret), one item per service and account. Never written anywhere
// else: without a keyring, saving fails and says so.
//
// Every operation blocks on D-Bus, so call them off the GUI thread. Reads go
// through a process-wide cache; save and remove drop the cached entry so the
// next read sees the change.
class KeychainStore {
public:
    KeychainStore() = delete;

    // The raw value is the item's "service" attribute.
    enum class Service { deepgram, openAI };

    // The error of `save` and `remove`: the keyring's status and, when the
    // library gave one, its own message.
    class KeychainError : public DescribedError {
    public:
        static constexpr qint32 itemNotFound = -25300;
        // No Secret Service answered, or it has no keyring to store into.
        static constexpr qint32 notAvailable = -25291;
        // The value cannot be a key (it holds a control character); nothing was stored.
        static constexpr qint32 invalidKey = -50;

        explicit KeychainError(qint32 status, const QString& message = {});
        qint32 status() const { return m_status; }

    private:
        qint32 m_status;
    };

    // The key, trimmed of whitespace and line breaks; nothing when there is no
    // item, the keyring fails, the bytes are not UTF-8 or the key is blank.
    static std::optional<QString> read(Service service, const QString& account);
    // Stores the trimmed value, replacing an existing item. Throws KeychainError;
    // a value holding a control character (TextTools::hasControlCharacter, the one
    // rule every client also applies before sending a key) is refused (invalidKey).
    static void save(const QString& value, Service service, const QString& account);
    // Whether the keyring holds the item; bypasses the cache.
    static bool exists(Service service, const QString& account);
    // Deletes the item; a missing item is no error. Throws KeychainError.
    static void remove(Service service, const QString& account);

    // Runs after each keyring lookup of a read that missed the cache, before its
    // answer is cached: lets a test change the item at exactly that moment.
    static void setAfterLookupForTesting(std::function<void()> hook);

private:
    static std::optional<QString> lookUp(Service service, const QString& account);
};

template <>
struct RawEnumTraits<KeychainStore::Service> {
    static constexpr std::array cases{
        std::pair{KeychainStore::Service::deepgram, "com.brennovale.deepgram"},
        std::pair{KeychainStore::Service::openAI, "com.brennovale.openai"},
    };
};
