#include "Persistence/Database/Database.h"
#include "Persistence/Migrations/Migrations.h"

#include <QApplication>
#include <QCoroTask>
#include <QLabel>
#include <QMainWindow>

#include <memory>

namespace {

// Opens the database at its default place; when that fails, an in-memory one
// serves the run and the window says that nothing will be saved.
std::shared_ptr<Database> openDatabase(QString& startupError)
{
    try {
        return std::make_shared<Database>(Database::defaultURL());
    } catch (const DescribedError& error) {
        startupError = QStringLiteral("Could not open the Brennovale database (") + error.description()
                       + QStringLiteral("). Changes this session will not be saved.");
    }
    return std::make_shared<Database>(QStringLiteral(":memory:"));
}

QCoro::Task<> launch(std::shared_ptr<Database> db, QLabel* status)
{
    try {
        co_await db->migrate(Migrations::all());
    } catch (const DescribedError& error) {
        status->setText(QStringLiteral("Database migration failed: ") + error.description());
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brennovale"));
    QApplication::setOrganizationDomain(QStringLiteral("brennovale.com"));

    QString startupError;
    std::shared_ptr<Database> db;
    try {
        db = openDatabase(startupError);
    } catch (const DescribedError& error) {
        qCritical("%s", qPrintable(error.description()));
        return 1;
    }

    QMainWindow window;
    auto* status = new QLabel(startupError.isEmpty() ? QStringLiteral("Brennovale") : startupError, &window);
    status->setAlignment(Qt::AlignCenter);
    status->setWordWrap(true);
    window.setCentralWidget(status);
    window.resize(720, 480);
    window.setWindowTitle(QStringLiteral("Brennovale"));
    window.show();

    launch(db, status);
    return app.exec();
}
