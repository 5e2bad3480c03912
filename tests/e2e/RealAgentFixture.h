#pragma once

// A worker run with a real agent program: the project and board of the worker run tests, the
// application's own tool endpoint serving the board's tools, and a fake model service on
// 127.0.0.1 that tells the agent what to do.

#include "../orchestrator/WorkerRunFixture.h"

#include "logging/LogFiles.h"
#include "server/CorvaneServer.h"
#include "support/FakeModelServices.h"

#include <QFileInfo>
#include <QJsonObject>

namespace corvane::test {

// A program of the pinned agents, as `make test` installs them.
inline QString peerProgram(const QString &name)
{
    return QStringLiteral(PLINDOR_PEERS_DIR "/node_modules/.bin/") + name;
}

// Skips the test when the pinned agents are not installed (npm or its registry unreachable).
#define SKIP_WITHOUT_PEER(name)                                                                              \
    do {                                                                                                     \
        if (!QFileInfo(peerProgram(name)).isExecutable())                                                    \
            QSKIP(qPrintable(QStringLiteral("the real agent '") + name                                       \
                             + QStringLiteral("' is not installed: make test installs it with npm ci into ") \
                             + QStringLiteral(PLINDOR_PEERS_DIR) + QStringLiteral(" (npm unreachable?)")));  \
    } while (false)

struct RealAgentFixture : WorkerRunFixture
{
    CorvaneServer server;

    RealAgentFixture()
    {
        server.start(0);
        host.tools = &server;
        // Whatever the developer's own agents are set up with stays out of the test's runs.
        for (const char *name : {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL", "ANTHROPIC_MODEL",
                                 "CLAUDE_CODE_OAUTH_TOKEN", "CLAUDE_CONFIG_DIR", "CODEX_HOME", "OPENAI_API_KEY",
                                 "OPENAI_BASE_URL"})
            env.setVariable(name, std::nullopt);
        // Only the fake model service is reachable: no update checks, telemetry or error reports.
        host.global = {
            {"DISABLE_AUTOUPDATER", "1"},
            {"DISABLE_TELEMETRY", "1"},
            {"DISABLE_ERROR_REPORTING", "1"},
            {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
            {"NO_UPDATE_NOTIFIER", "1"},
            // What the agents leave in the temporary folder goes away with the test's own.
            {"TMPDIR", env.root() + QStringLiteral("/tmp")},
        };
        QDir().mkpath(env.root() + QStringLiteral("/tmp"));
    }

    // The model's script: commit a file in the workspace with the agent's shell tool, then hand
    // the issue off with the board's tool, then say so.
    static QList<ModelStep> handOffScript(const QString &shellTool, const QString &commandKey,
                                          const ModelStep &handOff)
    {
        return {ModelStep::call(shellTool, QJsonObject{{commandKey, commitScript("login.txt", "Fix login")}}, 120, 30),
                handOff, ModelStep::say(QStringLiteral("Fixed the login and handed it off."), 170, 21)};
    }

    static QJsonObject handOffInput() { return QJsonObject{{"state", "Human Review"}}; }

    // The agent log's lines (the agent's own output among them), once `ready` holds for one.
    QStringList agentLogLines(const std::function<bool(const QString &)> &ready) const
    {
        QStringList lines;
        waitUntil([&] {
            QFile file(agentLogURL(project.name, QStringLiteral("CRV-1")));
            lines = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n') : QStringList();
            return std::any_of(lines.cbegin(), lines.cend(), ready);
        });
        return lines;
    }
};

} // namespace corvane::test
