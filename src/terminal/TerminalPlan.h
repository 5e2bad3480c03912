#pragma once

#include "agent/SandboxServices.h"
#include "terminal/RemoteTerminal.h"
#include "terminal/TerminalMode.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace corvane {

// One terminal on a task: how its shell is reached, and what the close must give back.
struct TerminalPlan
{
    // A program started here on a pseudo-terminal with exactly this environment: the host
    // shell, or the docker command of a Docker terminal.
    struct Local
    {
        QString executable;
        QStringList args;
        QMap<QString, QString> environment;
        std::optional<QString> cwd;
    };
    // A shell in the task's Cloudflare sandbox, through the bridge's exec channel.
    struct Cloudflare
    {
        QString sandboxId;
        QStringList argv;
        QMap<QString, QString> environment;
        QString cwd;
        RemoteTerminalOpener open;
    };
    // The exec channel of a running agent on the server; callable from any thread.
    struct Server
    {
        RemoteTerminalOpener open;
    };
    using Kind = std::variant<Local, Cloudflare, Server>;

    Kind kind;
    TerminalMode mode = TerminalMode::inspect;
    std::optional<QString> issueId; // the board issue's id when one was found; never for a server
    QString identifier;
    QString location; // the caption above the terminal
    QDateTime openedAt;
    std::optional<SandboxAttachment> attachment; // a Docker take-over's egress address
    std::optional<QString> container;            // a Docker terminal's container

    bool isServer() const { return std::holds_alternative<Server>(kind); }
    const Local *local() const { return std::get_if<Local>(&kind); }
};

} // namespace corvane
