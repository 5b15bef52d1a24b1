// Hostile files through the ingestion: the helper process that reads them stops
// at its limits, and the document fails with a message naming the limit; a
// cancellation kills the helper at once.
#include "IngestionTestSupport.h"

#include "Knowledge/Extraction/ExtractionError.h"
#include "support/HostileFiles.h"

#include <csignal>

namespace {

class IngestionHostileFileTest : public IngestionFixture { };

// The reason is only the inner part of the message; ExtractionError::unreadable builds the full
// text from it.
struct HostileCase {
    const char* name;
    QByteArray bytes;
    DocumentKind kind;
    ExtractionProcess::Limits limits;
    QString reason;
};

// Changes one limit and leaves the others at their defaults. For 256 it gives 268,435,456 bytes,
// which the message reports as 256 MB.
ExtractionProcess::Limits withMemory(qint64 mebibytes)
{
    ExtractionProcess::Limits limits;
    limits.memoryBytes = mebibytes * 1024 * 1024;
    return limits;
}

ExtractionProcess::Limits withProcessorTime(std::chrono::seconds seconds)
{
    ExtractionProcess::Limits limits;
    limits.processorTime = seconds;
    return limits;
}

TEST_F(IngestionHostileFileTest, aFilePastALimitFailsNamingTheLimit)
{
    const QByteArray paragraph = "<w:p><w:r><w:t>" + QByteArray(1000, 'a') + "</w:t></w:r></w:p>";
    const HostileCase cases[] = {
        {"huge-stream.pdf", HostileFiles::pdfWithHugeContentStream(1'500'000), DocumentKind::pdf, withMemory(256),
         u"reading it needs more than 256 MB of memory"_qs},
        {"forms.pdf", HostileFiles::pdfWithNestedForms(40), DocumentKind::pdf, withProcessorTime(1s),
         u"reading it takes longer than 1 second"_qs},
        {"text.rtf", "{\\rtf1 " + QByteArray(2000, 'a') + "}", DocumentKind::richText, [] {
             // The text limit sits one level deeper, so a lambda called on the spot sets it. The
             // file's 2000 letters are twice the 1000 allowed.
             ExtractionProcess::Limits limits;
             limits.text.maxCharacters = 1000;
             return limits;
         }(),
         u"the text is longer than 1000 characters"_qs},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before makeService, so that each case gets a service built with its own limits.
        extractionLimits = c.limits;
        makeService();
        const QString id = fileDocument(QString::fromUtf8(c.name), c.bytes, c.kind).id;
        events.clear();
        runAll({id}, false);

        const QString message = ExtractionError::unreadable(c.reason).description();
        const KnowledgeDocument failed = document(id);
        EXPECT_EQ(failed.status, IndexingStatus::failed);
        EXPECT_EQ(failed.errorMessage, message);
        // The same message must reach the document, its job and the diagnostics. The job type is
        // "index" because the run was not forced.
        EXPECT_EQ(jobs(id).back(), std::make_tuple(u"index"_qs, u"failed"_qs, std::optional<QString>(message)));
        EXPECT_TRUE(diagnostics().contains(u"Indexing failed: kind="_qs + toRaw(c.kind) + u" error="_qs + message));
        EXPECT_TRUE(HostileFiles::ownHelpers().empty());
    }
    // Checked after all cases: a file that can't be read fails before anything is sent for
    // embedding.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(IngestionHostileFileTest, cancellingAllKillsTheHelperAndLeavesTheDocumentPending)
{
    IngestionService& ingestion = makeService();
    const QString id = fileDocument("forms.pdf", HostileFiles::pdfWithNestedForms(40), DocumentKind::pdf).id;
    ingestion.enqueue({id}, false);
    ASSERT_TRUE(spinUntil([] { return !HostileFiles::ownHelpers().empty(); })) << "no helper started";
    // The process id must be taken now, since the list no longer holds the helper once it has been
    // killed.
    const pid_t helper = HostileFiles::ownHelpers().front();

    bool cancelled = false;
    // The coroutine uses the lambda's captures after it suspends, so the lambda needs a name and
    // must outlive the task. Calling a temporary one would leave the references dangling.
    auto cancelling = [&]() -> QCoro::Task<> {
        co_await ingestion.cancelAll();
        cancelled = true;
    };
    auto running = cancelling();
    ASSERT_TRUE(spinUntil([&] { return cancelled; }, 10s)) << "cancelAll waited for the helper";

    // Signal 0 sends nothing and only asks whether the process exists. A killed child that nobody
    // has waited for would still answer 0, so -1 means it was reaped too.
    EXPECT_EQ(::kill(helper, 0), -1) << "the helper is still there";
    EXPECT_EQ(document(id).status, IndexingStatus::pending);
    // A cancelled job carries no error message, unlike the failed ones above.
    EXPECT_EQ(jobs(id).back(), std::make_tuple(u"index"_qs, u"cancelled"_qs, std::optional<QString>()));
    // A cancelled document still ends with a finished event, so listeners aren't left with one
    // that seems to be running.
    EXPECT_EQ(eventsOf(id).back(), Event::finishedOf(id, projectID));
}

} // namespace
