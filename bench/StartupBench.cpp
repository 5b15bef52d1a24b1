// Start-up of the real program: from process start to its "Startup: ready in N ms"
// line (the program's own measure, which this benchmark reports as the time of an
// iteration), on an empty database and on one holding 1,000 meetings with 100,000
// transcript segments in the remembered project. Each iteration launches the
// program (offscreen, its data in a folder of its own), waits for the line and
// quits it with SIGTERM. Building the data is not timed.
//
// The line comes once the window is up; the launch's database work (migration,
// repairing cut-off meetings, loading the projects, retention, queueing what is
// not yet knowledge) runs on after it. BM_LaunchWork times that too, in this
// process: from building the root with the program's own setup to the main window
// drawn and the launch sequence finished, on the same two data folders.
#include "App/AppDelegate.h"
#include "App/AppEnvironment.h"
#include "App/BrennovaleApp.h"
#include "Persistence/Database/Database.h"
#include "Persistence/Migrations/Migrations.h"
#include "support/AsyncTest.h"

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include "QtBenchmarkMain.h"

#include <csignal>
#include <functional>
#include <memory>

namespace {

const QString projectID = QStringLiteral("0C0FFEE0-0000-4000-8000-000000000001");

// 1,000 meetings of 100 segments each in one project, written by SQL itself.
void fill(Database& db)
{
    const QString script = QStringLiteral(
        "INSERT INTO projects (id, name, created_at, updated_at) VALUES "
        "('PROJECT', 'Benchmark project', '2026-01-01T08:00:00.000', '2026-01-01T08:00:00.000');"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
        "INSERT INTO meetings (id, project_id, title, language, started_at, ended_at, status, "
        "transcription_provider, created_at) "
        "SELECT printf('%08X-0000-4000-8000-000000000000', i), 'PROJECT', 'Weekly sync ' || i, 'en', "
        "strftime('%Y-%m-%dT%H:%M:%S.000', '2026-01-01', '+' || i || ' hours'), "
        "strftime('%Y-%m-%dT%H:%M:%S.000', '2026-01-01', '+' || i || ' hours', '+50 minutes'), "
        "'completed', 'deepgram', strftime('%Y-%m-%dT%H:%M:%S.000', '2026-01-01', '+' || i || ' hours') FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
        "INSERT INTO transcript_segments (id, meeting_id, text, language, start_time_ms, end_time_ms, created_at) "
        "SELECT printf('%08X-0000-4000-9000-000000000000', i), "
        "printf('%08X-0000-4000-8000-000000000000', i / 100 + 1), "
        "'We should move the deployment to Thursday and ask the client about the API limits.', 'en', "
        "(i % 100) * 3000, (i % 100) * 3000 + 2500, '2026-01-01T09:00:00.000' FROM n;")
                               .replace(QStringLiteral("PROJECT"), projectID);
    await(db.executeScript(script));
}

// A data folder with the preferences remembering the project.
struct DataFolder {
    QTemporaryDir folder;
    QTemporaryDir home;

    explicit DataFolder(bool filled)
    {
        Database db(folder.filePath(QStringLiteral("brennovale.sqlite")));
        await(db.migrate(Migrations::all()));
        if (filled)
            fill(db);
        db.drain();
    }
};

int startupLines(const QString& log)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return QString::fromUtf8(file.readAll()).count(QStringLiteral("Startup: ready in "));
}

// Launches the program once; the milliseconds of its start-up line, or -1.
qint64 launchOnce(DataFolder& data)
{
    const QString log = data.folder.filePath(QStringLiteral("Logs/diagnostics.log"));
    const int before = startupLines(log);

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), data.home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), data.home.filePath(QStringLiteral(".config")));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(BRENNOVALE_PROGRAM), {QStringLiteral("-demoDataFolder"), data.folder.path()});
    if (!program.waitForStarted(10000))
        return -1;

    // The line goes through the log's writer thread: poll the file.
    QElapsedTimer waited;
    waited.start();
    while (startupLines(log) == before && waited.elapsed() < 30000)
        QThread::msleep(2);

    ::kill(pid_t(program.processId()), SIGTERM); // the program's orderly quit
    program.waitForFinished(30000);

    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression form(QStringLiteral("Startup: ready in (\\d+) ms"));
    QRegularExpressionMatchIterator matches = form.globalMatch(QString::fromUtf8(file.readAll()));
    qint64 last = -1;
    while (matches.hasNext())
        last = matches.next().captured(1).toLongLong();
    return startupLines(log) > before ? last : -1;
}

// Times `launch` on the data folder of the benchmark's argument (1: filled), after
// one launch that remembers the project and warms the file cache; a launch that
// gives -1 ends the benchmark with `failure`.
void timeLaunches(benchmark::State& state, const std::function<qint64(DataFolder&)>& launch, const char* failure)
{
    DataFolder data(state.range(0) != 0);
    launch(data);
    for (auto _ : state) {
        const qint64 milliseconds = launch(data);
        if (milliseconds < 0) {
            state.SkipWithError(failure);
            return;
        }
        state.SetIterationTime(double(milliseconds) / 1000.0);
    }
    state.SetLabel(state.range(0) ? "1,000 meetings, 100,000 segments" : "empty database");
}

void BM_Startup(benchmark::State& state)
{
    timeLaunches(state, launchOnce, "the program wrote no start-up line");
}

} // namespace

BENCHMARK(BM_Startup)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// One launch in this process as main() does it; the milliseconds until the main
// window is drawn and the launch sequence has finished, or -1.
qint64 launchInProcess(DataFolder& data)
{
    qputenv("HOME", QFile::encodeName(data.home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(data.home.filePath(QStringLiteral(".config"))));
    const QStringList arguments{QStringLiteral("brennovale"), QStringLiteral("-demoDataFolder"), data.folder.path()};
    QElapsedTimer elapsed;
    elapsed.start();
    auto root = std::make_unique<AppEnvironment>(AppEnvironment::Setup::standard(arguments));
    auto scene = std::make_unique<BrennovaleApp>(*root, false);
    scene->openMainWindow();
    AppDelegate::applicationDidFinishLaunching(*root);
    processEventsUntil([&] { return root->isLaunched(); });
    QApplication::processEvents(); // drawn
    const qint64 milliseconds = root->isLaunched() ? elapsed.elapsed() : -1;

    // Quit as the program does: the windows first, then the root's orderly end.
    scene.reset();
    await(root->shutdown());
    root.reset();
    return milliseconds;
}

void BM_LaunchWork(benchmark::State& state)
{
    QApplication::setApplicationName(QStringLiteral("Brennovale"));
    QApplication::setOrganizationDomain(QStringLiteral("brennovale.com"));
    timeLaunches(state, launchInProcess, "the launch did not finish within a minute");
}
BENCHMARK(BM_LaunchWork)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

QT_WIDGET_BENCHMARK_MAIN();
