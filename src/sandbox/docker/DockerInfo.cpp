/*
 * Finds out whether the local Docker engine answers and condenses its reply into a small record
 * that can be stored as JSON. The fetch goes through stages, each with its own reason for failure:
 * the program is looked up, the command is run under a time limit, its exit code is checked, and
 * only then is the output parsed. Failures travel in the record's error text, with the available
 * flag left false, so callers have one result type to read.
 */
#include "sandbox/docker/DockerInfo.h"

#include "model/Text.h"
#include "process/ChildEnvironment.h"
#include "process/LoginShellPath.h"
#include "sandbox/docker/DockerCommand.h"

namespace corvane {

QString DockerInfoText::cliMissing()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("Docker CLI not found. Install Docker (the docker.io package).");
#else
    return QStringLiteral("Docker CLI not found. Install the Docker engine (for example: sudo apt install docker.io).");
#endif
}

JSONValue DockerInfo::toJson() const
{
    JSONValue::Object members{{QStringLiteral("available"), available}};
    if (serverVersion)
        members.emplace(QStringLiteral("server_version"), *serverVersion);
    if (operatingSystem)
        members.emplace(QStringLiteral("operating_system"), *operatingSystem);
    if (cpus)
        members.emplace(QStringLiteral("cpus"), *cpus);
    if (memoryBytes)
        members.emplace(QStringLiteral("memory_bytes"), *memoryBytes);
    if (error)
        members.emplace(QStringLiteral("error"), *error);
    return JSONValue(std::move(members));
}

std::optional<DockerInfo> DockerInfo::fromJson(const JSONValue &json)
{
    const std::optional<JSONValue> available = json.lookup(QStringLiteral("available"));
    if (!available || !available->isBool())
        return std::nullopt;
    DockerInfo info;
    info.available = available->toBool();
    // Both lambdas clear this flag on a member of the wrong kind, so the fields can be read in a
    // row and the record rejected once at the end.
    bool ok = true;
    const auto text = [&](const char *key) -> std::optional<QString> {
        const std::optional<JSONValue> value = json.lookup(QLatin1String(key));
        // Null counts as missing; neither makes the record invalid.
        if (!value || value->isNull())
            return std::nullopt;
        if (!value->isString())
            ok = false;
        // For a value that is not a string the result does not matter, since the cleared flag
        // discards the record.
        return value->toString();
    };
    const auto integer = [&](const char *key) -> std::optional<qint64> {
        const std::optional<JSONValue> value = json.lookup(QLatin1String(key));
        if (!value || value->isNull())
            return std::nullopt;
        if (!value->isInt())
            ok = false;
        return value->intValue();
    };
    info.serverVersion = text("server_version");
    info.operatingSystem = text("operating_system");
    info.cpus = integer("cpus");
    info.memoryBytes = integer("memory_bytes");
    info.error = text("error");
    if (!ok)
        return std::nullopt;
    return info;
}

DockerInfo dockerInfoFromOutput(const QString &output)
{
    DockerInfo info;
    const std::optional<JSONValue> json = JSONValue::parse(QStringView(output.trimmed()));
    const auto member = [&](const char *key) -> std::optional<JSONValue> {
        // Output that is not JSON makes each member absent, so it ends in the same "not running"
        // answer as a reply without a version.
        return json ? json->lookup(QLatin1String(key)) : std::nullopt;
    };
    const auto text = [&](const char *key) -> std::optional<QString> {
        const std::optional<JSONValue> value = member(key);
        return value ? value->stringValue() : std::nullopt;
    };
    const auto integer = [&](const char *key) -> std::optional<qint64> {
        const std::optional<JSONValue> value = member(key);
        return value ? value->intValue() : std::nullopt;
    };
    const std::optional<QString> version = text("ServerVersion");
    // The version decides, even after a successful exit. The name before "::" is looked up among
    // namespaces and types only, so the lambda called text does not hide the namespace here.
    if (!version || !text::nonBlank(*version)) {
        info.error = DockerInfoText::notRunning;
        return info;
    }
    info.available = true;
    info.serverVersion = version;
    // From here on a missing or unsuitable member just leaves its field absent; the engine still
    // counts as available.
    info.operatingSystem = text("OperatingSystem");
    info.cpus = integer("NCPU");
    info.memoryBytes = integer("MemTotal");
    return info;
}

QCoro::Task<DockerInfo> fetchDockerInfo()
{
    // Asked at the start, while the login shell's folders may still be read: waited for here,
    // the lookup below does not hold up the window.
    const LoginEnvironment login = co_await loginEnvironment();
    // Without this check a missing program would surface as a failed shell command and be reported
    // as a daemon that is not running.
    if (!findExecutable(QStringLiteral("docker"), childEnvironment(login))) {
        DockerInfo info;
        info.error = DockerInfoText::cliMissing();
        co_return info;
    }
    auto probe = runDockerLine(QStringLiteral("docker info --format '{{json .}}'"), 10000);
    const ShellResult result = co_await probe;
    // Tested before the exit code, so that a run cut off by the time limit is reported as not
    // responding whatever code it carries.
    if (result.timedOut) {
        DockerInfo info;
        info.error = DockerInfoText::notResponding;
        co_return info;
    }
    if (result.exitCode != 0) {
        DockerInfo info;
        info.error = DockerInfoText::notRunning;
        co_return info;
    }
    co_return dockerInfoFromOutput(result.stdout);
}

} // namespace corvane
