/*
 * Pins down the text that search hits and graph facts show to a reader, and the raw strings under
 * which the vocabulary enums are stored. The first tests build small values by hand and compare
 * the complete formatted text, separators included. The last one walks whole enums through
 * `allCases`, `toRaw` and `fromRaw`, so a renamed, reordered or added case shows up as a failure.
 */
#include "Core/Models/DocumentKind.h"
#include "Core/Models/GraphFact.h"
#include "Core/Models/IndexingStatus.h"
#include "Core/Models/KnowledgeHit.h"

#include <gtest/gtest.h>

namespace {

// Fills a hit whose document name is fixed to "Guide", so a table row differs from its neighbours
// just in the optional parts. The last two arguments are the start and end line, in that order.
KnowledgeHit hit(std::optional<QString> section, std::optional<int> page, std::optional<int> start,
                 std::optional<int> end)
{
    KnowledgeHit hit;
    hit.documentName = QStringLiteral("Guide");
    hit.sectionTitle = std::move(section);
    hit.pageNumber = page;
    hit.startLine = start;
    hit.endLine = end;
    return hit;
}

} // namespace

TEST(KnowledgeHit, CitationNamesDocumentSectionPageAndLines)
{
    // An empty section is left out like an absent one, and a line range needs both ends: start 10
    // without an end gives plain "Guide". Page 0 is still printed, because presence decides, not
    // the value.
    const std::pair<KnowledgeHit, const char*> cases[] = {
        {hit("Setup", 3, std::nullopt, std::nullopt), "Guide › Setup · p. 3"},
        {hit("", std::nullopt, 10, 20), "Guide · lines 10–20"},
        {hit(std::nullopt, std::nullopt, 10, std::nullopt), "Guide"},
        {hit(std::nullopt, std::nullopt, std::nullopt, 20), "Guide"},
        {hit("Setup", 0, 1, 1), "Guide › Setup · p. 0 · lines 1–1"},
        {hit(std::nullopt, std::nullopt, std::nullopt, std::nullopt), "Guide"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(value.citation(), QString::fromUtf8(expected));
}

TEST(KnowledgeHit, MatchDescriptionListsThePathsOnce)
{
    using Match = KnowledgeHit::Match;
    // The flag adds "graph" to a keyword or semantic match, but a match that is already `graph`
    // must not list it twice.
    const std::tuple<Match, bool, const char*> cases[] = {
        {Match::both, true, "keyword + semantic + graph"},
        {Match::both, false, "keyword + semantic"},
        {Match::graph, false, "graph"},
        {Match::graph, true, "graph"},
        {Match::semantic, false, "semantic"},
        {Match::keyword, true, "keyword + graph"},
    };
    for (const auto& [match, viaGraph, expected] : cases) {
        KnowledgeHit value;
        value.match = match;
        value.viaGraph = viaGraph;
        EXPECT_EQ(value.matchDescription(), expected) << toRaw(match).toStdString() << viaGraph;
    }
}

TEST(GraphFact, TextEndsWithApprovalAndAnyDocumentName)
{
    GraphFact fact{"API", "USES_TECHNOLOGY", "Postgres", "approved", std::nullopt};
    EXPECT_EQ(fact.text(), "API USES_TECHNOLOGY Postgres (approved)");
    fact.documentName = QStringLiteral("Spec");
    EXPECT_EQ(fact.text(), QString::fromUtf8("API USES_TECHNOLOGY Postgres (approved · Spec)"));
    // The optional now holds a null string, which differs from `std::nullopt`: the separator is
    // written because a value is present.
    fact.documentName = QString();
    EXPECT_EQ(fact.text(), QString::fromUtf8("API USES_TECHNOLOGY Postgres (approved · )"))
        << "a present but empty name keeps its separator";
}

TEST(KnowledgeVocabulary, StoredTextsMatchExactly)
{
    // The order matters as well as the spelling, since entry i is compared with the i-th enum
    // case.
    const std::array kinds{"markdown", "text", "pdf", "richText", "code", "table", "data", "meeting", "record"};
    const auto allKinds = allCases<DocumentKind>();
    // Fatal on purpose: the loop below indexes both arrays with the same i.
    ASSERT_EQ(allKinds.size(), kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(toRaw(allKinds[i]), kinds[i]);
        EXPECT_EQ(fromRaw<DocumentKind>(QString::fromLatin1(kinds[i])), allKinds[i]);
    }

    const std::array statuses{"pending", "indexing", "indexed", "keyword_only", "failed", "missing"};
    const auto allStatuses = allCases<IndexingStatus>();
    ASSERT_EQ(allStatuses.size(), statuses.size());
    for (std::size_t i = 0; i < statuses.size(); ++i)
        EXPECT_EQ(fromRaw<IndexingStatus>(QString::fromLatin1(statuses[i])), allStatuses[i]);
    EXPECT_EQ(fromRaw<IndexingStatus>(u"keyword_only"), IndexingStatus::keywordOnly);

    const std::pair<const char16_t*, bool> unknown[] = {{u"keywordOnly", false}, {u"RichText", false}, {u"both", true}};
    // The stored form is `keyword_only`, so the enumerator's own spelling has to be refused.
    EXPECT_FALSE(fromRaw<IndexingStatus>(unknown[0].first).has_value());
    EXPECT_FALSE(fromRaw<DocumentKind>(unknown[1].first).has_value());
    EXPECT_EQ(fromRaw<KnowledgeHit::Match>(unknown[2].first), KnowledgeHit::Match::both);
    EXPECT_FALSE(fromRaw<KnowledgeHit::Match>(u"Graph").has_value());
}
