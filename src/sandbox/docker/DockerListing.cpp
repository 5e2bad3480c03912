/*
 * Lists containers, usage figures and images by running a docker command and reading its output as
 * one JSON object per line. The commands and the parsers are separate functions, so the parsers
 * work on plain text without an engine. A failed or timed-out command gives an empty list or
 * table, which looks the same to the caller as an engine with nothing to list.
 */
#include "sandbox/docker/DockerListing.h"

#include "sandbox/docker/DockerCommand.h"

namespace corvane {

namespace {

QStringList outputLines(const QString &output)
{
    return output.split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

QList<DockerContainer> parseContainerListing(const QString &output, const DockerStatsTable &stats)
{
    QList<DockerContainer> containers;
    for (const QString &line : outputLines(output)) {
        // A line that does not parse is dropped and the rest of the listing is kept.
        if (std::optional<DockerContainer> container = DockerContainer::parse(line, stats))
            containers << std::move(*container);
    }
    return containers;
}

DockerStatsTable parseContainerStats(const QString &output)
{
    DockerStatsTable table;
    for (const QString &line : outputLines(output)) {
        const std::optional<JSONValue> json = JSONValue::parse(QStringView(line));
        if (!json || !json->isObject())
            continue;
        const std::optional<QString> id = dockerMemberText(*json, QStringLiteral("ID"));
        if (!id)
            continue;
        // Cut to the length that DockerContainer::parse looks up; the two must stay equal or no
        // container finds its figures. A missing figure is stored as an empty text, so the entry
        // still counts as present.
        table.insert(id->left(12), {dockerMemberText(*json, QStringLiteral("CPUPerc")).value_or(QString()),
                                    dockerMemberText(*json, QStringLiteral("MemUsage")).value_or(QString())});
    }
    return table;
}

QList<DockerImage> parseImageListing(const QString &output)
{
    QList<DockerImage> images;
    for (const QString &line : outputLines(output)) {
        if (std::optional<DockerImage> image = DockerImage::parse(line))
            images << std::move(*image);
    }
    return images;
}

QCoro::Task<QList<DockerContainer>> listContainers(bool all)
{
    // The full ids asked for here end up in the records, and are shortened only to match the
    // statistics.
    const QString line = QStringLiteral("docker ps ") + (all ? QStringLiteral("-a") : QString())
        + QStringLiteral(" --no-trunc --format '{{json .}}'");
    auto ps = runDockerLine(line, 10000);
    const ShellResult listing = co_await ps;
    if (dockerFailed(listing))
        co_return {};
    // Started only after the listing has succeeded, so the two time limits add up: 10 s and 8 s
    // make 18 s at worst. If the statistics fail, the containers are still listed, without
    // figures.
    auto statsRun = containerStats();
    const DockerStatsTable stats = co_await statsRun;
    co_return parseContainerListing(listing.stdout, stats);
}

QCoro::Task<DockerStatsTable> containerStats()
{
    auto stats = runDockerLine(QStringLiteral("docker stats --no-stream --format '{{json .}}'"), 8000);
    const ShellResult result = co_await stats;
    if (dockerFailed(result))
        co_return {};
    co_return parseContainerStats(result.stdout);
}

QCoro::Task<QList<DockerImage>> listImages()
{
    auto images = runDockerLine(QStringLiteral("docker images --format '{{json .}}'"), 10000);
    const ShellResult result = co_await images;
    if (dockerFailed(result))
        co_return {};
    co_return parseImageListing(result.stdout);
}

} // namespace corvane
