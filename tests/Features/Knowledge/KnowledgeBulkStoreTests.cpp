// The store's part after a project's knowledge was deleted: the worker stops and
// goes on afterwards, the test search is cleared and the shown project reloaded.
#include "KnowledgeStoreFixture.h"

namespace {

TEST_F(KnowledgeStoreTest, AfterABulkDeleteTheSearchIsClearedTheShownProjectReloadedAndTheQueueGoesOn)
{
    keys->set(std::nullopt); // keyword and graph hits only
    await(store->load(corpus.projectID));
    store->search(u"refunds"_s);
    ASSERT_TRUE(spinUntil([&] { return !store->isSearching(); }));
    ASSERT_FALSE(store->searchResults().empty());
    const std::size_t shown = store->documents().size();

    // The deleted project's document waits for a meeting to end; a row of the
    // shown project appears meanwhile.
    meetingActive->store(true);
    const QString waiting = indexFile(corpus.otherProjectID, u"waiting.md"_s, u"# Waiting\nSome words.\n"_s);
    ASSERT_TRUE(spinUntil([&] { return store->pausedForMeeting(); }));
    SampleRows::document(*db, corpus.projectID, folder.filePath(u"added.md"_s));

    await(store->holdIngestion());
    EXPECT_FALSE(store->ingestion().isWorking());
    exec(u"DELETE FROM documents WHERE project_id = ?"_s, {corpus.otherProjectID});
    await(store->didBulkDelete(corpus.otherProjectID));

    EXPECT_TRUE(store->searchResults().empty());
    EXPECT_TRUE(store->searchFacts().empty());
    EXPECT_EQ(store->projectID(), corpus.projectID);
    EXPECT_EQ(store->documents().size(), shown + 1);
    EXPECT_FALSE(store->ingestion().isHeld());

    // The queue runs again: a new document is indexed once the meeting ends, the
    // deleted one is passed over.
    const QString later = indexFile(corpus.projectID, u"later.md"_s, u"# Later\nMore words about refunds.\n"_s);
    meetingActive->store(false);
    EXPECT_TRUE(spinUntil([&] { return status(later) == u"keyword_only"_s; }, 30000ms));
    EXPECT_EQ(status(waiting), QString());
    EXPECT_TRUE(spinUntil([&] { return !store->pausedForMeeting(); }));
}

} // namespace
