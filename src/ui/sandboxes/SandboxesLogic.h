#pragma once

#include "process/ShellResult.h"
#include "remote/RemotePayloads.h"
#include "sandbox/docker/DockerContainer.h"
#include "sandbox/docker/DockerImage.h"
#include "sandbox/docker/DockerInfo.h"
#include "ui/shell/Components.h"

#include <QList>
#include <QString>

#include <optional>

// What the cards of the Sandboxes page show, decided from plain values so that the same cards
// serve this machine and a server alike.
namespace corvane::Sandboxes {

using ImageStatus = RemoteSandboxes::ImageStatus;

// The first listed image whose "repository:tag" is exactly `reference`.
ImageStatus imageStatus(const QList<DockerImage> &images, const QString &reference);

// What the engine and agent image cards show.
struct EngineCardsInput
{
    DockerInfo info;
    bool checked = false;
    qint64 running = 0;
    qint64 managed = 0;
    ImageStatus agent;
    ImageStatus browser;
    bool building = false;
    bool canBuild = false;
    std::optional<QString> warning;
    friend bool operator==(const EngineCardsInput &, const EngineCardsInput &) = default;
};

// ---- engine card ----
PillSpec enginePill(bool available, bool checked);
struct KeyValue
{
    QString key;
    QString value;
    friend bool operator==(const KeyValue &, const KeyValue &) = default;
};
// The four rows of an available engine.
QList<KeyValue> engineRows(const DockerInfo &info, int running, int managed);
// What an unavailable engine says in place of the rows.
QString engineProblem(const DockerInfo &info);
QString memoryText(qint64 bytes);
// What went wrong when the engine was asked to start (pkexec systemctl start docker.service),
// with what to run instead; absent when it started. `found`: pkexec is installed.
std::optional<QString> startDockerProblem(bool found, const ShellResult &result);
// Containers in the state "running" (exactly), whoever made them.
int runningCount(const QList<DockerContainer> &containers);

// ---- agent image card ----
PillSpec agentImagePill(bool present);
PillSpec browserImagePill(bool present);
QString agentBuildLabel(bool building, bool present);
QString browserBuildLabel(bool present);
bool buildEnabled(bool building, bool canBuild);
// The size line under the description; absent without a size.
std::optional<QString> imageSizeLine(const ImageStatus &agent);
QString credentialsWarning();

// ---- build log card ----
std::optional<PillSpec> buildOutcomePill(std::optional<bool> succeeded);
bool showsBuildLog(bool building, const QStringList &lines);
// How the shown log becomes the new one: the log only grows at its end and, past its limit,
// loses lines at its start; anything else (a new build) is shown anew.
struct BuildLogUpdate
{
    bool replace = false;  // show `lines` anew
    qsizetype dropped = 0; // lines gone from the start of the shown ones
    qsizetype kept = 0;    // lines of `lines` already shown; the rest are new
    friend bool operator==(const BuildLogUpdate &, const BuildLogUpdate &) = default;
};
BuildLogUpdate buildLogUpdate(const QStringList &shown, const QStringList &lines);

// ---- containers card ----
QString containersTitle(const bool *showAll);
// The memory metric: the used part before " / ", or the whole text.
QString memoryMetric(const QString &memory);
struct DotState
{
    QColor color;
    bool pulsing = false;
};
DotState containerDot(const DockerContainer &container);
// What the logs sheet shows of a loader's answer.
QString logsText(const QString &loaded);
// The shell line that reads a container's last `tail` lines, its errors included.
QString containerLogsLine(const QString &id, int tail);
// A container the app did not start asks before it is removed.
bool stopNeedsConfirmation(const DockerContainer &container);

} // namespace corvane::Sandboxes
