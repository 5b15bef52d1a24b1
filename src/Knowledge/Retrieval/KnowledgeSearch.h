#pragma once

#include "Core/Models/GraphFact.h"
#include "Core/Models/KnowledgeHit.h"
#include "Core/Models/SearchLimits.h"
#include "Knowledge/Embeddings/EmbeddingProvider.h"
#include "Knowledge/KnowledgeGraph/EntityIndex.h"
#include "Knowledge/KnowledgeGraph/GraphRepository.h"
#include "Knowledge/Retrieval/Reranker.h"
#include "Knowledge/VectorSearch/VectorIndex.h"
#include "Persistence/Repositories/KnowledgeRepository.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Hybrid search over one project's knowledge: full-text keywords, embeddings and
// the knowledge graph, for the question and (for a Bangla question) its English
// translation, merged by reciprocal rank fusion, weighted by document kind and
// age, optionally reranked by the language model.
//
// A value built per search from the preferences of that moment; it keeps no
// state. `search` runs on any thread with an event loop, its stages one after
// another. Optional stages (translation, semantic search, reranking) never fail
// the search: they become notes. A failed keyword search, graph-store call or hit
// load fails it.
//
// The keyword expression is the only user text that reaches the full-text index,
// and only as a bound value: every token is quoted, and operator words are stop
// words, so nothing the user types can change what the query means.
struct KnowledgeSearch {
    using Limits = SearchLimits;

    struct Outcome {
        std::vector<KnowledgeHit> hits; // best first, at most `limits.final`
        std::vector<GraphFact> facts;   // at most 12
        std::optional<QString> semanticNote;    // why semantic results are missing
        std::optional<QString> translatedQuery; // the English query searched beside the question
        QStringList notes; // the translation's note, then the rerank's, each only on failure

        bool operator==(const Outcome&) const = default;
    };

    // One chunk after fusion.
    struct FusedEntry {
        QString id;
        double score = 0;

        bool operator==(const FusedEntry&) const = default;
    };

    // Gives no provider when no key is stored.
    using Embedder = std::function<QCoro::Task<std::shared_ptr<EmbeddingProvider>>()>;
    // A Bangla question to an English query; nothing when there is none.
    using Translator = std::function<QCoro::Task<std::optional<QString>>(QString)>;

    static constexpr int maxFacts = 12;
    static constexpr int maxTokens = 24;          // tokens of a keyword expression
    static constexpr int maxRerankCandidates = 15;
    static constexpr double fusionK = 60;

    KnowledgeRepository repository;
    std::shared_ptr<VectorIndex> vectors;
    Embedder embedder;   // empty: as if no key were stored
    Limits limits;
    std::optional<GraphRepository> graph;      // none: no graph path
    // The project's entities held warm for the seeds; none: they are read for
    // every search. Used only with `graph`.
    std::shared_ptr<EntityIndex> entities;
    Translator translator;                     // empty: no translation
    std::shared_ptr<const Reranker> reranker;  // none: no reranking
    bool includeMeetings = true;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); }; // ages of meeting hits

    // The whole search. Throws the error of a failed keyword search, graph-store
    // call or hit load; an empty question makes no call at all. The value may go
    // away while the search runs.
    QCoro::Task<Outcome> search(QString query, QString projectID) const;

    // The entities the text names: an entity whose normalized name's first word is
    // one of the text's words, and whose name is that one word or occurs whole,
    // between non-word characters, in the lower-cased text. Words follow the
    // graph's rule, so a Bangla name matches its mentions.
    static std::vector<GraphRepository::Entity> seeds(const QString& text,
                                                      const std::vector<GraphRepository::Entity>& entities);

    // The full-text expression of a question: its distinct usable tokens, lower
    // case, at most 24, each in double quotes, joined by " OR "; nothing when no
    // token is usable (stop words and single ASCII characters are not).
    static std::optional<QString> ftsExpression(QStringView text);
    static bool containsBengali(QStringView text);
    // Reciprocal rank fusion: each id scores the sum of 1 / (k + rank) over the
    // lists; best first, ties in the order the ids were first met.
    static std::vector<FusedEntry> reciprocalRankFusion(const std::vector<QStringList>& lists, double k);
    // The kind and age weight of a hit.
    double weight(const KnowledgeHit& hit) const;

    // The 56 stop words, in their stored order.
    static const QStringList& stopwords();
};
