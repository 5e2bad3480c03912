/*
 * Builds the environment of a terminal's shell and the docker command line that runs it. The
 * environment grows in steps: global and project variables are layered, put over the app's own,
 * and for docker completed with the git identity. The docker arguments name variables without
 * their values, so the map given to terminalRunArguments must also be the environment docker is
 * started with.
 */
#include "terminal/TerminalContainer.h"

#include "agent/SandboxServices.h"
#include "git/DataDirectory.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/OrchestratorHost.h"
#include "orchestrator/ProjectEnvironment.h"
#include "process/ChildEnvironment.h"
#include "sandbox/docker/AgentContainer.h"
#include "workflow/EnvironmentLayers.h"
#include "workflow/GitSettings.h"
#include "workflow/ServiceConfig.h"

#include <QFileInfo>
#include <QUuid>

#include <set>

namespace corvane {

namespace {

// Passed into the container besides the variables the configuration allows, so commits made there
// can carry the host's identity.
const QStringList &gitIdentityNames()
{
    static const QStringList names{QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("GIT_AUTHOR_EMAIL"),
                                   QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("GIT_COMMITTER_EMAIL")};
    return names;
}

} // namespace

QMap<QString, QString> layeredTerminalVariables(const Orchestrator &orchestrator)
{
    // Can be null; the result then holds the project's variables alone.
    const OrchestratorHost *host = orchestrator.app();
    Environment global;
    if (host) {
        const QMap<QString, QString> variables = host->globalEnvironment();
        for (auto it = variables.cbegin(); it != variables.cend(); ++it)
            global.insert(it.key(), it.value());
    }
    const Environment layered = EnvironmentLayers::merge(global, orchestrator.projectEnvironment().projectVariables());
    QMap<QString, QString> variables;
    for (auto it = layered.cbegin(); it != layered.cend(); ++it)
        variables.insert(it.key(), it.value());
    return variables;
}

QMap<QString, QString> hostTerminalEnvironment(const Orchestrator &orchestrator, const LoginEnvironment &login)
{
    QMap<QString, QString> environment = childEnvironment(login, layeredTerminalVariables(orchestrator), hostOnlyTokenNames());
    // Inserted last, so it replaces a TERM from the app or from a variable: TERM=dumb still ends
    // up as xterm-256color.
    environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
    return environment;
}

QMap<QString, QString> terminalEnvironment(const Orchestrator &orchestrator, const LoginEnvironment &login)
{
    QMap<QString, QString> environment = hostTerminalEnvironment(orchestrator, login);
    for (auto it = orchestrator.gitIdentity.cbegin(); it != orchestrator.gitIdentity.cend(); ++it) {
        // The test looks at the name, so a variable set to an empty value also keeps the host's
        // identity out.
        if (!environment.contains(it.key()))
            environment.insert(it.key(), it.value());
    }
    return environment;
}

QString terminalContainerName(const QString &project, const QString &key)
{
    // The UUID's first group has eight hex digits, so six characters never reach a dash: the
    // suffix looks like "-term-3fa91c".
    return containerName(project, key) + QStringLiteral("-term-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).left(6).toLower();
}

QString terminalPrompt(TerminalMode mode)
{
    const bool inspect = mode == TerminalMode::inspect;
    // The \[ and \] mark the colour codes as taking no width; without them bash miscounts the line
    // and wraps long input wrongly. For inspect, in /workspace, an ordinary user sees "sandbox
    // (inspect):/workspace$ ".
    return QStringLiteral("\\[\\e[1;") + (inspect ? QStringLiteral("36") : QStringLiteral("33"))
        + QStringLiteral("m\\]sandbox (") + (inspect ? QStringLiteral("inspect") : QStringLiteral("take over"))
        + QStringLiteral(")\\[\\e[0m\\]:\\w\\$ ");
}

QStringList terminalRunArguments(const ServiceConfig &config, const QString &workspace, const QString &project,
                                 TerminalMode mode, const SandboxAttachment *attachment,
                                 const QMap<QString, QString> &environment, bool interactive,
                                 const std::optional<QString> &name)
{
    const bool inspect = mode == TerminalMode::inspect;
    QStringList arguments{QStringLiteral("run"), QStringLiteral("--rm"),
                          interactive ? QStringLiteral("-it") : QStringLiteral("-i"), QStringLiteral("--init")};
    // Whoever has to remove the container later should pass the name; a generated one appears
    // nowhere but in the returned arguments.
    arguments << QStringLiteral("--name")
              << name.value_or(terminalContainerName(project, QFileInfo(workspace).fileName()));
    arguments << QStringLiteral("--label") << QStringLiteral("com.corvane.managed=true") << QStringLiteral("--label")
              << QStringLiteral("com.corvane.role=terminal") << QStringLiteral("--label")
              << QStringLiteral("com.corvane.instance=") + instanceID();
    arguments << QStringLiteral("-v") << workspace + QStringLiteral(":/workspace") + (inspect ? QStringLiteral(":ro") : QString());
    arguments << QStringLiteral("-w") << QStringLiteral("/workspace") << QStringLiteral("-e")
              << QStringLiteral("TERM=xterm-256color");
    // To inspect, an attachment is dropped even if the caller supplied one.
    arguments << sandboxRunArguments(config, inspect ? nullptr : attachment, inspect);
    // A set, so a name that is both allowed and part of the git identity is passed once, and the
    // order is stable.
    std::set<QString> passed;
    for (const QString &variable : allowedPassEnv(config, std::nullopt))
        passed.insert(variable);
    for (const QString &variable : gitIdentityNames())
        passed.insert(variable);
    for (const QString &variable : passed) {
        if (environment.contains(variable))
            arguments << QStringLiteral("-e") << variable;
    }
    arguments << QStringLiteral("-e") << QStringLiteral("PS1=") + terminalPrompt(mode);
    // --entrypoint takes the program alone; bash's own options have to follow the image.
    arguments << QStringLiteral("--entrypoint") << QStringLiteral("bash") << config.docker.image;
    // Keeps bash's startup files from replacing the PS1 set above.
    arguments << QStringLiteral("--noprofile") << QStringLiteral("--norc") << QStringLiteral("-i");
    return arguments;
}

} // namespace corvane
