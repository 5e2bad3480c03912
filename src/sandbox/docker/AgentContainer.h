#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

struct AgentLaunchContext;
struct SandboxAttachment;
struct ServiceConfig;

// Fixed places and limits inside every sandbox container.
namespace SandboxContainer {
inline const QString workspace = QStringLiteral("/workspace");
inline const QString home = QStringLiteral("/home/node");
inline const QString caCertificate = QStringLiteral("/etc/corvane-ca/ca.pem");
inline const QString caBundle = QStringLiteral("/etc/corvane-ca/bundle.pem");
inline constexpr int proxyPort = 3128;
inline const QString defaultMemory = QStringLiteral("8g");
inline constexpr int processLimit = 4096;
} // namespace SandboxContainer

// Who a sandbox container runs as. Bind mounts keep numeric ids on Linux, so containers run
// as the desktop user: what an agent writes in the workspace then belongs to that user, and
// git delivery and workspace removal on the host keep working whatever the uid.
struct ContainerUser
{
    uint uid = 1000;
    uint gid = 1000;

    // The user the application runs as (Linux); the image's own user elsewhere.
    static std::optional<ContainerUser> host();
};

// "corvane-<project>-<key>-<hash>": the project cut to 40 and the key to 60 characters of
// [a-z0-9_.-] (others become "-"), the hash the low 32 bits of FNV-1a over the instance id,
// the project and the key (NUL-separated), in hex.
QString containerName(const QString &project, const QString &key);

// One part of a container name: lowercased, every character outside `allowed` replaced by
// "-", cut to `limit` characters.
QString containerNameComponent(const QString &text, const QString &allowed, int limit);

// The pull policy, hardening, limit, user, fixed-variable and network arguments shared by every
// sandbox container. `offline` matters only without an attachment: then the container gets no
// network.
QStringList sandboxRunArguments(const ServiceConfig &config, const SandboxAttachment *attachment, bool offline,
                                std::optional<ContainerUser> user = ContainerUser::host());

// The egress CA mounts and variables; empty when the attachment has no CA folder.
QStringList sandboxCAArguments(const SandboxAttachment &attachment);

// `docker.env` without the reserved credential names and without `excluded`.
QStringList allowedPassEnv(const ServiceConfig &config, const std::optional<QString> &excluded);

// The `docker.env` names that are reserved credentials, in their order.
QStringList reservedPassEnv(const ServiceConfig &config);

// Shell text that removes this instance's container called `name`, running or not, and always
// lets the line go on. `docker` is the program as the line should name it.
QString staleContainerCleanup(const QString &name, const QString &docker);

// The whole shell line that runs `command` as the agent in a new container of the run's
// agent image: the stale container's removal, then exec of docker run. Every variable in
// `environmentNames`, the allowed `docker.env` names and the git identity are passed by name
// only, so their values stay off the command line.
QString agentContainerCommand(const QStringList &command, const AgentLaunchContext &context,
                              const QStringList &environmentNames,
                              std::optional<ContainerUser> user = ContainerUser::host());

// The shell fragment that makes the sandbox browser's certificate store trust the egress CA.
QString browserTrustPrelude();

} // namespace corvane
