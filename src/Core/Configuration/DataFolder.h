#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The folder of the program's data: the database file and the "Logs" folder.
namespace DataFolder {

// The -demoDataFolder folder when one is given (in `arguments`, which stand in for
// the command line, or in the running application's), else
// ~/.local/share/Brennovale. Missing folders are created with mode 0700; a folder
// that exists keeps its mode (it may be the user's own). Throws DescribedError
// when the folder cannot be found or created.
QString location(const std::optional<QStringList>& arguments = std::nullopt);

} // namespace DataFolder
