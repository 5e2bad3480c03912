#pragma once

#include "orchestrator/OrchestratorMessages.h"
#include "orchestrator/ProjectEnvironment.h"
#include "workflow/HostSandboxPolicy.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace corvane {

struct ConfigValidationError;
struct ServiceConfig;
enum class SandboxProvider;

// Credentials a run found refused, with the fingerprint they had at that moment.
struct RejectedCredentials
{
    qint64 fingerprint = 0;
    QString message;

    friend bool operator==(const RejectedCredentials &, const RejectedCredentials &) = default;
};

// Where a run of `config` executes: `sandbox.provider`, else Docker when `docker.enabled`, else the host.
SandboxProvider effectiveSandboxProvider(const ServiceConfig &config);

// "code: message", the form configuration problems are listed in.
QString configValidationErrorText(const ConfigValidationError &error);

// What the dispatch preflight looks at besides the configuration.
struct PreflightInputs
{
    ProjectEnvironment environment;                    // credentials, gateway, host presence
    HostSandboxPolicy hostPolicy;                      // the project's policy flags on this host
    std::optional<QString> hostRunHint;                // how to let agents run on the host
    std::optional<RejectedCredentials> rejectedCredentials;
    QStringList misplacedCredentialVariables;          // global variables that look like a Claude key
    // The link plan's problems, in the order found; asked for only when the checks get there.
    std::function<QStringList()> linkProblems;
    // Whether the Docker engine answered; absent before the first look or without the host.
    std::optional<bool> dockerAvailable;
    std::optional<QString> missingImage;               // the agent image the last image check missed
    std::optional<QString> missingProxyImage;          // the egress proxy's image it missed
    QMap<QString, QString> imageBuildFolders;          // a missing image -> the folder whose Dockerfile builds it
    // Why the Cloudflare target cannot be built, or absent; asked for only for Cloudflare runs.
    std::function<std::optional<QString>()> cloudflareError;
    // A stored file that did not read (the project's ledger, the settings): runs on what is
    // left would forget the limits, so it comes before any other problem.
    std::optional<QString> storeHold;
    std::optional<QString> currentError;               // the preflight error in force
};

struct PreflightResult
{
    std::optional<QString> error;        // the first problem, or absent when runs can start
    bool changed = false;                // assign `error` to the orchestrator's preflightError
    bool clearRejectedCredentials = false;
    QList<LogMessage> logs;              // in order
};

// Whether runs of `config` could start at all, checked in a fixed order of precedence: a stored
// file that did not read, sandbox policy, refused credentials, gateway configuration, gateway key, agent credentials, links,
// Docker engine, agent image, egress proxy image, Cloudflare bridge.
PreflightResult runPreflight(const ServiceConfig &config, const PreflightInputs &inputs);

} // namespace corvane
