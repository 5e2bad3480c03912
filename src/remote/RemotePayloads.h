#pragma once

#include "agent/GatewaySettings.h"
#include "model/JSONValue.h"
#include "sandbox/docker/DockerContainer.h"
#include "sandbox/docker/DockerInfo.h"
#include "store/TestLogin.h"
#include "workflow/ProjectLimits.h"
#include "workflow/SandboxSettings.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace corvane {

// Body of "POST /api/v1/projects": the server clones `repo` and adds it as a project.
struct RemoteAddProject
{
    QString name;
    QString repo;
    std::optional<QString> workflow;
    std::optional<bool> autoStart;
    std::optional<std::map<QString, QString>> set;
    std::optional<QList<TestLogin>> logins;
    std::optional<QString> totp;

    // Absent optionals are left out, never written as null.
    JSONValue toJson() const;
    // Every message in a fixed order; empty when the body may be sent.
    QStringList problems() const;

    friend bool operator==(const RemoteAddProject &, const RemoteAddProject &) = default;
};

// The server's sandbox overview; every member is required.
struct RemoteSandboxes
{
    struct ImageStatus
    {
        QString reference;
        bool present = false;
        std::optional<QString> size;
        std::optional<QString> built;
        friend bool operator==(const ImageStatus &, const ImageStatus &) = default;
    };
    struct Build
    {
        bool building = false;
        bool browser = false;
        QStringList log;
        std::optional<bool> succeeded;
        friend bool operator==(const Build &, const Build &) = default;
    };
    struct Cloudflare
    {
        std::optional<QString> bridgeURL;
        bool tokenSet = false;
        std::optional<bool> healthy;
        bool relayConnected = false;
        qint64 relayRoutes = 0;
        qint64 relayedRequests = 0;
        QString hub;
        QStringList projects;
        friend bool operator==(const Cloudflare &, const Cloudflare &) = default;
    };
    struct Workspace
    {
        QString project;
        QString key;
        std::optional<QDateTime> modified; // ISO 8601 without fractions
        QString id() const { return project + QLatin1Char('/') + key; }
        friend bool operator==(const Workspace &, const Workspace &) = default;
    };

    DockerInfo docker;
    bool checked = false;
    qint64 runningContainers = 0;
    ImageStatus agentImage;
    ImageStatus browserImage;
    QList<DockerContainer> containers;
    Build build;
    Cloudflare cloudflare;
    QList<Workspace> workspaces;

    JSONValue toJson() const;
    static std::optional<RemoteSandboxes> fromJson(const JSONValue &json);
    friend bool operator==(const RemoteSandboxes &, const RemoteSandboxes &) = default;
};

// The server's settings as the signed-in user may see them; every member is required.
struct RemoteServerSettings
{
    struct Variable
    {
        QString name;
        QString source; // "corvane" when set from the application, "file" from secrets.env
        friend bool operator==(const Variable &, const Variable &) = default;
    };

    GatewaySettings gateway;
    HostLimits limits;
    SandboxDefaults sandbox;
    std::map<QString, QString> sources;
    QList<Variable> variables;
    bool canEdit = false;

    JSONValue toJson() const;
    static std::optional<RemoteServerSettings> fromJson(const JSONValue &json);
    friend bool operator==(const RemoteServerSettings &, const RemoteServerSettings &) = default;
};

// One change of the server settings; absent members are left out.
struct RemoteSettingsChange
{
    std::optional<GatewaySettings> gateway;
    std::optional<HostLimits> limits;
    std::optional<SandboxDefaults> sandbox;
    std::optional<QStringList> reset;
    std::optional<std::map<QString, QString>> set;
    std::optional<QStringList> remove;
    std::optional<QString> totp;

    JSONValue toJson() const;
    // Nothing to apply; the step-up code does not count.
    bool isEmpty() const;
    QStringList problems() const;
    friend bool operator==(const RemoteSettingsChange &, const RemoteSettingsChange &) = default;
};

// The credential variables the settings views edit in their own fields.
const QSet<QString> &serverCredentialNames();
const QSet<QString> &resettableSettingsSections();
const QString &productWebsiteURL();

std::optional<QString> projectNameProblem(const QString &name);
std::optional<QString> repositoryURLProblem(const QString &url);
bool isValidVariableName(const QString &name);
bool containsNonPrintableASCII(const QString &text);
bool isHTTPBaseURL(const QString &text);

} // namespace corvane
