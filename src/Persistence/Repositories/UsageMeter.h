#pragma once

#include "Persistence/Database/Database.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Counts the use of the two cloud services (requests, tokens, streamed audio) in
// the api_usage table. Only counts are stored, never prompt or transcript text.
// One process-wide instance, `shared()`, which writes nowhere until `attach`.
class UsageMeter final {
public:
    struct Entry {
        QString service; // "openai" or "deepgram"
        QString purpose; // purpose code, see purposeLabel
        QString model;
        qint64 requests = 1;
        qint64 inputTokens = 0;
        qint64 outputTokens = 0;
        double audioSeconds = 0;
    };

    // One summed group of the usage report.
    struct Row {
        QString service;
        QString purpose;
        QString model;
        qint64 requests = 0;
        qint64 inputTokens = 0;
        qint64 outputTokens = 0;
        double audioSeconds = 0;

        QString id() const { return service + u'|' + purpose + u'|' + model; }
        bool operator==(const Row&) const = default;
    };

    UsageMeter() = default;
    UsageMeter(const UsageMeter&) = delete;
    UsageMeter& operator=(const UsageMeter&) = delete;

    // Created on first use, never destroyed.
    static UsageMeter& shared();

    void attach(std::shared_ptr<Database> database);

    // Callable from any thread; returns at once and never waits for the database.
    // The insert is queued on the database; without a database, or when the
    // insert fails, the entry is lost silently. (Tests wait with Database::drain.)
    void record(Entry entry);

    // One row kept up to date while its use goes on (a meeting's streamed audio):
    // the first `keep` inserts it, later ones change it to the new totals, so a
    // crash loses only what came after the last `keep`. Held by the user; the
    // row's id is read and written only on the database thread.
    struct Tally {
        std::shared_ptr<std::optional<qint64>> row = std::make_shared<std::optional<qint64>>();
    };
    // Callable from any thread; returns at once and never waits for the database.
    // `entry` holds the totals so far. A row that is gone (the usage was reset
    // meanwhile) is inserted again; a failed write is lost silently, as in `record`.
    void keep(const Tally& tally, Entry entry);

    // Sums per service, purpose and model, in that order, of the rows created at
    // or after `since` (all rows without it). Empty without a database.
    QCoro::Task<std::vector<Row>> summary(std::optional<QDateTime> since = std::nullopt) const;
    // Empties the usage table; does nothing without a database.
    QCoro::Task<> reset() const;

    // The report's label of a purpose code; an unknown code is its own label.
    static QString purposeLabel(const QString& purpose);

private:
    std::shared_ptr<Database> database() const;

    mutable std::mutex m_lock; // guards only the reference, never held during SQL
    std::shared_ptr<Database> m_database;
};
