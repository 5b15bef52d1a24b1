#pragma once

#include "Core/Models/RetrievedContext.h"
#include "Core/Utilities/CancellationToken.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// One knowledge search of the assistant for one line key. The explanation, the
// replies and the context tab of a line await the same search, whether it still
// runs or has finished; it is shared through a std::shared_ptr. A cancelled
// retrieval still finishes its search (its waiters get the result) but the
// controller publishes nothing of it. GUI thread only.
class KnowledgeRetrieval final : public QObject {
    Q_OBJECT

public:
    explicit KnowledgeRetrieval(QString key) : m_key(std::move(key)) {}

    const QString& key() const { return m_key; }
    bool isFinished() const { return m_finished; }
    // The search's answer as it came (nothing included); only once finished.
    const std::optional<RetrievedContext>& result() const { return m_result; }

    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }

    void finish(std::optional<RetrievedContext> result);

    // The result once the search has finished. Throws OperationCancelled as soon
    // as `token` is cancelled, so a cancelled run never waits for a slow search.
    static QCoro::Task<std::optional<RetrievedContext>> wait(std::shared_ptr<KnowledgeRetrieval> retrieval,
                                                              CancellationToken token);

signals:
    // Finished, or a waiter's token was cancelled: waiters look again.
    void changed();

private:
    QString m_key;
    bool m_finished = false;
    bool m_cancelled = false;
    std::optional<RetrievedContext> m_result;
};
