#pragma once

#include "platform/Result.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace corvane {

class AgentProcess;
class CloudflareBridge;
struct AgentLaunchContext;

// A sandbox's place on the Docker egress network, carried unchanged in the launch context.
// The sessions read only proxyIP: port 3128 there is the sandbox's HTTP proxy, 3129 its model relay.
struct SandboxAttachment
{
    QString network;
    QString ip;
    QString proxyIP;
    QString toolsBase;
    QDateTime startedAt;
    QString caDirectory;

    QString proxyURL() const { return QStringLiteral("http://") + proxyIP + QStringLiteral(":3128"); }
    QString modelRelayURL() const { return QStringLiteral("http://") + proxyIP + QStringLiteral(":3129"); }

    friend bool operator==(const SandboxAttachment &, const SandboxAttachment &) = default;
};

// One run's Cloudflare sandbox: the bridge that reaches it and the sandbox id.
struct CloudflareRun
{
    std::shared_ptr<CloudflareBridge> bridge;
    QString sandbox;
};

// Where the host-side model relay sends one run's model requests, with the real credential.
// The sandbox itself only ever sees a placeholder.
struct ModelRelayRoute
{
    enum class Credential { none, apiKey, bearer };

    QString upstream;
    Credential credentialKind = Credential::none;
    QString credential;
    QList<QPair<QString, QString>> headers;

    friend bool operator==(const ModelRelayRoute &, const ModelRelayRoute &) = default;
};

// What the sandbox model setup gives a Claude Code run inside a sandbox.
struct ClaudeSandboxSetup
{
    QMap<QString, QString> environment; // placeholders only
    ModelRelayRoute route;
    bool hasCredential = false;
};

// What the sandbox model setup gives a Codex app-server inside a sandbox.
struct CodexSandboxSetup
{
    QMap<QString, QString> environment; // placeholders only
    QStringList arguments;              // "-c" words that make Codex use the relay
    ModelRelayRoute route;
};

// The sandbox facilities an agent launch needs from the Docker and Cloudflare layers, which
// sit above the agent sessions and provide the real implementations.
class SandboxServices
{
public:
    virtual ~SandboxServices() = default;

    // The shell command that runs `words` as the agent in a new container of the agent image,
    // passing each of `passNames` (sorted, once) by name from the docker process's environment.
    virtual QString agentContainerCommand(const QStringList &words, const AgentLaunchContext &ctx,
                                          const QStringList &passNames) = 0;
    // Hands the run's model route to the egress proxy; gives the failure's description on error.
    virtual QCoro::Task<std::optional<QString>> setModelRoute(SandboxAttachment attachment, ModelRelayRoute route) = 0;
    // The sandbox environment, relay route and credential presence for Claude Code, given the
    // relay's model address as the sandbox sees it.
    virtual ClaudeSandboxSetup cloudflareClaudeSetup(const AgentLaunchContext &ctx, const QString &relayModelAddress) = 0;
    // The sandbox environment, Codex arguments and relay route for the Codex app-server, given
    // the relay's base address as the sandbox sees it.
    virtual CodexSandboxSetup cloudflareCodexSetup(const AgentLaunchContext &ctx, const QString &relayBase) = 0;
    // Opens a process in a Cloudflare sandbox; gives the failure's description on error.
    virtual QCoro::Task<Result<std::shared_ptr<AgentProcess>, QString>>
    cloudflareExec(CloudflareRun run, QStringList argv, QString workingDirectory, QMap<QString, QString> environment) = 0;
    // The shell text that trusts the sandbox's certificate authority in the browser's store.
    virtual QString cloudflareBrowserTrustScript() = 0;
};

// Where every Cloudflare sandbox reaches the host's model relay.
QString cloudflareModelRelayAddress();

// Names that never enter a sandbox; launches behind the egress proxy or in Cloudflare drop them.
const QStringList &reservedCredentialNames();

} // namespace corvane
