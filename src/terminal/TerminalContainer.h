#pragma once

#include "terminal/TerminalMode.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

class LoginEnvironment;
class Orchestrator;
struct SandboxAttachment;
struct ServiceConfig;

// The host's global variables overlaid by the project's.
QMap<QString, QString> layeredTerminalVariables(const Orchestrator &orchestrator);

// The whole environment of a shell on this machine: the global and project variables over the
// app's (with what `login` adds), without the host-only tokens, TERM set. The user's own git
// identity applies there.
QMap<QString, QString> hostTerminalEnvironment(const Orchestrator &orchestrator, const LoginEnvironment &login);

// The whole environment of a Docker terminal's program: the global and project variables over the
// app's (with what `login` adds), without the host-only tokens, TERM set, and the host's git
// identity where not set.
QMap<QString, QString> terminalEnvironment(const Orchestrator &orchestrator, const LoginEnvironment &login);

// A new name for a terminal container of `key`: every terminal gets its own.
QString terminalContainerName(const QString &project, const QString &key);

// The coloured bash prompt naming the mode.
QString terminalPrompt(TerminalMode mode);

// The docker arguments of a terminal container over `workspace`: read-only and offline to
// inspect, writable with the project's network to take over. Values of passed variables come
// from docker's own environment (`environment`), never from the command line.
QStringList terminalRunArguments(const ServiceConfig &config, const QString &workspace, const QString &project,
                                 TerminalMode mode, const SandboxAttachment *attachment,
                                 const QMap<QString, QString> &environment, bool interactive,
                                 const std::optional<QString> &name);

} // namespace corvane
