#include "Persistence/Keychain/KeychainStore.h"

// GLib's headers use "signals" as a field name, which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "Core/Utilities/TextTools.h"

#include <QHash>
#include <QStringDecoder>

#include <functional>
#include <memory>
#include <mutex>

namespace {

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPointer = std::unique_ptr<GError, ErrorFree>;

struct ValueFree {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ServicePointer = std::unique_ptr<SecretService, ObjectUnref>;

struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, TableUnref>;

// An item is found by its "service" and "account" attributes alone, with no
// schema name of its own, so a key stored by another tool (secret-tool) under the
// same two attributes is the same item and is replaced, never duplicated.
Attributes attributes(KeychainStore::Service service, const QString& account)
{
    Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(toRaw(service).toUtf8().constData()));
    g_hash_table_insert(table.get(), g_strdup("account"), g_strdup(account.toUtf8().constData()));
    return table;
}

// The shared connection to the Secret Service; nothing (and the error) when no
// session bus or no keyring answers.
ServicePointer connect(ErrorPointer& error)
{
    GError* rawError = nullptr;
    ServicePointer service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &rawError));
    error.reset(rawError);
    if (!service && !error)
        error.reset(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "No Secret Service"));
    return service;
}

bool isUnreachable(const GError* error)
{
    if (error->domain == G_IO_ERROR)
        return true; // no session bus to connect to
    if (error->domain != G_DBUS_ERROR)
        return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_UNKNOWN_OBJECT: // the default keyring does not exist
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
    default:
        return false;
    }
}

KeychainStore::KeychainError errorFrom(const GError* error)
{
    const QString message = QString::fromUtf8(error->message);
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT)
        return KeychainStore::KeychainError(KeychainStore::KeychainError::itemNotFound, message);
    if (isUnreachable(error))
        return KeychainStore::KeychainError(KeychainStore::KeychainError::notAvailable, message);
    return KeychainStore::KeychainError(error->code, message);
}

// The process-wide cache of found keys, "service|account" -> key, and for each
// entry a generation that every save and remove advances. A read that missed the
// cache asks the keyring outside the lock; it caches its answer only when no save
// or remove of the same item finished meanwhile, so a key the user just removed
// or replaced is never brought back by a read that started before.
struct Cache {
    std::mutex mutex;
    QHash<QString, QString> values;
    QHash<QString, quint64> generations;
    std::function<void()> afterLookup; // tests only
};

Cache& cache()
{
    static Cache instance;
    return instance;
}

QString cacheKey(KeychainStore::Service service, const QString& account)
{
    return toRaw(service) + u'|' + account;
}

void forget(KeychainStore::Service service, const QString& account)
{
    const QString key = cacheKey(service, account);
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    c.values.remove(key);
    ++c.generations[key];
}

} // namespace

KeychainStore::KeychainError::KeychainError(qint32 status, const QString& message)
    : DescribedError(message.isEmpty() ? QStringLiteral("Keyring error ") + QString::number(status)
                     : status == notAvailable ? QStringLiteral("No keyring is available: ") + message
                                              : message)
    , m_status(status)
{
}

std::optional<QString> KeychainStore::read(Service service, const QString& account)
{
    const QString key = cacheKey(service, account);
    Cache& c = cache();
    quint64 generation = 0;
    std::function<void()> afterLookup;
    {
        std::lock_guard lock(c.mutex);
        if (auto hit = c.values.constFind(key); hit != c.values.constEnd())
            return *hit;
        generation = c.generations.value(key);
        afterLookup = c.afterLookup;
    }

    std::optional<QString> text = lookUp(service, account);
    if (afterLookup)
        afterLookup();
    if (!text)
        return std::nullopt;

    std::lock_guard lock(c.mutex);
    if (c.generations.value(key) == generation)
        c.values.insert(key, *text);
    return text;
}

std::optional<QString> KeychainStore::lookUp(Service service, const QString& account)
{
    ErrorPointer error;
    const ServicePointer keyring = connect(error);
    if (!keyring)
        return std::nullopt;
    GError* rawError = nullptr;
    std::unique_ptr<SecretValue, ValueFree> value(
        secret_service_lookup_sync(keyring.get(), nullptr, attributes(service, account).get(), nullptr, &rawError));
    error.reset(rawError);
    if (error || !value)
        return std::nullopt;

    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(QByteArrayView(bytes, qsizetype(length)));
    if (decoder.hasError())
        return std::nullopt;
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

void KeychainStore::setAfterLookupForTesting(std::function<void()> hook)
{
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    c.afterLookup = std::move(hook);
}

void KeychainStore::save(const QString& value, Service service, const QString& account)
{
    const QString trimmed = value.trimmed();
    // A line break inside a key would end the HTTP header it is sent in and start
    // another one of the key's choosing.
    if (TextTools::hasControlCharacter(trimmed))
        throw KeychainError(KeychainError::invalidKey,
                            QStringLiteral("The API key contains a line break or another control character. "
                                           "Paste the key again as one line."));
    const QByteArray secret = trimmed.toUtf8();
    ErrorPointer error;
    const ServicePointer keyring = connect(error);
    if (!keyring)
        throw errorFrom(error.get());

    std::unique_ptr<SecretValue, ValueFree> item(
        secret_value_new(secret.constData(), gssize(secret.size()), "text/plain"));
    GError* rawError = nullptr;
    // Replaces the item with these attributes, else adds one to the default keyring.
    const gboolean stored =
        secret_service_store_sync(keyring.get(), nullptr, attributes(service, account).get(), SECRET_COLLECTION_DEFAULT,
                                  toRaw(service).toUtf8().constData(), item.get(), nullptr, &rawError);
    error.reset(rawError);
    if (error)
        throw errorFrom(error.get());
    if (!stored)
        throw KeychainError(KeychainError::notAvailable);
    forget(service, account);
}

bool KeychainStore::exists(Service service, const QString& account)
{
    ErrorPointer error;
    const ServicePointer keyring = connect(error);
    if (!keyring)
        return false;
    GError* rawError = nullptr;
    GList* items = secret_service_search_sync(keyring.get(), nullptr, attributes(service, account).get(),
                                              SECRET_SEARCH_NONE, nullptr, &rawError);
    error.reset(rawError);
    const bool found = !error && items;
    g_list_free_full(items, g_object_unref);
    return found;
}

void KeychainStore::remove(Service service, const QString& account)
{
    ErrorPointer error;
    const ServicePointer keyring = connect(error);
    if (keyring) {
        GError* rawError = nullptr;
        // FALSE without an error means nothing matched: no error for a missing item.
        secret_service_clear_sync(keyring.get(), nullptr, attributes(service, account).get(), nullptr, &rawError);
        error.reset(rawError);
    }
    forget(service, account);
    if (!error)
        return;
    KeychainError failure = errorFrom(error.get());
    if (failure.status() != KeychainError::itemNotFound)
        throw failure;
}
