#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace corvane {

// The severities of log messages, ordered debug < info < warning < error.
enum class LogLevel { Debug, Info, Warning, Error };

// "debug", "info", "warning" or "error": the text in log lines and in JSON.
QString logLevelText(LogLevel level);
// The level named exactly by `text`; any other text (also "warn" or "Warning") gives none.
std::optional<LogLevel> logLevelFromText(const QString &text);
// Every level, in order.
QList<LogLevel> allLogLevels();

} // namespace corvane
