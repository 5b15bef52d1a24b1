#pragma once

#include "Core/Utilities/GenerationCache.h"
#include "Knowledge/KnowledgeGraph/GraphRepository.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The entities a question names, found among a project's entities by the first
// word of each entity's normalized name: an entity is named when that word is
// one of the question's words and the name is that one word or occurs whole,
// between non-word characters, in the lower-cased question. Words follow the
// graph's rule (`RuleBasedExtractor`), so a Bangla name matches its mentions.
//
// Immutable once built: the names are split once, and a question looks up only
// its own words, so matching costs nothing per entity of the project.
class EntityNames {
public:
    explicit EntityNames(std::vector<GraphRepository::Entity> entities);

    // The named entities, in the order they were given.
    std::vector<GraphRepository::Entity> named(const QString& text) const;

    std::size_t size() const { return m_entities.size(); }

private:
    std::vector<GraphRepository::Entity> m_entities;
    std::vector<char> m_oneWord;            // the name is its first word and nothing else
    QHash<QString, std::vector<int>> m_byFirstWord; // first word → entities, ascending
};

// The not rejected entities of one project, held in memory for the search's
// seeds instead of being read for every search. Loaded once (read on the
// database thread, the names split on the pool) and reused until `invalidate`,
// which every change of the project's entities must call; a search from then on
// reads them afresh.
//
// Held in a `GenerationCache`, as `VectorIndex` holds its vectors: the loaded
// names are an immutable shared record, so a concurrent invalidation never
// changes them under a running match; a load begun before an invalidation still
// answers its own callers but is not kept; callers meanwhile share one load.
// Safe to use from any thread.
class EntityIndex {
public:
    explicit EntityIndex(GraphRepository graph);

    EntityIndex(const EntityIndex&) = delete;
    EntityIndex& operator=(const EntityIndex&) = delete;

    // The project's entities the text names (see `EntityNames`), loading the
    // project's entities when they are not held. Throws the load's DatabaseError;
    // a failed load leaves the cache as it was.
    QCoro::Task<std::vector<GraphRepository::Entity>> seeds(QString projectID, QString text);

    // Makes sure the project's entities are loaded; throws as `seeds` does.
    QCoro::Task<> warm(QString projectID);

    // Drops the cache: always without a project, else only when it holds that
    // project. Loads already running are not kept either way.
    void invalidate(std::optional<QString> projectID = std::nullopt);

private:
    QCoro::Task<std::shared_ptr<const EntityNames>> load(QString projectID);

    GraphRepository m_graph;
    GenerationCache<QString, EntityNames> m_cache; // by project id
};
