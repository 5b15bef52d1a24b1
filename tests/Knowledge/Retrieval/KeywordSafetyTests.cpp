// The keyword expression is the only user text that reaches the full-text index.
// Whatever a question holds — FTS5 operators, column filters, quotes, stray
// parentheses, joiners, huge inputs — its expression is the one of its words
// separated by blanks, and the index takes it without an error.
#include "Knowledge/Retrieval/KnowledgeSearch.h"
#include "support/AsyncTest.h"
#include "support/DatabaseFixture.h"
#include "support/QtPrinters.h"

#include "SearchTestSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// sameWords is a second question, not an expected expression. Both go through the same function,
// so the cases do not repeat its rules on stop words, short tokens or the cap.
struct SafetyCase {
    const char* name;
    QString question;
    QString sameWords; // the question's words separated by blanks only
};

// Both tests below run over this one list, so a new case is checked for its expression and also
// against a real index.
std::vector<SafetyCase> safetyCases()
{
    QString tenThousand;
    QString tenThousandWords;
    // Each turn adds 15 characters, so 667 turns give 10,005 and the cut to 10,000 takes just the
    // last five. The final piece still holds the whole word "refunds", so no shortened word
    // appears that its counterpart lacks.
    while (tenThousand.size() < 10000) {
        tenThousand += u"refunds\"(*:^-) "_s;
        tenThousandWords += u"refunds "_s;
    }
    tenThousand.truncate(10000);
    // A thousand words go far beyond the cap of 24 tokens. The joining OR is a stop word, so the
    // question with it and the one without keep the same first words.
    QStringList distinct;
    for (int i = 0; i < 1000; ++i)
        distinct << u"word%1"_s.arg(i);
    return {
        {"balanced double quotes", u"\"billing gateway\" refunds"_s, u"billing gateway refunds"_s},
        {"unbalanced double quote", u"billing \"gateway refunds"_s, u"billing gateway refunds"_s},
        {"doubled double quotes", u"\"\"billing\"\"\""_s, u"billing"_s},
        {"NEAR group", u"NEAR(refunds gateway)"_s, u"near refunds gateway"_s},
        {"NEAR with distance", u"NEAR(refunds gateway, 2)"_s, u"near refunds gateway 2"_s},
        {"prefix star", u"refund* gate*"_s, u"refund gate"_s},
        {"lone star", u"*"_s, u""_s},
        {"column filter", u"title: refunds"_s, u"title refunds"_s},
        {"column set filter", u"{title content}: refunds"_s, u"title content refunds"_s},
        {"negated column filter", u"-{content}: gateway"_s, u"content gateway"_s},
        {"initial token caret", u"^refunds"_s, u"refunds"_s},
        {"minus", u"-refunds -gateway"_s, u"refunds gateway"_s},
        {"AND NOT", u"refunds AND NOT gateway"_s, u"refunds gateway"_s},
        {"upper-case OR between words", u"refunds OR gateway"_s, u"refunds gateway"_s},
        {"unbalanced opening parenthesis", u"((refunds gateway"_s, u"refunds gateway"_s},
        {"unbalanced closing parenthesis", u"refunds) gateway))"_s, u"refunds gateway"_s},
        {"plus and colon", u"+refunds:gateway"_s, u"refunds gateway"_s},
        {"lone zero-width joiner", u"\u200D"_s, u"\u200D"_s},
        {"zero-width joiners around a quote", u"\u200D\"\u200D"_s, u"\u200D \u200D"_s},
        {"SQL in the question", u"'); DROP TABLE documents; --"_s, u"drop table documents"_s},
        {"NUL and control characters", u"refunds\u0000gateway\u0007"_s, u"refunds gateway"_s},
        {"lone surrogate", u"refunds"_s + QChar(0xD800) + u"gateway"_s, u"refunds gateway"_s},
        {"10,000 characters", tenThousand, tenThousandWords},
        {"1,000 distinct words", distinct.join(u" OR "_s), distinct.join(u' ')},
    };
}

// Two absent expressions count as equal, which is how the lone star matches the empty question.
TEST(KeywordSafety, ExpressionIsThatOfTheSameWords)
{
    for (const SafetyCase& c : safetyCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KnowledgeSearch::ftsExpression(c.question), KnowledgeSearch::ftsExpression(c.sameWords));
        // Every token is one quoted string, and nothing outside the quotes but the joins.
        if (const auto expression = KnowledgeSearch::ftsExpression(c.question)) {
            // Takes out the quoted strings and then the joins. From "refunds" OR "gateway" the
            // first step leaves a bare OR with its blanks and the second leaves nothing; whatever
            // remains would be read by FTS5 as syntax, and is printed on failure.
            QString outside = *expression;
            outside.remove(QRegularExpression(u"\"[^\"]*\""_s));
            EXPECT_TRUE(outside.remove(u" OR "_s).isEmpty()) << outside.toStdString();
        }
    }
}

class KeywordSafetyIndexTest : public DatabaseFixture {};

// Runs each expression against a real database, since the text comparison above cannot show
// whether FTS5 accepts it.
TEST_F(KeywordSafetyIndexTest, TheIndexTakesEveryExpression)
{
    const KnowledgeCorpus::Corpus corpus = KnowledgeCorpus::build(db, QDateTime::currentDateTimeUtc());
    KnowledgeSearch search;
    search.repository = KnowledgeRepository{db};
    search.vectors = std::make_shared<VectorIndex>(KnowledgeRepository{db});
    // The second limit is the semantic one; zero turns that path off, so the search needs no
    // embedder and none is set here.
    search.limits = {15, 0, 15, 8, 2, 0.3f};
    search.graph = GraphRepository{db};
    for (const SafetyCase& c : safetyCases()) {
        SCOPED_TRACE(c.name);
        std::optional<KnowledgeSearch::Outcome> outcome;
        EXPECT_NO_THROW(outcome = await(search.search(c.question, corpus.projectID)));
        // A question without an expression has nothing to hand to the index, so the direct query
        // is skipped for it and just the whole search above is run.
        if (const auto expression = KnowledgeSearch::ftsExpression(c.question)) {
            QStringList ids;
            EXPECT_NO_THROW(ids = await(search.repository.keywordSearch(corpus.projectID, *expression, 15)));
            // The same words must find the same chunks in the same order, whatever signs stood
            // around them.
            EXPECT_EQ(ids, await(search.repository.keywordSearch(corpus.projectID,
                                                                 *KnowledgeSearch::ftsExpression(c.sameWords), 15)));
        }
    }
    // The tables are all still there.
    EXPECT_EQ(count(u"documents"_s), 14);
}

} // namespace
