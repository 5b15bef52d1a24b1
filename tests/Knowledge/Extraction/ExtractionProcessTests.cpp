// The extraction helper as the ingestion runs it: a real child process under a
// memory, a processor-time and a wall-clock limit, fed hostile files made here.
// Each limit is shown by a file that only that limit stops, and the message says
// which limit it was.
#include "ExtractionTestSupport.h"

#include "Core/Utilities/OperationCancelled.h"
#include "Core/Utilities/PathExtension.h"
#include "Knowledge/Extraction/ExtractionMessage.h"
#include "Knowledge/Extraction/ExtractionProcess.h"
#include "support/AsyncTest.h"
#include "support/HostileFiles.h"
#include "support/SampleDocuments.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

inline void PrintTo(const ExtractedText& text, std::ostream* os)
{
    for (const ExtractedText::Page& page : text.pages)
        *os << "[page " << page.number.value_or(0) << "] " << page.text.toStdString() << "\n";
}

namespace {

struct HelperRun {
    std::optional<ExtractedText> text;
    std::optional<ExtractionError> error;
    bool cancelled = false;
    bool ended = false;

    std::string describe() const
    {
        if (text)
            return "text of " + std::to_string(text->fullText().size()) + " characters";
        if (error)
            return "error: " + error->description().toStdString();
        return cancelled ? "cancelled" : "still running";
    }
};

QCoro::Task<> runInto(std::shared_ptr<HelperRun> run, QByteArray data, DocumentKind kind, QString fileName,
                      CancellationToken token, ExtractionProcess::Limits limits)
{
    try {
        auto reading = ExtractionProcess::run(std::move(data), kind, pathExtension(fileName).toLower(), token, limits);
        const QByteArray message = co_await std::move(reading);
        run->text = ExtractionMessage::decode(message);
    } catch (const ExtractionError& error) {
        run->error = error;
    } catch (const OperationCancelled&) {
        run->cancelled = true;
    }
    run->ended = true;
}

// Starts the helper on `data`; the run fills in as it ends.
std::shared_ptr<HelperRun> start(const QByteArray& data, DocumentKind kind, const QString& fileName,
                                 ExtractionProcess::Limits limits = {}, CancellationToken token = {})
{
    auto run = std::make_shared<HelperRun>();
    runInto(run, data, kind, fileName, std::move(token), limits); // ends by itself
    return run;
}

// Runs the helper to its end; the limit only bounds a failing wait.
HelperRun read(const QByteArray& data, DocumentKind kind, const QString& fileName, ExtractionProcess::Limits limits = {})
{
    const std::shared_ptr<HelperRun> run = start(data, kind, fileName, limits);
    EXPECT_TRUE(spinUntil([&] { return run->ended; }, 240s)) << "the helper did not end";
    return *run;
}

TEST(ExtractionProcess, TheHelperLiesBesideTheRunningProgram)
{
    EXPECT_EQ(ExtractionProcess::helperPath(), QCoreApplication::applicationDirPath() + u"/brennovale-extract"_qs);
    EXPECT_TRUE(QFileInfo(ExtractionProcess::helperPath()).isExecutable());
    EXPECT_TRUE(ExtractionProcess::isolates(DocumentKind::pdf));
    EXPECT_TRUE(ExtractionProcess::isolates(DocumentKind::richText));
    for (DocumentKind plain : {DocumentKind::markdown, DocumentKind::text, DocumentKind::code, DocumentKind::table,
                               DocumentKind::data, DocumentKind::meeting, DocumentKind::record})
        EXPECT_FALSE(ExtractionProcess::isolates(plain)) << toRaw(plain).toStdString();
}

struct Sample {
    const char* file;
    DocumentKind kind;
};

void PrintTo(const Sample& sample, std::ostream* os) { *os << sample.file; }

class HelperSample : public testing::TestWithParam<Sample> { };

TEST_P(HelperSample, GivesThePagesTheReaderGivesInProcess)
{
    const QString name = QString::fromUtf8(GetParam().file);
    const QByteArray bytes = SampleDocuments::read(name);
    ASSERT_FALSE(bytes.isEmpty());
    const ExtractedText expected =
        DocumentExtractor::extract(bytes, GetParam().kind, QUrl::fromLocalFile(u"/documents/"_qs + name));
    const HelperRun run = read(bytes, GetParam().kind, name);
    ASSERT_TRUE(run.text) << run.describe();
    EXPECT_EQ(*run.text, expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, HelperSample,
                         testing::Values(Sample{"sample.docx", DocumentKind::richText},
                                         Sample{"sample.odt", DocumentKind::richText},
                                         Sample{"sample.rtf", DocumentKind::richText},
                                         Sample{"sample.doc", DocumentKind::richText},
                                         Sample{"sample.pdf", DocumentKind::pdf}),
                         [](const testing::TestParamInfo<Sample>& info) {
                             return QString::fromUtf8(info.param.file).replace(u'.', u'_').toStdString();
                         });

TEST(ExtractionProcess, ReaderErrorsComeBackAsTheyAre)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        DocumentKind kind;
        ExtractionError expected;
    };
    const Case cases[] = {
        {"locked.pdf", SampleDocuments::read(u"locked.pdf"_qs), DocumentKind::pdf, ExtractionError::passwordProtected()},
        {"locked.odt", SampleDocuments::read(u"locked.odt"_qs), DocumentKind::richText,
         ExtractionError::unreadable(u"the OpenDocument text is password-protected"_qs)},
        {"nothing.pdf", "no PDF at all", DocumentKind::pdf, ExtractionError::unreadable(u"not a valid PDF"_qs)},
        {"blank.rtf", "{\\rtf1 }", DocumentKind::richText, ExtractionError::empty()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HelperRun run = read(c.bytes, c.kind, QString::fromUtf8(c.name));
        ASSERT_TRUE(run.error) << run.describe();
        EXPECT_EQ(*run.error, c.expected) << run.describe();
    }
}

TEST(ExtractionProcess, APdfThatGrowsPastTheMemoryLimitIsStoppedSayingSo)
{
    // About 40 KB that a PDF reader turns into more than 2 GB; the time limits
    // are far away.
    const QByteArray pdf = HostileFiles::pdfWithHugeContentStream(1'500'000);
    EXPECT_LT(pdf.size(), 100 * 1024);
    ExtractionProcess::Limits limits;
    limits.memoryBytes = qint64(512) * 1024 * 1024;
    const HelperRun run = read(pdf, DocumentKind::pdf, u"huge-stream.pdf"_qs, limits);
    ASSERT_TRUE(run.error) << run.describe();
    EXPECT_EQ(*run.error, ExtractionError::unreadable(u"reading it needs more than 512 MB of memory"_qs));
}

TEST(ExtractionProcess, APdfThatNeverEndsIsStoppedByTheProcessorTimeLimit)
{
    // Forms 40 deep, each drawing the next twice, in constant memory.
    ExtractionProcess::Limits limits;
    limits.processorTime = 1s;
    limits.wallTime = 200s;
    const HelperRun run = read(HostileFiles::pdfWithNestedForms(40), DocumentKind::pdf, u"forms.pdf"_qs, limits);
    ASSERT_TRUE(run.error) << run.describe();
    EXPECT_EQ(*run.error, ExtractionError::unreadable(u"reading it takes longer than 1 second"_qs));
}

TEST(ExtractionProcess, AHelperThatGetsNoProcessorTimeIsStoppedByTheWallClock)
{
    ExtractionProcess::Limits limits;
    limits.processorTime = 3600s;
    limits.wallTime = 2s;
    const HelperRun run = read(HostileFiles::pdfWithNestedForms(40), DocumentKind::pdf, u"forms.pdf"_qs, limits);
    ASSERT_TRUE(run.error) << run.describe();
    EXPECT_EQ(*run.error, ExtractionError::unreadable(u"reading it takes longer than 2 seconds"_qs));
}

// The helper gets about a tenth of a processor (it is stopped 450 ms of every
// 500), so its processor-time limit of 2 s cannot end it for many seconds: only
// the wall clock, bound by default to the same 2 s, can end it sooner. The message
// names 2 seconds, and so must the time it took.
TEST(ExtractionProcess, AHelperThatUsesItsProcessorTimeSlowlyStopsWithinTheTimeItsMessageNames)
{
    ASSERT_TRUE(HostileFiles::ownHelpers().empty());
    ExtractionProcess::Limits limits;
    limits.processorTime = 2s;
    std::atomic<bool> stop{false};
    std::thread throttle([&stop] {
        std::vector<pid_t> helpers;
        while (!stop && helpers.empty()) {
            helpers = HostileFiles::ownHelpers();
            std::this_thread::sleep_for(1ms);
        }
        while (!stop) {
            for (pid_t helper : helpers)
                ::kill(helper, SIGSTOP);
            std::this_thread::sleep_for(450ms);
            for (pid_t helper : helpers)
                ::kill(helper, SIGCONT);
            std::this_thread::sleep_for(50ms);
        }
    });
    QElapsedTimer clock;
    clock.start();
    const std::shared_ptr<HelperRun> run = start(HostileFiles::pdfWithNestedForms(40), DocumentKind::pdf, u"forms.pdf"_qs, limits);
    const bool ended = spinUntil([&] { return run->ended; }, 60s);
    const qint64 took = clock.elapsed();
    stop = true;
    throttle.join();
    ASSERT_TRUE(ended) << "the helper did not end";
    ASSERT_TRUE(run->error) << run->describe();
    EXPECT_EQ(*run->error, ExtractionError::unreadable(u"reading it takes longer than 2 seconds"_qs));
    EXPECT_LT(took, 6000) << "the helper ran on until its processor time was used up";
}

TEST(ExtractionProcess, AWordFileOfHundredsOfMegabytesOfTextStopsAtTheTextLimit)
{
    // Under 1 MB holding 240 MB of paragraphs: within the unpack cap, so only the
    // text limit stops it, long before the reader holds 480 MB of text.
    const QByteArray paragraph = "<w:p><w:r><w:t>" + QByteArray(1000, 'a') + "</w:t></w:r></w:p>";
    QByteArray block;
    while (block.size() + paragraph.size() <= 1024 * 1024)
        block += paragraph;
    const QByteArray docx = HostileFiles::zipBomb(
        u"word/document.xml"_qs,
        "<?xml version=\"1.0\"?><w:document xmlns:w=\"" + wordNamespace + "\"><w:body>", block, 240,
        "</w:body></w:document>");
    EXPECT_LT(docx.size(), 1024 * 1024);
    const HelperRun run = read(docx, DocumentKind::richText, u"bomb.docx"_qs);
    ASSERT_TRUE(run.error) << run.describe();
    EXPECT_EQ(*run.error, TextLimit{}.tooLong());
}

// The file's bytes and the helper's text, each far more than a pipe holds, are
// handed over without the calling thread: the helper runs to its end while that
// thread (the GUI thread in the program) runs no events at all.
TEST(ExtractionProcess, TheHelperTakesTheFileAndGivesItsTextWhileTheCallerIsBusy)
{
    QByteArray rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}\n";
    for (int i = 0; rtf.size() < 2 * 1024 * 1024; ++i)
        rtf += "{\\pard Paragraph " + QByteArray::number(i) + " of the handbook, with the caf\\'e9 at nine.\\par}\n";
    rtf += '}';
    ASSERT_TRUE(HostileFiles::ownHelpers().empty());
    const std::shared_ptr<HelperRun> run = start(rtf, DocumentKind::richText, u"handbook.rtf"_qs);
    ASSERT_TRUE(spinUntil([] { return !HostileFiles::ownHelpers().empty(); })) << run->describe();

    // No events from here until the helper has ended (or the limit passed).
    const QDeadlineTimer limit(30s);
    while (!HostileFiles::ownHelpers().empty() && !limit.hasExpired())
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(HostileFiles::ownHelpers().empty()) << "the helper waited for the calling thread";

    ASSERT_TRUE(spinUntil([&] { return run->ended; }, 60s)) << run->describe();
    ASSERT_TRUE(run->text) << run->describe();
    EXPECT_EQ(*run->text, DocumentExtractor::extract(rtf, DocumentKind::richText,
                                                     QUrl::fromLocalFile(u"/documents/handbook.rtf"_qs)));
}

TEST(ExtractionProcess, CancellingKillsTheHelperAtOnce)
{
    ASSERT_TRUE(HostileFiles::ownHelpers().empty());
    CancellationToken token;
    const std::shared_ptr<HelperRun> run =
        start(HostileFiles::pdfWithNestedForms(40), DocumentKind::pdf, u"forms.pdf"_qs, {}, token);
    ASSERT_TRUE(spinUntil([] { return !HostileFiles::ownHelpers().empty(); })) << run->describe();
    const pid_t helper = HostileFiles::ownHelpers().front();

    token.cancel();
    ASSERT_TRUE(spinUntil([&] { return run->ended; }, 10s)) << "the run did not end";
    EXPECT_TRUE(run->cancelled) << run->describe();
    EXPECT_TRUE(HostileFiles::ownHelpers().empty());
    EXPECT_EQ(::kill(helper, 0), -1) << "the helper is still there";
}

} // namespace
