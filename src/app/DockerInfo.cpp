/*
 * Runs the docker client once and turns its JSON answer, or the way it failed, into one summary
 * value. The checks come in order: no client found, no answer in time, then an answer that does
 * not show a server behind it. Each of these returns early with just the reason set, so the other
 * fields are filled only for an engine that answered.
 */
#include "app/DockerInfo.h"

#include "model/JSONValue.h"
#include "process/ChildEnvironment.h"
#include "process/Run.h"

namespace corvane {

namespace {

QString firstLine(const QString &text)
{
    // Trimming before the cut skips leading blank lines: "\n\nCannot connect\nmore" gives "Cannot
    // connect", not an empty line.
    return text.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
}

} // namespace

QCoro::Task<DockerInfo> fetchDockerInfo()
{
    DockerInfo info;
    const std::optional<QString> docker = findExecutable(QStringLiteral("docker"));
    if (!docker) {
        info.error = QStringLiteral("Docker is not installed (no docker command found)");
        co_return info;
    }
    const QStringList arguments{QStringLiteral("info"), QStringLiteral("--format"), QStringLiteral("{{json .}}")};
    auto probe = run(*docker, arguments, std::nullopt, std::nullopt, std::nullopt, 10000);
    const ShellResult result = co_await probe;
    if (result.timedOut) {
        info.error = QStringLiteral("Docker did not answer within 10 seconds");
        co_return info;
    }
    const std::optional<JSONValue> json = JSONValue::parse(QStringView(result.stdout.trimmed()));
    const QString serverErrors = json ? json->lookup(QStringLiteral("ServerErrors")).value_or(JSONValue()).description() : QString();
    // A zero exit code alone is not taken as proof of an engine: the object must also carry a
    // non-empty ServerVersion.
    if (result.exitCode != 0 || !json || !json->isObject() || json->lookup(QStringLiteral("ServerVersion")).value_or(JSONValue()).toString().isEmpty()) {
        // What the client wrote to stderr wins over the ServerErrors of its JSON.
        QString reason = firstLine(result.stderr);
        if (reason.isEmpty() && !serverErrors.isEmpty() && serverErrors != QLatin1String("[]"))
            reason = serverErrors;
        info.error = reason.isEmpty() ? QStringLiteral("Docker engine is not running") : reason;
        co_return info;
    }
    // An empty text counts as absent, so callers need not test for both.
    const auto text = [&](const char *key) -> std::optional<QString> {
        const QString value = json->lookup(QLatin1String(key)).value_or(JSONValue()).toString();
        return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    };
    const auto integer = [&](const char *key) -> std::optional<qint64> {
        const std::optional<JSONValue> value = json->lookup(QLatin1String(key));
        return value && value->isInt() ? std::optional<qint64>(value->toInt()) : std::nullopt;
    };
    info.available = true;
    info.serverVersion = text("ServerVersion");
    info.operatingSystem = text("OperatingSystem");
    info.cpus = integer("NCPU");
    info.memoryBytes = integer("MemTotal");
    co_return info;
}

} // namespace corvane
