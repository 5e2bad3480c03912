/*
 * Assembles the text of the docker run line that starts an agent's container; docker itself is not
 * run here. agentContainerCommand drives the work: it derives the container's name, adds the
 * shared flags from sandboxRunArguments, passes variables by name, then appends the image and the
 * wrapped command. A sandbox attachment switches the network part from plain docker networking to
 * a fixed address behind the egress proxy, with the CA mounts added if there is a CA folder. The
 * order of the pieces matters, because docker reads whatever follows the image as the container's
 * own command.
 */
#include "sandbox/docker/AgentContainer.h"

#include "agent/AgentLaunchContext.h"
#include "agent/BrowserTrust.h"
#include "agent/ResolvedGateway.h"
#include "agent/SandboxServices.h"
#include "agent/ShellQuote.h"
#include "browser/BrowserLaunch.h"
#include "browser/PreviewWrapper.h"
#include "git/DataDirectory.h"
#include "model/Text.h"
#include "sandbox/docker/DockerCommand.h"
#include "workflow/ServiceConfig.h"

#include <QSet>
#include <QTextBoundaryFinder>

#include <unistd.h>

namespace corvane {

namespace {

quint64 fnv1a64(const QByteArray &bytes)
{
    // The product wraps modulo 2^64, which is well defined for unsigned integers; empty input
    // returns this starting value unchanged.
    quint64 hash = 0xcbf29ce484222325ULL;
    for (const char byte : bytes) {
        // Plain char may be signed: without the cast, a byte such as 0xC3 would be sign-extended
        // and flip the upper 56 bits too, so non-ASCII names would hash differently between
        // platforms.
        hash ^= quint8(byte);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

QString proxyAddress(const SandboxAttachment &attachment)
{
    return QStringLiteral("http://") + attachment.proxyIP + u':' + QString::number(SandboxContainer::proxyPort);
}

// The shortest text that reads back as the same double, with at least one fractional digit.
QString cpusText(double cpus)
{
    QString text = QString::number(cpus, 'g', QLocale::FloatingPointShortest);
    // 2 prints as "2" and becomes "2.0", while 0.5 stays as it is. Exponent forms such as "1e-05"
    // are left alone, since a suffix would make them unreadable as numbers.
    if (!text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text;
}

} // namespace

std::optional<ContainerUser> ContainerUser::host()
{
#ifdef Q_OS_LINUX
    return ContainerUser{::getuid(), ::getgid()};
#else
    // With no value, sandboxRunArguments passes no --user flag and falls back to 1000:1000 for the
    // owner of a home tmpfs.
    return std::nullopt;
#endif
}

QString containerNameComponent(const QString &text, const QString &allowed, int limit)
{
    const QString lowered = text.toLower();
    QString result;
    int count = 0;
    // Walks grapheme clusters rather than UTF-16 units, so an "n" followed by a combining tilde,
    // or an emoji made of surrogates, becomes a single "-" and counts once towards the limit.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, lowered);
    qsizetype start = 0;
    // The finder returns -1 past the end, so empty text gives an empty result. Each cluster adds
    // exactly one character, which keeps the result within `limit`.
    for (qsizetype end = graphemes.toNextBoundary(); end != -1 && count < limit; end = graphemes.toNextBoundary()) {
        const QString cluster = lowered.mid(start, end - start);
        start = end;
        result += cluster.size() == 1 && allowed.contains(cluster[0]) ? cluster : QStringLiteral("-");
        ++count;
    }
    return result;
}

QString containerName(const QString &project, const QString &key)
{
    static const QString allowed = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789_.-");
    // The NUL separators keep the parts apart: project "ab" with key "c" and project "a" with key
    // "bc" would otherwise feed the same bytes to the hash.
    QByteArray bytes = instanceID().toUtf8();
    bytes += '\0';
    bytes += project.toUtf8();
    bytes += '\0';
    bytes += key.toUtf8();
    // Hashed from the raw text, not the cleaned parts: keys "A/1" and "a-1" both read "a-1" in the
    // name, and the hash is what tells them apart.
    const quint32 hash = quint32(fnv1a64(bytes) & 0xffffffffULL);
    return QStringLiteral("corvane-") + containerNameComponent(project, allowed, 40) + u'-'
        + containerNameComponent(key, allowed, 60) + u'-' + QString::number(hash, 16);
}

QStringList sandboxRunArguments(const ServiceConfig &config, const SandboxAttachment *attachment, bool offline,
                                std::optional<ContainerUser> user)
{
    // The engine never pulls a sandbox's image by itself: a missing image is an error to show,
    // not a download from a public registry.
    QStringList arguments{QStringLiteral("--pull"),          QStringLiteral("never"),
                          QStringLiteral("--cap-drop"),      QStringLiteral("ALL"),
                          QStringLiteral("--security-opt"),  QStringLiteral("no-new-privileges"),
                          QStringLiteral("--pids-limit"),    QString::number(SandboxContainer::processLimit),
                          QStringLiteral("--memory"),        config.docker.memory.value_or(SandboxContainer::defaultMemory)};
    if (config.docker.cpus)
        arguments << QStringLiteral("--cpus") << cpusText(*config.docker.cpus);
    // Docker gives /dev/shm 64 MB by default, which a browser can exhaust.
    if (config.browser.enabled)
        arguments << QStringLiteral("--shm-size") << QStringLiteral("1g");
    // `owner` always has ids, for the tmpfs options below, whereas --user is passed just when the
    // caller named a user.
    const ContainerUser owner = user.value_or(ContainerUser{});
    if (user)
        arguments << QStringLiteral("--user") << QString::number(owner.uid) + u':' + QString::number(owner.gid);
    // Docker mounts a tmpfs noexec unless told otherwise; exec lets programs installed under the
    // home run.
    const QString homeTmpfs = SandboxContainer::home + QStringLiteral(":rw,nosuid,nodev,exec,size=4g,uid=")
        + QString::number(owner.uid) + QStringLiteral(",gid=") + QString::number(owner.gid);
    // A read-only root leaves /tmp and the home unwritable, so both get a tmpfs. With a writable
    // root, 1000:1000 keeps the image's home, while 1001:1001 gets an empty one.
    if (config.sandbox.readOnlyRoot) {
        arguments << QStringLiteral("--read-only") << QStringLiteral("--tmpfs") << QStringLiteral("/tmp:rw,nosuid,nodev,size=2g")
                  << QStringLiteral("--tmpfs") << homeTmpfs;
    } else if (owner.uid != 1000 || owner.gid != 1000) {
        // The image's home belongs to uid 1000; anyone else needs one of their own.
        arguments << QStringLiteral("--tmpfs") << homeTmpfs;
    }
    // GIT_CONFIG_COUNT must equal the number of KEY/VALUE pairs, numbered from 0: git ignores
    // pairs beyond the count and fails on a missing one. HOME has to match SandboxContainer::home,
    // where the tmpfs is mounted.
    for (const char *assignment :
         {"HOME=/home/node", "GIT_CONFIG_COUNT=2", "GIT_CONFIG_KEY_0=safe.directory", "GIT_CONFIG_VALUE_0=*",
          "GIT_CONFIG_KEY_1=init.defaultBranch", "GIT_CONFIG_VALUE_1=main", "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1"})
        arguments << QStringLiteral("-e") << QString::fromLatin1(assignment);

    // Both paths in this block return early, so `offline` and `docker.network` have no effect once
    // there is an attachment.
    if (!attachment) {
        if (offline)
            return arguments << QStringLiteral("--network") << QStringLiteral("none");
        arguments << QStringLiteral("--add-host") << dockerHostAlias() + QStringLiteral(":host-gateway");
        if (config.docker.network)
            arguments << QStringLiteral("--network") << *config.docker.network;
        return arguments;
    }
    // The address is fixed because refusedHostsNow looks up a sandbox's refusals in the proxy log
    // by this same ip.
    arguments << QStringLiteral("--network") << attachment->network << QStringLiteral("--ip") << attachment->ip;
    const QString proxy = proxyAddress(*attachment);
    // Tools disagree on the case they read; curl, for one, takes http_proxy in lower case only.
    for (const char *name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"})
        arguments << QStringLiteral("-e") << QString::fromLatin1(name) + u'=' + proxy;
    // Loopback servers inside the container and the proxy's own address are reached directly.
    const QString noProxy = QStringLiteral("localhost,127.0.0.1,::1,") + attachment->proxyIP;
    arguments << QStringLiteral("-e") << QStringLiteral("NO_PROXY=") + noProxy << QStringLiteral("-e")
              << QStringLiteral("no_proxy=") + noProxy << QStringLiteral("-e") << QStringLiteral("NODE_USE_ENV_PROXY=1");
    return arguments + sandboxCAArguments(*attachment);
}

QStringList sandboxCAArguments(const SandboxAttachment &attachment)
{
    if (attachment.caDirectory.isEmpty())
        return {};
    const QString &d = attachment.caDirectory;
    // NODE_EXTRA_CA_CERTS adds to Node's built-in roots, so the single certificate is enough. The
    // variables below replace a tool's default store and therefore name the bundle.
    QStringList arguments{QStringLiteral("-v"), d + QStringLiteral("/ca.pem:") + SandboxContainer::caCertificate + QStringLiteral(":ro"),
                          QStringLiteral("-v"), d + QStringLiteral("/bundle.pem:") + SandboxContainer::caBundle + QStringLiteral(":ro"),
                          QStringLiteral("-e"), QStringLiteral("NODE_EXTRA_CA_CERTS=") + SandboxContainer::caCertificate};
    for (const char *name : {"SSL_CERT_FILE", "CURL_CA_BUNDLE", "GIT_SSL_CAINFO", "REQUESTS_CA_BUNDLE", "PIP_CERT", "CARGO_HTTP_CAINFO"})
        arguments << QStringLiteral("-e") << QString::fromLatin1(name) + u'=' + SandboxContainer::caBundle;
    return arguments;
}

QStringList allowedPassEnv(const ServiceConfig &config, const std::optional<QString> &excluded)
{
    QStringList names;
    for (const QString &name : config.docker.passEnv) {
        // An empty `excluded` compares unequal to every name, so then the reserved list alone
        // filters.
        if (!reservedCredentialNames().contains(name) && name != excluded)
            names << name;
    }
    return names;
}

QStringList reservedPassEnv(const ServiceConfig &config)
{
    QStringList names;
    for (const QString &name : config.docker.passEnv) {
        if (reservedCredentialNames().contains(name))
            names << name;
    }
    return names;
}

QString staleContainerCleanup(const QString &name, const QString &docker)
{
    const QString q = shellQuote(docker);
    // Docker's name filter matches parts of names and sees them with a leading slash; the anchors
    // stop "corvane-a" from matching "corvane-ab". $ids stays unquoted so that several ids become
    // separate arguments, and the -z test avoids calling rm with none.
    return QStringLiteral("ids=$(") + q + QStringLiteral(" ps -aq --filter ") + shellQuote(QStringLiteral("name=^/") + name + u'$')
        + QStringLiteral(" --filter ") + shellQuote(QStringLiteral("label=") + DockerLabel::instance + u'=' + instanceID())
        + QStringLiteral("); ") + QStringLiteral("[ -z \"$ids\" ] || ") + q + QStringLiteral(" rm -f $ids >/dev/null 2>&1");
}

QString browserTrustPrelude()
{
    return browserCertificateImport(SandboxContainer::caCertificate, QStringLiteral("plindor-egress"));
}

QString agentContainerCommand(const QStringList &command, const AgentLaunchContext &context,
                              const QStringList &environmentNames, std::optional<ContainerUser> user)
{
    const QString name = containerName(context.projectName, context.workspace.key);
    // No role label is set: removeLeftoverAgentContainers recognises agents by an issue label
    // without a role.
    QStringList arguments{QStringLiteral("docker"), QStringLiteral("run"), QStringLiteral("--rm"), QStringLiteral("-i"),
                          QStringLiteral("--init"), QStringLiteral("--name"), name,
                          QStringLiteral("--label"), DockerLabel::managed + QStringLiteral("=true"),
                          QStringLiteral("--label"), DockerLabel::instance + u'=' + instanceID(),
                          QStringLiteral("--label"), DockerLabel::project + u'=' + context.projectName,
                          QStringLiteral("--label"), DockerLabel::issue + u'=' + context.issue.identifier,
                          QStringLiteral("-v"), context.workspace.path + u':' + SandboxContainer::workspace,
                          QStringLiteral("-w"), SandboxContainer::workspace};
    const SandboxAttachment *attachment = context.sandbox ? &*context.sandbox : nullptr;
    arguments += sandboxRunArguments(context.config, attachment, false, user);

    // Credentials enter a container only under their session's own names: `docker.env` never
    // carries one in, with or without the egress relay.
    std::optional<QString> excluded;
    if (attachment && context.gateway)
        excluded = context.gateway->apiKeyEnvName;
    // Only the `docker.env` names are filtered; `environmentNames` go in as given.
    QStringList names = environmentNames + allowedPassEnv(context.config, excluded);
    names << QStringLiteral("GIT_AUTHOR_NAME") << QStringLiteral("GIT_AUTHOR_EMAIL") << QStringLiteral("GIT_COMMITTER_NAME")
          << QStringLiteral("GIT_COMMITTER_EMAIL");
    names.removeDuplicates();
    std::sort(names.begin(), names.end());
    // With -e and a bare name, docker copies the value from its client's environment, so the
    // caller must set these variables for the process that runs the line.
    for (const QString &variable : std::as_const(names))
        arguments << QStringLiteral("-e") << variable;

    // These come after the built-in flags, so a repeated single-value flag such as --memory takes
    // the configured value, and before the image, where docker stops reading options.
    arguments += context.config.docker.extraArgs;
    arguments << context.config.agentImage();

    QStringList preludeParts;
    // Codex refuses to start with a CODEX_HOME that does not exist, and the container's home
    // starts empty (a fresh tmpfs for any user but the image's own).
    if (names.contains(QStringLiteral("CODEX_HOME")))
        preludeParts << QStringLiteral("mkdir -p \"$CODEX_HOME\"");
    if (attachment && context.config.browser.enabled)
        preludeParts << browserTrustPrelude();
    if (context.linkPrelude)
        preludeParts << *context.linkPrelude;
    std::optional<QString> prelude;
    // When no step applies, the wrapper gets no prelude instead of an empty one.
    if (const QString joined = preludeParts.join(u'\n'); text::nonBlank(joined))
        prelude = joined;
    const std::optional<QString> proxy = attachment ? std::optional<QString>(proxyAddress(*attachment)) : std::nullopt;
    arguments += previewWrapperScript(command, context.config.preview, SandboxContainer::workspace, prelude,
                                      liveBrowserStartScript(context.config, proxy));

    // The removal comes first because docker refuses a name already in use. The ";" starts docker
    // run even if the removal fails, and exec puts the docker client in the shell's place, under
    // the same process id.
    return staleContainerCleanup(name, QStringLiteral("docker")) + QStringLiteral("; exec ") + shellJoin(arguments);
}

} // namespace corvane
