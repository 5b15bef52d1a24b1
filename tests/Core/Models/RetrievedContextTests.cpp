/*
 * Checks that a context collects the IDs of its sources into a set, which is empty when there are
 * no sources.
 */
#include "Core/Models/RetrievedContext.h"

#include <gtest/gtest.h>

namespace {

TEST(RetrievedContext, sourceIDsAreTheNumberedSources)
{
    RetrievedContext context;
    EXPECT_TRUE(context.sourceIDs().isEmpty());
    for (const char* id : {"S1", "S2", "S3"})
        context.sources.push_back(RetrievedContext::Source{QString::fromUtf8(id), KnowledgeHit{}});
    EXPECT_EQ(context.sourceIDs(), (QSet<QString>{"S1", "S2", "S3"}));
}

} // namespace
