/*
 * Turns Docker facts, command results and log lines into labels, pills, flags and messages for
 * display. The functions keep no state between calls, so the order of calls is free and the caller
 * holds whatever must be remembered, such as the log lines already shown. An image looked up by
 * imageStatus supplies the size for imageSizeLine and the presence flag that the image pills and
 * button labels take. An empty optional result means there is nothing to display.
 */
#include "ui/sandboxes/SandboxesLogic.h"

#include "agent/ShellQuote.h"
#include "ui/shell/Theme.h"

#include <QLocale>

namespace corvane::Sandboxes {

ImageStatus imageStatus(const QList<DockerImage> &images, const QString &reference)
{
    for (const DockerImage &image : images)
        if (image.repository + QLatin1Char(':') + image.tag == reference)
            return {reference, true, image.size, image.createdSince};
    // An image that is not listed still keeps its reference, so a card can name what is missing.
    return {reference, false, std::nullopt, std::nullopt};
}

PillSpec enginePill(bool available, bool checked)
{
    if (available)
        return {QStringLiteral("Running"), Theme::brandMint(), {}, true, {}};
    // `checked` matters only while the engine is unavailable: it separates a finished check from
    // one still pending.
    return {checked ? QStringLiteral("Unavailable") : QStringLiteral("Checking…"), Theme::brandCoral(), {}, false, {}};
}

QString memoryText(qint64 bytes)
{
    // One decimal, in steps of 1024 with the traditional unit names: 8589934592 bytes reads 8.0 GB
    // in an English locale.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

QList<KeyValue> engineRows(const DockerInfo &info, int running, int managed)
{
    const QString unknown = QStringLiteral("?");
    // Missing texts become "?", while missing CPU and memory figures become 0.
    return {
        {QStringLiteral("Version"), info.serverVersion.value_or(unknown)},
        {QStringLiteral("Platform"), info.operatingSystem.value_or(unknown)},
        {QStringLiteral("Resources"), QString::number(info.cpus.value_or(0)) + QStringLiteral(" CPUs · ")
                                          + memoryText(info.memoryBytes.value_or(0))},
        {QStringLiteral("Containers"), QString::number(running) + QStringLiteral(" running · ")
                                           + QString::number(managed) + QStringLiteral(" Plindor")},
    };
}

QString engineProblem(const DockerInfo &info)
{
    return info.error.value_or(QStringLiteral("Looking for Docker…"));
}

int runningCount(const QList<DockerContainer> &containers)
{
    return int(std::count_if(containers.cbegin(), containers.cend(),
                             [](const DockerContainer &c) { return c.state == QLatin1String("running"); }));
}

PillSpec agentImagePill(bool present)
{
    if (present)
        return {QStringLiteral("Ready"), Theme::brandMint(), {}, true, {}};
    return {QStringLiteral("Not built"), Theme::brandAmber(), {}, false, {}};
}

PillSpec browserImagePill(bool present)
{
    if (present)
        return {QStringLiteral("Ready"), Theme::brandMint(), {}, true, {}};
    return {QStringLiteral("Not built"), Theme::secondaryForeground(), {}, false, {}};
}

QString agentBuildLabel(bool building, bool present)
{
    // A running build wins over presence, so a rebuild also reads "Building…".
    if (building)
        return QStringLiteral("Building…");
    return present ? QStringLiteral("Rebuild") : QStringLiteral("Build Image");
}

QString browserBuildLabel(bool present)
{
    return present ? QStringLiteral("Rebuild") : QStringLiteral("Build");
}

bool buildEnabled(bool building, bool canBuild)
{
    return !building && canBuild;
}

std::optional<QString> imageSizeLine(const ImageStatus &agent)
{
    if (!agent.size)
        return std::nullopt;
    return *agent.size + QStringLiteral(" · built ") + agent.built.value_or(QString());
}

QString credentialsWarning()
{
    return QStringLiteral("Containers need an Anthropic API key or Claude OAuth token (Settings → Credentials).");
}

std::optional<PillSpec> buildOutcomePill(std::optional<bool> succeeded)
{
    if (!succeeded)
        return std::nullopt;
    if (*succeeded)
        return PillSpec{QStringLiteral("Succeeded"), Theme::brandMint(), {}, true, {}};
    return PillSpec{QStringLiteral("Failed"), Theme::brandCoral(), {}, true, {}};
}

bool showsBuildLog(bool building, const QStringList &lines)
{
    // The first condition shows the panel before any output arrives; the second keeps it after the
    // build ends.
    return building || !lines.isEmpty();
}

QString containersTitle(const bool *showAll)
{
    // A null pointer means no choice was given and yields the agent title; it is tested before
    // being read.
    return showAll && *showAll ? QStringLiteral("All containers") : QStringLiteral("Plindor agent containers");
}

QString memoryMetric(const QString &memory)
{
    // "12MiB / 2GiB" gives "12MiB".
    const qsizetype cut = memory.indexOf(QLatin1String(" / "));
    return cut < 0 ? memory : memory.left(cut);
}

DotState containerDot(const DockerContainer &container)
{
    const bool running = container.state == QLatin1String("running");
    // A running container that is not managed gets the mint dot without the pulse.
    return {running ? Theme::brandMint() : Theme::standardGray(), running && container.isManaged()};
}

QString logsText(const QString &loaded)
{
    // Blank output counts as none, but other output is returned untrimmed.
    if (loaded.trimmed().isEmpty())
        return QStringLiteral("(no output — agent stdio is captured by Plindor; see the session transcript)");
    return loaded;
}

QString containerLogsLine(const QString &id, int tail)
{
    // The id goes in last, so a percent sign in it cannot be taken for a placeholder.
    return QStringLiteral("docker logs --tail %1 %2 2>&1").arg(tail).arg(shellQuote(id));
}

bool stopNeedsConfirmation(const DockerContainer &container)
{
    return !container.isManaged();
}

std::optional<QString> startDockerProblem(bool found, const ShellResult &result)
{
    const QString instead = QStringLiteral(" Start it from a terminal: sudo systemctl start docker");
    if (!found)
        return QStringLiteral("Docker could not be started: pkexec is not installed.") + instead;
    // An exit code of 0 is not enough by itself, since a timed-out command may carry one.
    if (result.exitCode == 0 && !result.timedOut)
        return std::nullopt;
    // pkexec answers 126 when the administrator's password was not given, 127 when it could not
    // ask for it; systemctl's own failure comes with its message.
    QString reason;
    if (result.exitCode == 126)
        reason = QStringLiteral("the administrator's password was not given");
    else if (result.timedOut)
        reason = QStringLiteral("no answer came in time");
    else {
        // Only the last line of the error output is quoted, cut to 300 characters; blank output
        // falls back to the exit status. Status 127 also takes this path.
        const QStringList lines = result.stderr.trimmed().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        reason = lines.isEmpty() ? QStringLiteral("it exited with status %1").arg(result.exitCode) : lines.last().trimmed();
        if (reason.size() > 300)
            reason = reason.left(300) + QStringLiteral("…");
    }
    // The advice that follows is a new sentence, so the reason must end with a full stop, added
    // only if absent.
    if (!reason.endsWith(QLatin1Char('.')))
        reason += QLatin1Char('.');
    return QStringLiteral("Docker could not be started: ") + reason + instead;
}

BuildLogUpdate buildLogUpdate(const QStringList &shown, const QStringList &lines)
{
    // With nothing shown, keeping 0 lines makes every line new, so plain appending is enough.
    if (shown.isEmpty())
        return {false, 0, 0};
    // The shown lines, less some at the start, must begin the new log.
    for (qsizetype dropped = 0; dropped < shown.size(); ++dropped) {
        // Trying the smallest drop first finds the longest overlap. With a, b, c shown and b, c, d
        // arriving, a drop of 0 fails on a against b; a drop of 1 matches b and c, giving dropped
        // 1 and kept 2, so only d is appended.
        const qsizetype overlap = shown.size() - dropped;
        // The size test must come first: the overlap is at least 1, so an empty `lines` is skipped
        // before first() is called.
        if (overlap > lines.size() || shown.at(dropped) != lines.first())
            continue;
        bool same = true;
        for (qsizetype i = 1; i < overlap && same; ++i)
            same = shown.at(dropped + i) == lines.at(i);
        if (same)
            return {false, dropped, overlap};
    }
    return {true, 0, 0};
}

} // namespace corvane::Sandboxes
