#include "Features/AI/KnowledgeRetrieval.h"

#include "Core/Utilities/CancellationGuard.h"

#include <QCoroSignal>

void KnowledgeRetrieval::finish(std::optional<RetrievedContext> result)
{
    if (m_finished)
        return;
    m_result = std::move(result);
    m_finished = true;
    emit changed();
}

QCoro::Task<std::optional<RetrievedContext>> KnowledgeRetrieval::wait(std::shared_ptr<KnowledgeRetrieval> retrieval,
                                                                     CancellationToken token)
{
    KnowledgeRetrieval* target = retrieval.get();
    CancellationGuard wake(token, target, [target] { emit target->changed(); });
    while (!retrieval->isFinished() && !token.isCancelled())
        co_await qCoro(target, &KnowledgeRetrieval::changed);
    token.throwIfCancelled();
    auto result = retrieval->result();
    co_return result;
}
