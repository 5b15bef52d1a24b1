#include "App/AppEnvironment.h"
#include "App/TerminationSignals.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include <memory>

namespace {

// The window's one line: the application-level error, else the project store's.
QString statusText(const AppEnvironment& env)
{
    if (env.startupError())
        return *env.startupError();
    if (env.projects().lastError())
        return *env.projects().lastError();
    return QStringLiteral("Brennovale");
}

} // namespace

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

    QMainWindow window;
    auto* status = new QLabel(statusText(*env), &window);
    status->setAlignment(Qt::AlignCenter);
    status->setWordWrap(true);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    const auto refresh = [&] { status->setText(statusText(*env)); };
    QObject::connect(env.get(), &AppEnvironment::startupErrorChanged, status, refresh);
    QObject::connect(&env->projects(), &ProjectStore::lastErrorChanged, status, refresh);
    window.setCentralWidget(status);
    window.resize(900, 600);
    window.setWindowTitle(QStringLiteral("Brennovale"));
    window.show();

    env->didFinishLaunching();
    // A quit request stops the meeting and drains the queued writes before the
    // event loop returns; then the window goes, and after it the root, which takes
    // the stores down in order.
    return QApplication::exec();
}
