#include "App/AppDelegate.h"
#include "App/AppEnvironment.h"
#include "App/BrennovaleApp.h"
#include "App/TerminationSignals.h"

#include <QApplication>

#include <memory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brennovale"));
    QApplication::setOrganizationDomain(QStringLiteral("brennovale.com"));

    // A termination signal becomes a quit request, which the root carries out in order.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &app, &QCoreApplication::quit);

    std::unique_ptr<AppEnvironment> env;
    try {
        env = std::make_unique<AppEnvironment>(AppEnvironment::Setup::standard(QApplication::arguments()));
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
    AppDelegate::applicationDidFinishLaunching(*env);
    const int status = QApplication::exec();
    scene.reset();
    env.reset();
    return status;
}
