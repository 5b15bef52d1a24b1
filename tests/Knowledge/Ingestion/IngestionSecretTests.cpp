// Private keys in imported files never leave the machine, whole or in part, even
// when the chunker spreads a key block over several chunks: real keys made by
// openssl and ssh-keygen (the sample_documents fixture) inside a Markdown note, a
// Python module and the same note written by LibreOffice in every rich format are
// indexed with embeddings and the language model's graph extraction on, and every
// request the fake service receives is searched for any piece of any key.
#include "IngestionTestSupport.h"

#include "Intelligence/Providers/OpenAIProvider.h"
#include "Knowledge/Extraction/DocumentExtractor.h"
#include "Knowledge/KnowledgeGraph/AIGraphExtractor.h"
#include "support/SampleDocuments.h"

#include <QJsonArray>
#include <QProcess>

namespace {

const char* const keyNames[] = {"rsa2048", "rsa3072", "rsa4096", "ec", "openssh-rsa4096", "openssh-ed25519"};

QString keyText(const char* name)
{
    return QString::fromUtf8(SampleDocuments::read(u"keys/"_qs + QString::fromUtf8(name) + u".pem"_qs)).trimmed();
}

// Pieces of 16 characters, every 8, of each line between a key's two marker lines.
QStringList keyPieces(const QString& key)
{
    QStringList pieces;
    for (const QString& line : key.split(u'\n')) {
        if (line.startsWith(u"-----"))
            continue;
        for (qsizetype at = 0; at + 16 <= line.size(); at += 8)
            pieces << line.mid(at, 16);
    }
    return pieces;
}

// The text a request sends: an embeddings request's inputs, a chat request's messages.
QStringList sentTexts(const FakeOpenAIServer::Request& request)
{
    if (request.route == FakeOpenAIServer::Route::embeddings)
        return request.inputs();
    QStringList texts;
    for (const QJsonValue& message : request.json.value(u"messages"_qs).toArray())
        texts << message.toObject().value(u"content"_qs).toString();
    return texts;
}

QCoro::Task<GraphExtraction> extractWith(AIGraphExtractor extractor, QString name, DocumentKind kind, QString text,
                                         CancellationToken token)
{
    auto extracting = extractor.extract(std::move(name), kind, std::move(text), std::move(token));
    co_return co_await std::move(extracting);
}

class IngestionSecretTest : public IngestionFixture {
protected:
    // The language model's graph extraction against the fake service, as the
    // knowledge store wires it.
    void makeServiceWithGraphExtraction()
    {
        server.setResponder(FakeOpenAIServer::Route::chatCompletions, [](const FakeOpenAIServer::Request&) {
            return FakeOpenAIServer::Answer::json(
                200, FakeOpenAIServer::completion(u"{\"entities\":[],\"relationships\":[]}"_qs));
        });
        IngestionService::Collaborators c = collaborators();
        const QUrl base = server.baseAddress();
        c.graphExtractor = [base]() -> QCoro::Task<std::optional<IngestionService::GraphExtract>> {
            const AIGraphExtractor extractor{std::make_shared<OpenAIProvider>(u"gpt-5.4-nano"_qs, u"sk-test-key"_qs, base)};
            co_return IngestionService::GraphExtract(
                [extractor](QString name, DocumentKind kind, QString text, CancellationToken token) {
                    return extractWith(extractor, std::move(name), kind, std::move(text), std::move(token));
                });
        };
        service = std::make_unique<IngestionService>(std::move(c));
    }
};

TEST_F(IngestionSecretTest, noPieceOfAPrivateKeyIsSentWhereverTheChunksSplitIt)
{
    QString note = u"# Staging server\n\nHow to reach the staging server.\n\n"_qs;
    QString module = u"\"\"\"Keys of the staging server.\"\"\"\n\n"_qs;
    QStringList pieces;
    for (const char* name : keyNames) {
        const QString key = keyText(name);
        ASSERT_TRUE(key.startsWith(u"-----BEGIN ")) << name;
        pieces << keyPieces(key);
        note += u"## The "_qs + QString::fromUtf8(name) + u" key\n\nKeep it out of the wiki.\n\n```\n"_qs + key
            + u"\n```\n\nRotate it after the release.\n\n"_qs;
        module += u"def "_qs + QString::fromUtf8(name).replace(u'-', u'_') + u"_key():\n    return \"\"\"\\\n"_qs + key
            + u"\n\"\"\"\n\n\n"_qs;
    }

    // Without masking the whole text first, a key block really is spread over
    // chunks that hold only one of its markers, or neither.
    const ExtractedText noteText =
        DocumentExtractor::extract(note.toUtf8(), DocumentKind::markdown, QUrl::fromLocalFile(u"/notes/keys.md"_qs));
    bool split = false;
    for (const ChunkDraft& draft : Chunker{settings.chunker}.chunk(noteText, DocumentKind::markdown))
        split = split || draft.content.contains(u"-----BEGIN "_qs) != draft.content.contains(u"-----END "_qs);
    ASSERT_TRUE(split) << "the fixture no longer splits a key block";

    QStringList ids;
    ids << fileDocument("keys.md", note.toUtf8(), DocumentKind::markdown).id;
    ids << fileDocument("keys.py", module.toUtf8(), DocumentKind::code).id;
    for (const char* name : {"keys.docx", "keys.doc", "keys.odt", "keys.rtf"})
        ids << fileDocument(QString::fromUtf8(name), SampleDocuments::read(QString::fromUtf8(name)), DocumentKind::richText).id;
    ids << fileDocument("keys.pdf", SampleDocuments::read(u"keys.pdf"_qs), DocumentKind::pdf).id;
    makeServiceWithGraphExtraction();
    runAll(ids, false);

    for (const QString& id : ids) {
        const KnowledgeDocument indexed = document(id);
        EXPECT_EQ(indexed.status, IndexingStatus::indexed) << indexed.name.toStdString() << ": "
                                                           << indexed.errorMessage.value_or(u""_qs).toStdString();
    }
    // Every document was embedded; every one but the code was sent for extraction.
    EXPECT_GE(server.requestCount(FakeOpenAIServer::Route::embeddings), int(ids.size()));
    EXPECT_EQ(server.requestCount(FakeOpenAIServer::Route::chatCompletions), int(ids.size()) - 1);

    int checked = 0;
    for (const FakeOpenAIServer::Request& request : server.requests()) {
        for (const QString& text : sentTexts(request)) {
            ++checked;
            for (const QString& piece : pieces)
                ASSERT_FALSE(text.contains(piece)) << "a piece of a key was sent: " << piece.toStdString() << "\nin: "
                                                   << text.toStdString();
        }
    }
    EXPECT_GT(checked, int(ids.size()));
}

// A key pasted without its end marker (a paste cut short): every fixture key with
// its last line gone, one also cut in the middle of a line, and a key openssl
// encrypts here, whose block begins with header lines. Some stand in a code
// block, some right before a paragraph of prose.
TEST_F(IngestionSecretTest, noLineOfAKeyCutShortIsSent)
{
    QProcess openssl;
    openssl.start(u"openssl"_qs, {u"genrsa"_qs, u"-traditional"_qs, u"-aes128"_qs, u"-passout"_qs, u"pass:staging"_qs,
                                  u"2048"_qs});
    ASSERT_TRUE(openssl.waitForFinished(60000)) << "openssl did not end";
    ASSERT_EQ(openssl.exitCode(), 0);
    QStringList keys{QString::fromUtf8(openssl.readAllStandardOutput()).trimmed()};
    ASSERT_TRUE(keys.front().contains(u"\nProc-Type: 4,ENCRYPTED\nDEK-Info: "_qs)) << keys.front().toStdString();
    for (const char* name : keyNames)
        keys << keyText(name);
    const QString whole = keyText("rsa4096");
    keys << whole.left(whole.size() / 2);

    QString note = u"# Keys cut short\n\n"_qs;
    QStringList pieces;
    for (qsizetype k = 0; k < keys.size(); ++k) {
        QString key = keys[k];
        if (const qsizetype end = key.indexOf(u"\n-----END "_qs); end >= 0)
            key.truncate(end);
        ASSERT_FALSE(key.contains(u"-----END "_qs));
        pieces << keyPieces(key);
        note += u"## Key "_qs + QString::number(k + 1) + u"\n\n"_qs;
        note += k % 2 == 0 ? u"```\n"_qs + key + u"\n```\n\n"_qs : key + u"\n\n"_qs;
        note += u"The paste above was cut short; rotate that key today.\n\n"_qs;
    }
    ASSERT_GT(pieces.size(), 500);

    const QString id = fileDocument("cut-keys.md", note.toUtf8(), DocumentKind::markdown).id;
    makeServiceWithGraphExtraction();
    runAll({id}, false);
    const KnowledgeDocument indexed = document(id);
    EXPECT_EQ(indexed.status, IndexingStatus::indexed) << indexed.errorMessage.value_or(u""_qs).toStdString();
    EXPECT_GE(server.requestCount(FakeOpenAIServer::Route::embeddings), 1);
    EXPECT_EQ(server.requestCount(FakeOpenAIServer::Route::chatCompletions), 1);

    int prose = 0;
    for (const FakeOpenAIServer::Request& request : server.requests()) {
        for (const QString& text : sentTexts(request)) {
            prose += int(text.count(u"rotate that key today"_qs));
            for (const QString& piece : pieces)
                ASSERT_FALSE(text.contains(piece)) << "a piece of a key was sent: " << piece.toStdString() << "\nin: "
                                                   << text.toStdString();
        }
    }
    // The prose after each key still goes out: a key that is cut short ends at it.
    EXPECT_GE(prose, int(keys.size()));
}

} // namespace
