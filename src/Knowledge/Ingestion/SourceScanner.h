#pragma once

#include "Core/Models/DocumentKind.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <chrono>
#include <optional>

// Expands the files and folders the user drops or chooses into the files worth
// importing. A folder inside a git work tree is listed by git, so the repository's
// ignore rules apply; any other folder is walked. Build output, dependency and
// tool folders, secrets, keys, lock files, databases and minified files are left
// out; each file needs a kind the system can index and a size within its limit;
// at most `maxFiles` are taken. A chosen symbolic link to a folder is followed;
// any other symbolic link is never followed or taken, and FIFOs, sockets and
// devices are never opened. Stateless and synchronous: `scan`
// may take long (it starts git and walks folders), so callers run it off the GUI
// thread.
class SourceScanner {
public:
    struct Result {
        QList<QUrl> files; // local file URLs of clean paths, in the order found
        int skipped = 0;   // candidate files that were not taken
        bool truncated = false; // the limit was reached and at least one more candidate seen

        bool operator==(const Result&) const = default;
    };

    static constexpr int maxFiles = 3000;
    // How long git may take to list a folder. A healthy repository lists at once;
    // one on a hung network mount, or behind a lock git waits on, must not hold
    // the import: past the limit git is stopped and the folder is walked instead.
    static constexpr std::chrono::milliseconds gitTimeLimit{30000};

    static Result scan(const QList<QUrl>& urls, std::chrono::milliseconds gitLimit = gitTimeLimit);

    // The kind of a file by its name; absent when the file is excluded or not importable.
    static std::optional<DocumentKind> kind(const QUrl& url);
    static std::optional<DocumentKind> kindOfName(QStringView fileName);

    // The excluded-file rules, applied to a lower-cased file name.
    static bool isExcludedFile(QStringView lowerCasedName);

    // The largest size in bytes a file of the kind may have to be taken.
    static qint64 sizeLimit(DocumentKind kind);

    // True when the path, below `root`, passes through a folder with an excluded
    // name (or is itself named like one). Only the components below the root count.
    static bool isInExcludedDirectory(const QString& path, const QString& root);

private:
    class Collector;

    // The files git lists in the folder (tracked, plus untracked ones the ignore
    // rules keep), as clean absolute paths; absent when git is missing or the
    // folder is not inside a work tree, or git took longer than `limit`.
    static std::optional<QStringList> gitFiles(const QString& folder, std::chrono::milliseconds limit);
};
