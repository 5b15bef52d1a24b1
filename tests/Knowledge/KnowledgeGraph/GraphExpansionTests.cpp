/*
 * Feeds GraphRepository::expand hand-built edge lists and checks the walk it returns; the data is
 * all in memory. A call takes seed ids, edges and a hop limit, and yields a hop number per reached
 * entity plus the edges used, in order. The table test compares both results for one rule per row,
 * and the cycle test shows that loops in the graph neither repeat edges nor keep the walk going.
 */
#include "Knowledge/KnowledgeGraph/GraphRepository.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using Edge = GraphRepository::Edge;

namespace {

// The id doubles as the name, and its lower case as the normalized name, so a case can describe a
// node with one short string.
GraphRepository::Entity entity(const QString& id)
{
    return {id, u"Module"_s, id, id.toLower(), u"auto"_s};
}

Edge edge(const QString& id, const QString& source, const QString& target, double confidence = 0.5,
          const QString& approval = u"proposed"_s)
{
    Edge e;
    e.id = id;
    e.source = entity(source);
    e.target = entity(target);
    e.type = u"RELATED_TO"_s;
    e.confidence = confidence;
    e.approval = approval;
    e.method = u"ai"_s;
    return e;
}

// The ids stay in path order and are not sorted, because that order is part of what the tests
// check.
QStringList pathIDs(const GraphRepository::Expansion& expansion)
{
    QStringList ids;
    for (const Edge& e : expansion.path)
        ids << e.id;
    return ids;
}

} // namespace

TEST(GraphExpansion, WalksLevelByLevel)
{
    // Both expected results are compared whole, so an entity or edge too many fails a case just as
    // a missing one does.
    struct Case {
        const char* name;
        QStringList seeds;
        std::vector<Edge> edges;
        int maxHops;
        QHash<QString, int> hops;
        QStringList path;
    };
    // In "two levels" the stronger e2 still comes second, since level 1 is finished before level
    // 2: strength only orders edges within a level. In the approval case 0.1 approved beats 0.9
    // proposed, and "weak" and "tie", both 0.3, keep their input order. There "strong" runs from B
    // to S, so edges are followed against their direction too.
    const Case cases[] = {
        {"no seeds", {}, {edge(u"e1"_s, u"A"_s, u"B"_s)}, 2, {}, {}},
        {"seeds without edges", {u"A"_s, u"B"_s, u"A"_s}, {}, 2, {{u"A"_s, 0}, {u"B"_s, 0}}, {}},
        {"no hop counts as one",
         {u"A"_s},
         {edge(u"e1"_s, u"A"_s, u"B"_s), edge(u"e2"_s, u"B"_s, u"C"_s)},
         0,
         {{u"A"_s, 0}, {u"B"_s, 1}},
         {u"e1"_s}},
        {"negative hops count as one",
         {u"A"_s},
         {edge(u"e1"_s, u"A"_s, u"B"_s), edge(u"e2"_s, u"B"_s, u"C"_s)},
         -3,
         {{u"A"_s, 0}, {u"B"_s, 1}},
         {u"e1"_s}},
        {"an edge between two seeds",
         {u"A"_s, u"B"_s},
         {edge(u"e1"_s, u"A"_s, u"B"_s)},
         2,
         {{u"A"_s, 0}, {u"B"_s, 0}},
         {u"e1"_s}},
        // e1 touches the level-2 frontier too but is listed once, at its first place.
        {"two levels",
         {u"S"_s},
         {edge(u"e2"_s, u"X"_s, u"Y"_s, 0.9), edge(u"e1"_s, u"S"_s, u"X"_s, 0.1)},
         2,
         {{u"S"_s, 0}, {u"X"_s, 1}, {u"Y"_s, 2}},
         {u"e1"_s, u"e2"_s}},
        // An edge that does not touch the frontier gives its ends no level, even
        // when visited before the edge that reaches them.
        {"only frontier edges give levels",
         {u"A"_s},
         {edge(u"e1"_s, u"B"_s, u"C"_s, 0.9), edge(u"e2"_s, u"A"_s, u"B"_s, 0.2)},
         1,
         {{u"A"_s, 0}, {u"B"_s, 1}},
         {u"e2"_s}},
        {"approved first, then stronger, then input order",
         {u"S"_s},
         {edge(u"weak"_s, u"S"_s, u"A"_s, 0.3), edge(u"strong"_s, u"B"_s, u"S"_s, 0.9),
          edge(u"approved"_s, u"S"_s, u"C"_s, 0.1, u"approved"_s), edge(u"tie"_s, u"S"_s, u"D"_s, 0.3)},
         1,
         {{u"S"_s, 0}, {u"A"_s, 1}, {u"B"_s, 1}, {u"C"_s, 1}, {u"D"_s, 1}},
         {u"approved"_s, u"strong"_s, u"weak"_s, u"tie"_s}},
        {"stops when a level reaches nothing new",
         {u"A"_s},
         {edge(u"e1"_s, u"A"_s, u"B"_s)},
         40,
         {{u"A"_s, 0}, {u"B"_s, 1}},
         {u"e1"_s}},
        {"a repeated edge id is listed once",
         {u"A"_s},
         {edge(u"dup"_s, u"A"_s, u"B"_s, 0.9), edge(u"dup"_s, u"A"_s, u"C"_s, 0.5)},
         1,
         {{u"A"_s, 0}, {u"B"_s, 1}, {u"C"_s, 1}},
         {u"dup"_s}},
    };
    for (const Case& c : cases) {
        const auto expansion = GraphRepository::expand(c.seeds, c.edges, c.maxHops);
        EXPECT_EQ(expansion.entityHop, c.hops) << c.name;
        EXPECT_EQ(pathIDs(expansion), c.path) << c.name;
        // Only the last case has this path. The edge kept is the 0.9 one to B, yet C still gets
        // hop 1 from the second edge with that id.
        if (c.path == QStringList{u"dup"_s}) {
            EXPECT_EQ(expansion.path.front().target.id, "B") << c.name; // the first one used
        }
    }
}

TEST(GraphExpansion, CyclesEnd)
{
    // A→B→C→A, and B⇄D both ways.
    const std::vector<Edge> edges{
        edge(u"ab"_s, u"A"_s, u"B"_s, 0.9), edge(u"bc"_s, u"B"_s, u"C"_s, 0.8), edge(u"ca"_s, u"C"_s, u"A"_s, 0.7),
        edge(u"bd"_s, u"B"_s, u"D"_s, 0.6), edge(u"db"_s, u"D"_s, u"B"_s, 0.5),
    };
    // Level 1 takes ab (0.9) and ca (0.7) and reaches B and C. Level 2 takes bc (0.8), bd (0.6)
    // and db (0.5) and reaches D. Nothing new follows, so the limit of 50 is not used up.
    const auto expansion = GraphRepository::expand({u"A"_s}, edges, 50);
    const QHash<QString, int> hops{{u"A"_s, 0}, {u"B"_s, 1}, {u"C"_s, 1}, {u"D"_s, 2}};
    EXPECT_EQ(expansion.entityHop, hops);
    EXPECT_EQ(pathIDs(expansion), (QStringList{u"ab"_s, u"ca"_s, u"bc"_s, u"bd"_s, u"db"_s}));

    // A walk from a node inside the cycle gives the same edges, each once.
    const auto fromD = GraphRepository::expand({u"D"_s}, edges, 50);
    // D reaches B, and B reaches A and C. The edge ca joins two level-2 entities, so it is listed
    // last and adds no level.
    const QHash<QString, int> fromDHops{{u"D"_s, 0}, {u"B"_s, 1}, {u"A"_s, 2}, {u"C"_s, 2}};
    EXPECT_EQ(fromD.entityHop, fromDHops);
    EXPECT_EQ(pathIDs(fromD), (QStringList{u"bd"_s, u"db"_s, u"ab"_s, u"bc"_s, u"ca"_s}));
}
