#pragma once

#include "terminal/TerminalMode.h"
#include "ui/shell/Components.h"

#include <QString>

#include <optional>

namespace corvane {

struct ServiceConfig;

// The face of a mode card.
struct TerminalModeCard
{
    QString title;
    QString symbol;
    QString description;
    friend bool operator==(const TerminalModeCard &, const TerminalModeCard &) = default;
};

// `onHost`: the project runs its agents on this machine, where an inspecting shell is neither
// read-only nor offline, and the card says so rather than promise it.
TerminalModeCard terminalModeCard(TerminalMode mode, bool onHost = false);
// The pill beside the title once a terminal is open.
PillSpec terminalModePill(TerminalMode mode);
QString terminalSheetTitle(const QString &identifier);
// The warning that the shell runs on this machine: only for a loaded configuration whose agents
// run on the host.
bool showsHostNotice(const ServiceConfig *config);
// "Session ended", the exit status when known, and what closing does for the mode.
QString sessionEndedText(std::optional<int> status, TerminalMode mode);

} // namespace corvane
