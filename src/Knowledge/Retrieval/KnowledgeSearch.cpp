/*
 * Turns a question into ranked chunks by gathering ordered id lists from several retrieval paths
 * and fusing them by rank, so scores of different scales are not compared. `search` drives the
 * rest: it settles the queries, collects the lists, fuses and cuts them, loads the survivors,
 * weights them and may have the top reordered. The id sets filled beside the lists later tell
 * which path found a hit. Cancellation is rethrown ahead of the handlers that turn other failures
 * into notes.
 */
#include "Knowledge/Retrieval/KnowledgeSearch.h"

#include "Core/Utilities/DescribedError.h"
#include "Core/Utilities/OperationCancelled.h"
#include "Core/Utilities/SecretRedactor.h"
#include "Core/Utilities/TextTools.h"

#include <QHash>
#include <QSet>

#include <unicode/uchar.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Whether a code point belongs to a keyword token: letters (alphabetic), anything
// with a numeric value, combining marks (a Bangla vowel sign or virama keeps its
// word whole), the two zero-width joiners and the low line.
bool isTokenScalar(char32_t c)
{
    if (c == U'_' || c == 0x200C || c == 0x200D)
        return true;
    const auto scalar = UChar32(c);
    if (u_isUAlphabetic(scalar))
        return true;
    // The numeric type is wider than the decimal digits: characters such as "½" or "²" stay in a
    // token too.
    if (u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE)
        return true;
    // The virama is a non-spacing mark without the alphabetic property, so this category test is
    // what keeps it from splitting a Bangla word. Enclosing marks are not accepted and end a
    // token.
    const auto category = u_charType(scalar);
    return category == U_NON_SPACING_MARK || category == U_COMBINING_SPACING_MARK;
}

bool isASCII(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// Call this inside a catch handler only: elsewhere there is no current exception to describe.
QString describeCurrentError()
{
    return describeError(std::current_exception());
}

} // namespace

const QStringList& KnowledgeSearch::stopwords()
{
    // Entries must be lower case, because `ftsExpression` compares them with tokens it has already
    // lowered.
    static const QStringList words{
        u"a"_s,      u"an"_s,    u"and"_s,   u"are"_s,   u"as"_s,    u"at"_s,    u"be"_s,     u"but"_s,
        u"by"_s,     u"can"_s,   u"could"_s, u"do"_s,    u"does"_s,  u"for"_s,   u"from"_s,   u"have"_s,
        u"how"_s,    u"i"_s,     u"if"_s,    u"in"_s,    u"is"_s,    u"it"_s,    u"its"_s,    u"me"_s,
        u"my"_s,     u"of"_s,    u"on"_s,    u"or"_s,    u"our"_s,   u"should"_s, u"so"_s,    u"that"_s,
        u"the"_s,    u"their"_s, u"then"_s,  u"there"_s, u"this"_s,  u"to"_s,    u"was"_s,    u"we"_s,
        u"what"_s,   u"when"_s,  u"where"_s, u"which"_s, u"who"_s,   u"why"_s,   u"will"_s,   u"with"_s,
        u"would"_s,  u"you"_s,   u"your"_s,  u"just"_s,  u"about"_s, u"into"_s,  u"not"_s,    u"us"_s,
    };
    return words;
}

std::optional<QString> KnowledgeSearch::ftsExpression(QStringView text)
{
    static const QSet<QString> stop(stopwords().begin(), stopwords().end());
    QStringList tokens;
    QSet<QString> seen;
    QString current;
    // Closes the token being collected. It runs at each separator and once after the loop, so a
    // word at the very end of the text is not lost; with nothing collected it does nothing.
    const auto finish = [&] {
        if (current.isEmpty())
            return;
        QString token = current.toLower();
        current.clear();
        if (token.isEmpty() || stop.contains(token))
            return;
        // The limit is for ASCII alone: "C++ build" gives just "build", while a single Bangla
        // letter is kept as a token.
        if (isASCII(token) && TextTools::graphemeCount(token) == 1)
            return;
        if (seen.contains(token))
            return;
        // Repeats are dropped before the cap below, so a word typed many times takes one of the
        // places.
        seen.insert(token);
        tokens << std::move(token);
    };
    for (qsizetype i = 0; i < text.size();) {
        const char32_t c = TextTools::codePointAt(text, i);
        // A surrogate pair is taken as one step of two units. A lone surrogate still advances by
        // one, so the loop always ends.
        const qsizetype width = (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
        if (isTokenScalar(c))
            current.append(text.mid(i, width));
        else
            finish();
        i += width;
    }
    finish();
    if (tokens.isEmpty())
        return std::nullopt;
    // The cap keeps the tokens that come first in the text.
    if (tokens.size() > maxTokens)
        tokens.resize(maxTokens);
    for (QString& token : tokens)
        token = u'"' + token + u'"';
    return tokens.join(u" OR "_s);
}

// One character of the block is enough, so a question mixing English and Bangla counts as Bangla.
bool KnowledgeSearch::containsBengali(QStringView text)
{
    // The Bengali block lies in the basic plane: one UTF-16 unit per scalar.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x0980 && c.unicode() <= 0x09FF; });
}

// With k = 60, an id ranked first in one list and third in another scores 1/61 + 1/63 ≈ 0.0323,
// about twice the 1/61 ≈ 0.0164 of an id found first in a single list. Agreement between lists
// therefore outweighs a top place in one. Empty lists add nothing.
std::vector<KnowledgeSearch::FusedEntry> KnowledgeSearch::reciprocalRankFusion(const std::vector<QStringList>& lists,
                                                                               double k)
{
    // Indexes are stored rather than pointers because `entries` may move its elements as it grows.
    QHash<QString, std::size_t> position; // first-seen order, also the index into `entries`
    std::vector<FusedEntry> entries;
    for (const QStringList& list : lists) {
        for (qsizetype rank = 1; rank <= list.size(); ++rank) {
            const QString& id = list[rank - 1];
            auto found = position.constFind(id);
            if (found == position.constEnd()) {
                found = position.insert(id, entries.size());
                entries.push_back({id, 0});
            }
            entries[*found].score += 1.0 / (k + double(rank));
        }
    }
    // Entries are in first-seen order, so a stable sort settles ties by it.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const FusedEntry& a, const FusedEntry& b) { return a.score > b.score; });
    return entries;
}

double KnowledgeSearch::weight(const KnowledgeHit& hit) const
{
    switch (hit.sourceKind) {
    case DocumentKind::record: {
        // The order of the tests decides. A title that starts with "Decision" but also contains
        // "Superseded" gets 0.6, not 1.3, so the status tests must stay ahead of the prefix test.
        // All of them are case-sensitive, and a missing title falls through to 1.1.
        const QString title = hit.sectionTitle.value_or(QString());
        if (title.contains(u"Superseded"_s) || title.contains(u"Rejected"_s))
            return 0.6;
        if (title.contains(u"Done"_s))
            return 0.8;
        if (title.startsWith(u"Decision"_s))
            return 1.3;
        return 1.1;
    }
    case DocumentKind::meeting: {
        // A meeting of unknown age is neither favoured nor penalised.
        if (!hit.sourceDate || !hit.sourceDate->isValid())
            return 1.0;
        // Days are fractional: 30 days and one hour already give 0.85. A date in the future yields
        // a negative age and so 1.0.
        const double days = double(hit.sourceDate->msecsTo(now ? now() : QDateTime::currentDateTimeUtc())) /
                            1000.0 / 86400.0;
        if (days <= 30)
            return 1.0;
        if (days <= 180)
            return 0.85;
        return 0.7;
    }
    default:
        return 1.0;
    }
}

std::vector<GraphRepository::Entity> KnowledgeSearch::seeds(const QString& text,
                                                            const std::vector<GraphRepository::Entity>& entities)
{
    return EntityNames(entities).named(text);
}

QCoro::Task<KnowledgeSearch::Outcome> KnowledgeSearch::search(QString query, QString projectID) const
{
    // The value may be gone once the first await suspends: work on a copy.
    const KnowledgeSearch self = *this;
    Outcome outcome;

    // 1. Nothing to search: no statement, no request.
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        co_return outcome;

    // 2. Translation of a Bangla question.
    QStringList queries{trimmed};
    if (containsBengali(trimmed) && self.translator) {
        try {
            auto translating = self.translator(trimmed);
            const std::optional<QString> english = co_await std::move(translating);
            if (english) {
                const QString translated = english->trimmed();
                // A translation that differs only in case or outer blanks is not added; it would
                // run the same search again and count its ranks twice in the fusion.
                if (!translated.isEmpty() && translated.toLower() != trimmed.toLower()) {
                    queries << translated;
                    outcome.translatedQuery = translated;
                }
            }
        } catch (const OperationCancelled&) {
            throw;
        } catch (...) {
            // `queries` still holds the original question, so the search goes on with that alone.
            outcome.notes << u"Could not translate the Bangla question for search ("_s + describeCurrentError() +
                                 u")."_s;
        }
    }

    // The order in which lists are added matters for ties: keyword ids are met first, then those
    // by meaning, then the graph's.
    std::vector<QStringList> lists;
    QSet<QString> keywordIDs;
    QSet<QString> semanticIDs;
    QSet<QString> graphIDs;

    // 3. Keywords: one list per query that has an expression.
    for (const QString& text : queries) {
        // A question made of stop words alone has no expression. It adds no keyword list, yet the
        // stages below still run.
        const std::optional<QString> expression = ftsExpression(text);
        if (!expression)
            continue;
        auto searching = self.repository.keywordSearch(projectID, *expression, self.limits.keyword);
        QStringList ids = co_await std::move(searching);
        for (const QString& id : ids)
            keywordIDs.insert(id);
        lists.push_back(std::move(ids));
    }

    // 4. Meaning: one list per query vector.
    if (self.limits.semantic > 0) {
        std::shared_ptr<EmbeddingProvider> provider;
        if (self.embedder) {
            auto providing = self.embedder();
            provider = co_await std::move(providing);
        }
        if (!provider) {
            outcome.semanticNote = u"Semantic search needs an OpenAI API key; showing keyword matches."_s;
        } else {
            // The provider gets redacted copies; the keyword and graph lookups use the queries
            // unredacted.
            QStringList redacted;
            for (const QString& text : queries)
                redacted << SecretRedactor::redact(text);
            std::vector<EmbeddingProvider::Vector> queryVectors;
            // Stays false when embedding fails, which skips the vector loop and leaves the note to
            // explain the gap.
            bool embedded = false;
            try {
                auto embedding = provider->embed(redacted);
                queryVectors = co_await std::move(embedding);
                embedded = true;
            } catch (const OperationCancelled&) {
                throw;
            } catch (...) {
                outcome.semanticNote = u"Semantic search unavailable: "_s + describeCurrentError();
            }
            const QString model = provider->model();
            // Lists already added for earlier vectors stay in the fusion if a later lookup fails;
            // the failure ends the loop.
            for (std::size_t i = 0; embedded && i < queryVectors.size(); ++i) {
                std::vector<VectorIndex::Match> matches;
                try {
                    auto searching =
                        self.vectors->search(projectID, model, std::move(queryVectors[i]), self.limits.semantic);
                    matches = co_await std::move(searching);
                } catch (const OperationCancelled&) {
                    throw;
                } catch (...) {
                    outcome.semanticNote = u"Semantic search unavailable: "_s + describeCurrentError();
                    break;
                }
                QStringList ids;
                for (const VectorIndex::Match& match : matches) {
                    // Weak matches must go before the fusion, which sees ranks alone: a poor match
                    // in first place would earn the same 1/61 as an excellent one.
                    if (match.score >= self.limits.minSimilarity) {
                        ids << match.chunkID;
                        semanticIDs.insert(match.chunkID);
                    }
                }
                lists.push_back(std::move(ids));
            }
        }
    }

    // 5. The graph: chunks that mention the named entities and their neighbours.
    if (self.graph && self.limits.graph > 0) {
        std::vector<GraphRepository::Entity> found;
        if (self.entities) {
            auto seeding = self.entities->seeds(projectID, queries.join(u' '));
            // Question and translation are joined into one text, so a name appearing in either
            // becomes a seed.
            found = co_await std::move(seeding);
        } else {
            auto loadingEntities = self.graph->entities(projectID, false);
            const std::vector<GraphRepository::Entity> entities = co_await std::move(loadingEntities);
            found = seeds(queries.join(u' '), entities);
        }
        if (!found.empty()) {
            QStringList seedIDs;
            for (const GraphRepository::Entity& entity : found)
                seedIDs << entity.id;
            // Level by level, only the relationships of the entities reached so
            // far are read: the walk at level n uses no other. Each read holds
            // the one before, in the same order, so the walk equals one over the
            // whole graph.
            GraphRepository::Expansion expansion;
            QStringList reached = seedIDs;
            // At least one level is walked even when `maxHops` is 0, so relationships can still
            // supply facts, while the chunk loop below then stops at the seeds.
            const int levels = std::max(self.limits.maxHops, 1);
            for (int hop = 1; hop <= levels; ++hop) {
                auto loadingEdges = self.graph->edgesTouching(projectID, reached);
                const std::vector<GraphRepository::Edge> edges = co_await std::move(loadingEdges);
                expansion = GraphRepository::expand(seedIDs, edges, hop);
                // Holds the entities first reached at this hop. From seed A with relationships A–B
                // and B–C, the first read finds B; the second, now touching A and B, brings in C.
                // When nothing new appears, deeper reads could add nothing and the walk ends.
                QStringList next;
                for (auto it = expansion.entityHop.cbegin(); it != expansion.entityHop.cend(); ++it) {
                    if (it.value() == hop)
                        next << it.key();
                }
                if (next.isEmpty())
                    break;
                reached += next;
            }

            QStringList collected;
            QSet<QString> seen;
            // Levels go nearest first, so chunks naming a seed rank ahead of those naming just a
            // neighbour, and a chunk met at several levels keeps its nearest place.
            for (int hop = 0; hop <= self.limits.maxHops; ++hop) {
                QStringList level;
                for (auto it = expansion.entityHop.cbegin(); it != expansion.entityHop.cend(); ++it) {
                    if (it.value() == hop)
                        level << it.key();
                }
                if (level.isEmpty())
                    continue;
                level.sort(); // a fixed order for a set the lookup treats as one
                auto looking = self.graph->chunksMentioning(level, projectID, self.limits.graph);
                const QStringList chunkIDs = co_await std::move(looking);
                for (const QString& id : chunkIDs) {
                    if (!seen.contains(id)) {
                        seen.insert(id);
                        collected << id;
                    }
                }
            }
            // The lookup limit applies per level, so the total needs its own cut. With a limit of
            // 10, seven chunks at hop 0 and six new ones at hop 1 leave the seven and the first
            // three.
            if (collected.size() > self.limits.graph)
                collected.resize(self.limits.graph);
            for (const QString& id : collected)
                graphIDs.insert(id);
            // The graph gives one list for all queries, so it adds to a chunk's score once,
            // whereas keywords and meaning can add once per query.
            lists.push_back(collected);

            for (std::size_t i = 0; i < expansion.path.size() && i < std::size_t(maxFacts); ++i) {
                const GraphRepository::Edge& edge = expansion.path[i];
                outcome.facts.push_back(
                    GraphFact{edge.source.name, edge.type, edge.target.name, edge.approval, edge.documentName});
            }
        }
    }

    // 6. Fusion; only the best are loaded.
    std::vector<FusedEntry> fused = reciprocalRankFusion(lists, fusionK);
    // More than the final count is loaded because later steps drop hits and weighting can lift
    // lower ones: a final limit of 8 keeps 24, a limit of 5 keeps 20.
    const std::size_t kept = std::size_t(std::max(20, 3 * self.limits.final));
    if (fused.size() > kept)
        fused.resize(kept);

    // 7. Loading.
    QStringList keptIDs;
    for (const FusedEntry& entry : fused)
        keptIDs << entry.id;
    auto loading = self.repository.hits(keptIDs, projectID);
    const QHash<QString, KnowledgeHit> loaded = co_await std::move(loading);

    // 8. The hits in fused order, weighted.
    std::vector<KnowledgeHit> hits;
    hits.reserve(fused.size());
    // The loaded hits come in a hash without order, so walking `fused` restores the ranking.
    for (const FusedEntry& entry : fused) {
        const auto found = loaded.constFind(entry.id);
        if (found == loaded.constEnd())
            continue; // deleted meanwhile
        // The document kind is known from the loaded hit, which is why meetings are filtered here
        // and not in the lists.
        if (!self.includeMeetings && found->sourceKind == DocumentKind::meeting)
            continue;
        KnowledgeHit hit = *found;
        // Weights can move a hit far: ranked first in one list but superseded, it scores 0.6/61 ≈
        // 0.0098, just below an unweighted hit at rank 41 with 1/101 ≈ 0.0099.
        hit.score = entry.score * self.weight(hit);
        const bool byKeyword = keywordIDs.contains(entry.id);
        const bool byMeaning = semanticIDs.contains(entry.id);
        // Each fused id came from at least one list, so one found by neither keyword nor meaning
        // must be the graph's. A graph chunk also found otherwise keeps that label and is marked
        // by `viaGraph`.
        hit.match = byKeyword && byMeaning ? KnowledgeHit::Match::both
                    : byMeaning            ? KnowledgeHit::Match::semantic
                    : byKeyword            ? KnowledgeHit::Match::keyword
                                           : KnowledgeHit::Match::graph;
        hit.viaGraph = graphIDs.contains(entry.id);
        hits.push_back(std::move(hit));
    }

    // 9. Weighted order; equal scores keep the fused order.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const KnowledgeHit& a, const KnowledgeHit& b) { return a.score > b.score; });

    // 10. Reranking of the top.
    if (self.reranker && hits.size() >= 2) {
        const std::size_t count = std::min(hits.size(), std::size_t(maxRerankCandidates));
        std::vector<KnowledgeHit> candidates(hits.begin(), hits.begin() + std::ptrdiff_t(count));
        try {
            // The last query is the English translation when there is one, otherwise the question
            // itself.
            auto reranking = self.reranker->rerank(queries.last(), candidates);
            const QStringList order = co_await std::move(reranking);
            std::vector<KnowledgeHit> reordered;
            reordered.reserve(hits.size());
            // The returned order is treated as a suggestion. Unknown ids match nothing, repeats
            // are placed once, and omitted candidates follow in their former order, so no hit is
            // lost or doubled: candidates A, B, C with the order C, X, C become C, A, B.
            std::vector<bool> placed(count, false);
            for (const QString& id : order) {
                for (std::size_t i = 0; i < count; ++i) {
                    if (!placed[i] && candidates[i].chunkID == id) {
                        placed[i] = true;
                        reordered.push_back(candidates[i]);
                        break;
                    }
                }
            }
            for (std::size_t i = 0; i < count; ++i) {
                if (!placed[i])
                    reordered.push_back(candidates[i]);
            }
            // Hits beyond the candidates follow unchanged: of 20 hits, 15 may be reordered and the
            // last 5 stay behind them.
            reordered.insert(reordered.end(), hits.begin() + std::ptrdiff_t(count), hits.end());
            // Replaced only once the new order is complete, so a failed rerank leaves the weighted
            // order intact. Scores are not rewritten, so after a rerank they need not descend.
            hits = std::move(reordered);
        } catch (const OperationCancelled&) {
            throw;
        } catch (...) {
            outcome.notes << u"Reranking skipped ("_s + describeCurrentError() + u")."_s;
        }
    }

    // 11. The best.
    if (hits.size() > std::size_t(self.limits.final))
        hits.resize(std::size_t(std::max(self.limits.final, 0)));
    outcome.hits = std::move(hits);
    co_return outcome;
}
