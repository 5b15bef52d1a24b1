#include "Features/AI/SourceOpener.h"

#include "Core/Utilities/SerialExecutor.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QtConcurrent>

#include <sys/stat.h>

namespace {

// Types that make the desktop run something instead of showing a document.
const char* const programTypes[] = {
    "application/x-desktop",
    "application/x-executable",
    "application/x-sharedlib",
    "application/x-ms-dos-executable",
    "application/vnd.microsoft.portable-executable",
};

// The type itself, not what it derives from: scripts count as derived from
// application/x-executable, yet the desktop opens them in an editor.
bool isProgram(const QMimeType& type)
{
    QStringList names = type.aliases();
    names.append(type.name());
    for (const char* program : programTypes) {
        if (names.contains(QString::fromLatin1(program)))
            return true;
    }
    return false;
}

} // namespace

namespace SourceOpener {

QString openableFile(const QString& path)
{
    if (path.isEmpty())
        return {};
    const QString resolved = QFileInfo(path).canonicalFilePath(); // empty when it does not exist
    if (resolved.isEmpty())
        return {};
    struct stat status {};
    if (::stat(QFile::encodeName(resolved).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    // Name and content are each asked: a desktop entry renamed "notes.md" is still
    // one by its content, and a program file is refused by either.
    const QMimeDatabase database;
    for (auto mode : {QMimeDatabase::MatchDefault, QMimeDatabase::MatchContent, QMimeDatabase::MatchExtension}) {
        if (isProgram(database.mimeTypeForFile(resolved, mode)))
            return {};
    }
    return resolved;
}

QCoro::Task<bool> open(QString path, Opener opener)
{
    auto check = [path] { return openableFile(path); };
    const QString file = co_await SerialExecutor::awaitFuture(QtConcurrent::run(std::move(check)));
    if (file.isEmpty())
        co_return false;
    const QUrl address = QUrl::fromLocalFile(file);
    if (opener)
        opener(address);
    else
        QDesktopServices::openUrl(address);
    co_return true;
}

} // namespace SourceOpener
