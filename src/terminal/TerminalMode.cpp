/*
 * Converts terminal modes to their raw strings and back; parsing compares against the strings the
 * other direction produces, so each spelling exists once.
 */
#include "terminal/TerminalMode.h"

namespace corvane {

QString terminalModeRawValue(TerminalMode mode)
{
    return mode == TerminalMode::inspect ? QStringLiteral("inspect") : QStringLiteral("take_over");
}

std::optional<TerminalMode> terminalModeFromRawValue(const QString &raw)
{
    // The match is exact: "take_over" is found, "takeOver" is not.
    for (TerminalMode mode : allTerminalModes())
        if (terminalModeRawValue(mode) == raw)
            return mode;
    return std::nullopt;
}

const QList<TerminalMode> &allTerminalModes()
{
    static const QList<TerminalMode> modes{TerminalMode::inspect, TerminalMode::takeOver};
    return modes;
}

} // namespace corvane
