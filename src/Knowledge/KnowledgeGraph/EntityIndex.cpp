/*
 * Finds the entities a text mentions without testing every name of the project. A lookup goes
 * through the cache, which on a miss reads the names from the graph store and has them split on
 * the thread pool; the match then runs on the finished record. Warming takes the same path and
 * drops the result. The cache is the only state that changes after construction.
 */
#include "Knowledge/KnowledgeGraph/EntityIndex.h"

#include "Core/Utilities/SerialExecutor.h"
#include "Knowledge/KnowledgeGraph/RuleBasedExtractor.h"

#include <QtConcurrent>

#include <algorithm>
#include <utility>

EntityNames::EntityNames(std::vector<GraphRepository::Entity> entities)
    : m_entities(std::move(entities))
{
    // Runs parallel to m_entities: this vector and the index below both hold positions in it, so
    // its order must not change after construction.
    m_oneWord.resize(m_entities.size(), 0);
    for (std::size_t i = 0; i < m_entities.size(); ++i) {
        const QString& normalized = m_entities[i].normalized;
        const QStringList words = RuleBasedExtractor::splitWords(normalized);
        if (words.isEmpty())
            continue; // names nothing a question could hold
        // The sizes are compared because splitting can drop punctuation: if "c++" splits to the
        // single word "c", 1 is not 3, and the name still has to be searched for whole.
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
        // For a one-word name the look-up was already the full match. A longer one is only a
        // candidate: "payment gateway" is found through "payment" in "payment failed" and turned
        // down here.
        if (m_oneWord[std::size_t(i)] || RuleBasedExtractor::containsBounded(lower, entity.normalized))
            result.push_back(entity);
    }
    return result;
}

EntityIndex::EntityIndex(GraphRepository graph)
    : m_graph(std::move(graph))
{
}

namespace {

// The project's names, read on the database thread and split on the pool.
QCoro::Task<std::shared_ptr<const EntityNames>> readNames(GraphRepository graph, QString projectID)
{
    auto reading = graph.entities(projectID, false);
    std::vector<GraphRepository::Entity> read = co_await std::move(reading);
    // Held by pointer so that copying the task for the pool does not copy the entities. The task
    // moves them out, so it can run only once.
    auto entities = std::make_shared<std::vector<GraphRepository::Entity>>(std::move(read));
    // Splitting thousands of names is work for the pool: a warm-up runs on the GUI thread.
    auto build = [entities]() -> std::shared_ptr<const EntityNames> {
        return std::make_shared<const EntityNames>(std::move(*entities));
    };
    auto building = SerialExecutor::awaitFuture(QtConcurrent::run(build));
    co_return co_await std::move(building);
}

} // namespace

QCoro::Task<std::shared_ptr<const EntityNames>> EntityIndex::load(QString projectID)
{
    // The loader carries its own copy of the repository, so it does not reach back into this
    // object.
    auto read = [graph = m_graph](QString id) { return readNames(graph, std::move(id)); };
    auto loading = m_cache.get(std::move(projectID), read);
    co_return co_await std::move(loading);
}

QCoro::Task<std::vector<GraphRepository::Entity>> EntityIndex::seeds(QString projectID, QString text)
{
    auto loading = load(std::move(projectID));
    const std::shared_ptr<const EntityNames> names = co_await std::move(loading);
    co_return names->named(text);
}

QCoro::Task<> EntityIndex::warm(QString projectID)
{
    auto loading = load(std::move(projectID));
    co_await std::move(loading);
}

void EntityIndex::invalidate(std::optional<QString> projectID)
{
    m_cache.invalidate([&](const QString& held) { return !projectID || held == *projectID; });
}
