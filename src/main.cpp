#include "App/AppDelegate.h"
#include "App/AppEnvironment.h"
#include "App/BrennovaleApp.h"
#include "App/RunningCopy.h"
#include "App/TerminationSignals.h"
#include "Persistence/Database/Database.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <memory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brennovale"));
    QApplication::setOrganizationDomain(QStringLiteral("brennovale.com"));

    // One copy per data folder: a second launch on the same folder shows the
    // running copy's window and ends before it opens the database.
    std::unique_ptr<RunningCopy> runningCopy;
    try {
        const QString folder = QFileInfo(Database::defaultURL(QApplication::arguments())).absolutePath();
        runningCopy = std::make_unique<RunningCopy>(folder);
    } catch (const DescribedError&) {
        // No data folder: the root says so and runs on a database of its own in memory.
    }
    if (runningCopy && runningCopy->outcome() == RunningCopy::Outcome::handedOver) {
        qInfo("Brennovale is already running on this data folder; its window was brought to the front.");
        return 0;
    }
    if (runningCopy && runningCopy->outcome() == RunningCopy::Outcome::unreachable) {
        // A launch from the desktop has no terminal: the user is told on screen.
        const RunningCopy::Notice notice = runningCopy->notice();
        qCritical("%s %s", qUtf8Printable(notice.text), qUtf8Printable(notice.informativeText));
        QMessageBox box(QMessageBox::Warning, notice.title, notice.text, QMessageBox::Close);
        box.setObjectName(QStringLiteral("runningCopyNotice"));
        box.setTextFormat(Qt::PlainText); // the folder's name is the user's
        box.setInformativeText(notice.informativeText);
        box.exec();
        return 1;
    }

    AppEnvironment::Setup setup = AppEnvironment::Setup::standard(QApplication::arguments());
    if (runningCopy && runningCopy->outcome() == RunningCopy::Outcome::readOnly) {
        // Without the lock another copy may write the folder at any time: this
        // one reads what is there and writes nothing.
        qWarning("Brennovale cannot lock its data folder (%s); changes this session will not be saved.",
                 qUtf8Printable(runningCopy->lockFailure()));
        setup.writeRefused = QStringLiteral("the data folder cannot be locked: ") + runningCopy->lockFailure();
    }

    // A termination signal becomes a quit request, which the root carries out in order.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &app, &QCoreApplication::quit);

    std::unique_ptr<AppEnvironment> env;
    try {
        env = std::make_unique<AppEnvironment>(std::move(setup));
    } catch (const DescribedError& error) {
        // Not even an in-memory database: nothing can run.
        qCritical("Brennovale cannot start: %s", qUtf8Printable(error.description()));
        return 1;
    }

    // The scene goes before the root: its windows read the root's stores. A quit
    // request closes the windows first (their last edits are saved), stops the
    // meeting and drains the queued writes before the event loop returns.
    auto scene = std::make_unique<BrennovaleApp>(*env);
    scene->openMainWindow();
    if (runningCopy)
        QObject::connect(runningCopy.get(), &RunningCopy::showRequested, scene.get(), &BrennovaleApp::openMainWindow);
    AppDelegate::applicationDidFinishLaunching(*env);
    const int status = QApplication::exec();
    scene.reset();
    env.reset();
    runningCopy.reset(); // the folder is free once the database is closed
    return status;
}
