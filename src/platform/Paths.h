#pragma once

#include <QString>

namespace corvane {

// Where the application keeps its files. Each root comes from one function; tests override it.
namespace Paths {

// ${XDG_DATA_HOME:-~/.local/share}/Corvane (macOS: ~/Library/Application Support/Corvane)
QString dataDirectory();
// ${XDG_STATE_HOME:-~/.local/state}/Corvane/logs (macOS: ~/Library/Logs/Corvane)
QString logsRoot();
// ${XDG_CONFIG_HOME:-~/.config}/Corvane: where the user defaults live.
QString settingsDirectory();
// The user's home directory (HOME, else the password database).
QString homeDirectory();

// Test overrides; an empty path removes the override.
void setDataDirectoryOverride(const QString &path);
void setLogsRootOverride(const QString &path);
void setSettingsDirectoryOverride(const QString &path);

} // namespace Paths
} // namespace corvane
