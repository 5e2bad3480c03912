#include "logging/LogLevel.h"

namespace corvane {

QString logLevelText(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return QStringLiteral("debug");
    case LogLevel::Info:
        return QStringLiteral("info");
    case LogLevel::Warning:
        return QStringLiteral("warning");
    case LogLevel::Error:
        return QStringLiteral("error");
    }
    return {};
}

std::optional<LogLevel> logLevelFromText(const QString &text)
{
    for (LogLevel level : allLogLevels()) {
        if (logLevelText(level) == text)
            return level;
    }
    return std::nullopt;
}

QList<LogLevel> allLogLevels()
{
    return {LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Error};
}

} // namespace corvane
