#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Switches given on the command line as "-key value" pairs.
namespace LaunchArguments {

// The value of "-demoDataFolder PATH" in the given arguments, or in the running
// application's arguments when none are given. Absent when missing or without value.
std::optional<QString> demoDataFolder(const std::optional<QStringList>& arguments = std::nullopt);

// Value of "-key VALUE" in the arguments; absent when missing or last.
std::optional<QString> value(const QStringList& arguments, const QString& key);

} // namespace LaunchArguments
