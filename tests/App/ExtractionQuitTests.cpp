// Quitting while a hostile file is being read, across real processes: the program
// is launched on a data folder whose one document is a PDF that no reader
// finishes; while its extraction helper reads it, the program is asked to quit
// (SIGTERM, as a session logout does). It ends at once (a second or two), the
// helper with it, and the document waits for the next launch.
#include "Persistence/Database/Database.h"
#include "Persistence/Migrations/Migrations.h"
#include "Persistence/Repositories/KnowledgeRepository.h"
#include "support/AsyncTest.h"
#include "support/HostileFiles.h"
#include "support/SampleRows.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

using namespace std::chrono_literals;

namespace {

TEST(ExtractionQuitTests, QuittingDuringAnEndlessExtractionEndsTheProgramAtOnce)
{
    QTemporaryDir data;
    QTemporaryDir home;
    ASSERT_TRUE(data.isValid() && home.isValid());
    const QString pdf = data.filePath(u"forms.pdf"_qs);
    {
        QFile file(pdf);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(HostileFiles::pdfWithNestedForms(40));
    }
    QString documentID;
    {
        auto db = std::make_shared<Database>(data.filePath(u"brennovale.sqlite"_qs));
        await(db->migrate(Migrations::all()));
        const QString projectID = SampleRows::project(*db);
        // A new document is pending: the launch queues it.
        documentID = await(KnowledgeRepository{db}.upsertDocument(projectID, pdf, DocumentKind::pdf, QFileInfo(pdf).size())).id;
        db->drain();
    }

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
    environment.insert(u"HOME"_qs, home.path());
    environment.insert(u"XDG_CONFIG_HOME"_qs, home.filePath(u".config"_qs));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(BRENNOVALE_PROGRAM), {u"-demoDataFolder"_qs, data.path()});
    ASSERT_TRUE(program.waitForStarted(30000));
    const pid_t pid = pid_t(program.processId());

    // The launch queues the document; once it is being indexed, its extraction
    // begins at once.
    {
        auto watcher = std::make_shared<Database>(data.filePath(u"brennovale.sqlite"_qs));
        const KnowledgeRepository documents{watcher};
        const QDeadlineTimer deadline(120s);
        std::optional<IndexingStatus> status;
        while (status != IndexingStatus::indexing && !deadline.hasExpired() && program.state() == QProcess::Running) {
            spinFor(20ms);
            status = await(documents.document(documentID))->status;
        }
        watcher->drain();
        ASSERT_EQ(status, IndexingStatus::indexing) << "the program did not begin indexing";
    }
    std::vector<pid_t> helpers;
    EXPECT_TRUE(spinUntil([&] {
        helpers = HostileFiles::helpersOf(pid);
        return !helpers.empty();
    })) << "the program reads the file without a helper";

    QElapsedTimer quitting;
    quitting.start();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(program.waitForFinished(30000)) << "the program did not quit";
    const qint64 milliseconds = quitting.elapsed();
    // A quit that waited for the reader would last until the helper's own limit
    // (a minute of processor time); one that kills it ends within a second or
    // two. The bound lies far from both, so a loaded machine cannot fail it.
    std::cout << "quitting took " << milliseconds << " ms\n";
    EXPECT_LT(milliseconds, 20000) << "quitting waited for the extraction";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    for (pid_t helper : helpers)
        EXPECT_EQ(::kill(helper, 0), -1) << "the helper outlived the program";

    auto db = std::make_shared<Database>(data.filePath(u"brennovale.sqlite"_qs));
    const std::optional<KnowledgeDocument> document = await(KnowledgeRepository{db}.document(documentID));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->status, IndexingStatus::pending);
    db->drain();
}

} // namespace
