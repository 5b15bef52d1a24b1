#include "Knowledge/KnowledgeGraph/EntityIndex.h"

#include "Core/Utilities/SerialExecutor.h"
#include "Knowledge/KnowledgeGraph/RuleBasedExtractor.h"

#include <QtConcurrent>

#include <algorithm>
#include <mutex>
#include <utility>

EntityNames::EntityNames(std::vector<GraphRepository::Entity> entities)
    : m_entities(std::move(entities))
{
    m_oneWord.resize(m_entities.size(), 0);
    for (std::size_t i = 0; i < m_entities.size(); ++i) {
        const QString& normalized = m_entities[i].normalized;
        const QStringList words = RuleBasedExtractor::splitWords(normalized);
        if (words.isEmpty())
            continue; // names nothing a question could hold
        m_oneWord[i] = words.size() == 1 && words.front().size() == normalized.size();
        m_byFirstWord[words.front()].push_back(int(i));
    }
}

std::vector<GraphRepository::Entity> EntityNames::named(const QString& text) const
{
    std::vector<GraphRepository::Entity> result;
    if (m_byFirstWord.isEmpty())
        return result;
    const QString lower = text.toLower();
    std::vector<int> candidates;
    for (const QString& word : RuleBasedExtractor::words(lower)) {
        const auto found = m_byFirstWord.constFind(word);
        if (found != m_byFirstWord.constEnd())
            candidates.insert(candidates.end(), found->begin(), found->end());
    }
    // Each entity has one first word, so no entity comes twice; sorted, they
    // are in the given order again.
    std::sort(candidates.begin(), candidates.end());
    for (const int i : candidates) {
        const GraphRepository::Entity& entity = m_entities[std::size_t(i)];
        if (m_oneWord[std::size_t(i)] || RuleBasedExtractor::containsBounded(lower, entity.normalized))
            result.push_back(entity);
    }
    return result;
}

struct EntityIndex::State {
    std::mutex mutex; // guards the two values below, never held across work
    std::shared_ptr<const Cache> cache;
    std::uint64_t generation = 0;
};

EntityIndex::EntityIndex(GraphRepository graph)
    : m_graph(std::move(graph))
    , m_state(std::make_shared<State>())
{
}

QCoro::Task<std::shared_ptr<const EntityIndex::Cache>> EntityIndex::load(QString projectID)
{
    const std::shared_ptr<State> state = m_state;
    std::uint64_t generation = 0;
    std::shared_ptr<const Cache> current;
    {
        std::lock_guard lock(state->mutex);
        current = state->cache;
        generation = state->generation;
    }
    // A copy: QCoro's co_return moves from any lvalue it is given, even a member.
    if (current && current->projectID == projectID)
        co_return current;
    const GraphRepository graph = m_graph;
    auto reading = graph.entities(projectID, false);
    std::vector<GraphRepository::Entity> read = co_await std::move(reading);
    auto entities = std::make_shared<std::vector<GraphRepository::Entity>>(std::move(read));
    // Splitting thousands of names is work for the pool: a warm-up runs on the GUI thread.
    auto build = [projectID, entities]() -> std::shared_ptr<const Cache> {
        return std::make_shared<const Cache>(Cache{projectID, EntityNames(std::move(*entities))});
    };
    auto building = SerialExecutor::awaitFuture(QtConcurrent::run(build));
    std::shared_ptr<const Cache> made = co_await std::move(building);
    {
        std::shared_ptr<const Cache> replaced; // released after the lock
        std::lock_guard lock(state->mutex);
        // An invalidation since the load began may stand for entities this load
        // missed: such a load serves its own caller but is not kept.
        if (state->generation == generation) {
            replaced = std::move(state->cache);
            state->cache = made;
        }
    }
    co_return made;
}

QCoro::Task<std::vector<GraphRepository::Entity>> EntityIndex::seeds(QString projectID, QString text)
{
    auto loading = load(std::move(projectID));
    const std::shared_ptr<const Cache> cache = co_await std::move(loading);
    co_return cache->names.named(text);
}

QCoro::Task<> EntityIndex::warm(QString projectID)
{
    auto loading = load(std::move(projectID));
    co_await std::move(loading);
}

void EntityIndex::invalidate(std::optional<QString> projectID)
{
    std::shared_ptr<const Cache> dropped; // released after the lock
    std::lock_guard lock(m_state->mutex);
    ++m_state->generation;
    if (!projectID || (m_state->cache && m_state->cache->projectID == *projectID))
        dropped = std::move(m_state->cache);
}
