#include "Core/Configuration/DataFolder.h"

#include "Core/Configuration/LaunchArguments.h"
#include "Core/Utilities/DescribedError.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace {

// Creates the folder and whichever of its parents are missing, each with mode
// 0700. A folder that already exists is the user's and keeps its mode: the data
// folder may be one they chose (-demoDataFolder ~). Throws when the folder cannot
// be made.
void createPrivateFolder(const QString& folder)
{
    namespace fs = std::filesystem;
    const fs::path target(QFile::encodeName(folder).toStdString());
    std::error_code error;
    std::vector<fs::path> missing;
    for (fs::path p = target; !p.empty() && !fs::exists(p, error); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path())
            break;
    }
    QString failure;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Made with 0700 from the start, then set exactly (the umask may have
        // taken bits away). Made by someone else meanwhile: left alone.
        if (::mkdir(it->c_str(), 0700) == 0) {
            fs::permissions(*it, fs::perms::owner_all, fs::perm_options::replace, error); // failure ignored
        } else if (errno != EEXIST) {
            failure = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
    }
    if (!fs::is_directory(target, error))
        throw DescribedError(QStringLiteral("Could not create the folder %1: %2")
                                 .arg(folder, failure.isEmpty() ? QStringLiteral("not a folder") : failure));
}

} // namespace

QString DataFolder::location(const std::optional<QStringList>& arguments)
{
    QString folder;
    if (auto demo = LaunchArguments::demoDataFolder(arguments); demo && !demo->isEmpty()) {
        folder = *demo;
    } else {
        const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (base.isEmpty())
            throw DescribedError(QStringLiteral("The user's data folder could not be found."));
        folder = base + QStringLiteral("/Brennovale");
    }
    createPrivateFolder(folder);
    return folder;
}
