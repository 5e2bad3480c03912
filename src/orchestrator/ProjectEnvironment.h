#pragma once

#include "process/ChildEnvironment.h"
#include "agent/GatewaySettings.h"
#include "store/TestLogin.h"
#include "workflow/AgentCredentials.h"
#include "workflow/VariableReferences.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

struct ResolvedGateway;
struct ServiceConfig;

// Parts of a variable name that mark its value as a secret.
const QStringList &secretNameMarkers();

// The environment a project's agents, hooks and configuration see, worked out from the
// application's settings and the project's own variables as they stand right now. The
// orchestrator fills the fields from its host on each use; nothing here is cached.
struct ProjectEnvironment
{
    QString projectName;
    bool remote = false;          // a project mirrored from a server
    bool hostPresent = true;      // false once the application is gone

    // From the host.
    QMap<QString, QString> globalVariables;       // the app-wide variables and the stored Cloudflare token
    QMap<QString, QString> storedProjectVariables; // the project's variables in the vault
    AgentCredentials appCredentials;              // the app's model credentials
    std::optional<QString> hostGatewayKey;        // the stored gateway key, trimmed; absent when empty
    GatewaySettings gatewaySettings;
    QList<TestLogin> testLogins;
    std::optional<QString> cloudflareBridgeURL;

    // From the orchestrator.
    QStringList trackerSecretNames;               // the tracker's credential variables
    QMap<QString, QString> gitIdentity;           // the host user's git author and committer

    // The project's variables; none for a server project or without the host.
    Environment projectVariables() const;
    // The global variables overlaid by the project's, which may not set model credentials or
    // the gateway key this way.
    Environment layeredVariables() const;
    // The app's credentials, with the project's variables taking over the Anthropic pair as a
    // pair and the OpenAI key on its own.
    AgentCredentials agentCredentials() const;
    // The project's gateway key variable, else the stored one.
    std::optional<QString> gatewayKey() const;
    // Where "$NAME" in WORKFLOW.md is looked up: the process environment, the layered
    // variables, and a gateway key the project sets itself. Empty for a server project.
    Environment configEnvironment() const;
    // The complete environment of hooks and runs: a child's environment with the layered
    // variables, without the tracker's secrets and the host-only tokens, plus the git identity
    // where not already set.
    QMap<QString, QString> hookEnvironment(const LoginEnvironment &login) const;
    // Every value to mask in what the project writes out. Order does not matter; repeats may occur.
    QStringList secretValues() const;
    // Changes whenever a model credential, the effective gateway key or the app's gateway
    // address changes; comparable only within one run of the application.
    qint64 credentialsFingerprint() const;
    // The model gateway a run of `config` uses; none for a server project or without the host.
    std::optional<ResolvedGateway> resolvedGateway(const ServiceConfig &config) const;

    // The bridge token for the project's Cloudflare sandboxes (a project variable wins).
    std::optional<QString> cloudflareToken() const;
    // The project part of its Cloudflare sandbox names.
    QString cloudflareProjectKey() const;
};

} // namespace corvane
