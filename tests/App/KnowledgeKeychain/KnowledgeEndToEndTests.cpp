// The composition root as the program builds it: a markdown file indexed by the
// real ingestion service (embeddings from the fake service), then the assistant's
// retrieval over it, with the key of the test session's keyring.
#include "App/AppFixture.h"
#include "Persistence/Keychain/KeychainStore.h"
#include "support/FakeOpenAIServer.h"

#include <QFile>

using namespace Qt::StringLiterals;
using Service = KeychainStore::Service;

namespace {

// A single test follows one file from disk to the assistant's sources, with a real keyring entry
// and a fake embeddings service. The key is stored before the root is made and is taken away
// halfway, so the same question is answered once with vectors and once by keywords alone.
class KnowledgeEndToEndTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        KeychainStore::save(u"sk-e2e-knowledge-0123456789"_s, Service::openAI, u"default"_s);
        openAI.setResponder(FakeOpenAIServer::Route::embeddings, FakeOpenAIServer::deterministicEmbeddings());
    }
    void TearDown() override
    {
        // The root goes first, so nothing is running that could still read the key when it is
        // removed. Removing it also keeps the entry from reaching later tests, even if this one
        // stopped early.
        AppFixture::TearDown();
        KeychainStore::remove(Service::openAI, u"default"_s);
    }

    FakeOpenAIServer openAI;
};

TEST_F(KnowledgeEndToEndTest, AnIndexedFileIsTheAssistantsFirstSourceAndKeywordsRemainWithoutAKey)
{
    QString projectID;
    prepareDatabase([&](Database& db) { projectID = SampleRows::project(db, u"Payments"_s); });
    // With graph extraction off, the embeddings route is the only one that needs a responder.
    prepareSetting(u"knowledge.aiGraphExtraction"_s, false);
    AppEnvironment::Setup s = setup();
    s.openAIBaseAddress = openAI.baseAddress();
    s.readOpenAIKey = KnowledgeStore::defaultKeyReader; // the keyring, as the program reads it
    makeRoot(std::move(s));

    const QString path = folder.filePath(u"Refunds.md"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# Refunds\nRefunds reach the customer through the settlement ledger within five days.\n");
    file.close();
    const QString documentID = SampleRows::document(*env->database(), projectID, path);
    // The sample row gets the file's kind and the name that the sources and the citation are
    // checked against below.
    await(env->database()->execute(u"UPDATE documents SET name = 'Refunds.md', kind = 'markdown' WHERE id = ?"_s,
                                   {documentID}));
    KnowledgeStore& knowledge = env->knowledge();
    // The project must be loaded, because the loop below watches the store's own document list and
    // not the database.
    await(knowledge.load(projectID));
    knowledge.ingestion().enqueue({documentID}, true);
    ASSERT_TRUE(spinUntil([&] {
        for (const KnowledgeDocument& document : knowledge.documents())
            if (document.id == documentID && document.status == IndexingStatus::indexed)
                return true;
        return false;
    }));
    // Shows that vectors were requested from the fake service and that the file was not indexed
    // for keywords only.
    EXPECT_GT(openAI.requestCount(FakeOpenAIServer::Route::embeddings), 0);

    const QString question = u"How long until refunds reach the settlement ledger?"_s;
    const auto withKey = await(knowledge.retrieveContext(question, std::nullopt, projectID));
    ASSERT_TRUE(withKey);
    ASSERT_FALSE(withKey->sources.empty());
    EXPECT_EQ(withKey->sources[0].id, u"S1"_s);
    EXPECT_EQ(withKey->sources[0].hit.documentName, u"Refunds.md"_s);
    EXPECT_TRUE(withKey->sources[0].hit.content.contains(u"settlement ledger"_s));
    EXPECT_TRUE(withKey->sources[0].hit.citation().startsWith(u"Refunds.md"_s))
        << withKey->sources[0].hit.citation().toStdString();
    // No note means that the retrieval did not have to fall back to keywords.
    EXPECT_EQ(withKey->notes, QStringList{});

    // The root keeps running while the key disappears, so the next retrieval must read the keyring
    // again and not reuse an earlier key.
    KeychainStore::remove(Service::openAI, u"default"_s);
    const auto withoutKey = await(knowledge.retrieveContext(question, std::nullopt, projectID));
    ASSERT_TRUE(withoutKey);
    ASSERT_FALSE(withoutKey->sources.empty());
    EXPECT_EQ(withoutKey->sources[0].hit.documentName, u"Refunds.md"_s);
    // The same document still comes first, but now by its words; the note below tells the user
    // why.
    EXPECT_EQ(withoutKey->sources[0].hit.match, KnowledgeHit::Match::keyword);
    EXPECT_EQ(withoutKey->notes,
              QStringList{u"Semantic search needs an OpenAI API key; showing keyword matches."_s});
}

} // namespace
