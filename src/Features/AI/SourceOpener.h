#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>

// Opens the file of a knowledge source with the desktop's default application.
// The path comes from the database, so it is never trusted to name something
// harmless: only an existing regular file (links resolved) that is neither a
// desktop entry nor a program is handed to the opener; anything else is left
// alone without a message, like a file that was moved since it was indexed.
namespace SourceOpener {

// Hands a file address to the desktop (QDesktopServices::openUrl by default).
using Opener = std::function<bool(const QUrl&)>;

// The file that `path` names once links are resolved, when it may be opened;
// an empty text otherwise. Reads the file system and the file's first bytes:
// call it off the GUI thread.
QString openableFile(const QString& path);

// Checks `path` on the thread pool, then hands the resolved file to `opener` on
// the calling thread. True when the opener was called.
QCoro::Task<bool> open(QString path, Opener opener = {});

} // namespace SourceOpener
