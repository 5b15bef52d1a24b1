/*
 * Finds the argument that follows a dash-prefixed key; the first match wins.
 */
#include "Core/Configuration/LaunchArguments.h"

#include <QCoreApplication>

namespace LaunchArguments {

std::optional<QString> value(const QStringList& arguments, const QString& key)
{
    const QString flag = u'-' + key;
    // The program's own name is never a key.
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        // The loop bound guarantees a next argument, which is returned as it is, even when it
        // starts with a dash.
        if (arguments[i] == flag)
            return arguments[i + 1];
    }
    return std::nullopt;
}

std::optional<QString> demoDataFolder(const std::optional<QStringList>& arguments)
{
    if (arguments)
        return value(*arguments, QStringLiteral("demoDataFolder"));
    // Qt can list the arguments only while an application object exists.
    if (!QCoreApplication::instance())
        return std::nullopt;
    return value(QCoreApplication::arguments(), QStringLiteral("demoDataFolder"));
}

} // namespace LaunchArguments
