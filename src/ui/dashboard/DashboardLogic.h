#pragma once

#include "ui/shell/PageWidgets.h"

#include "agent/AgentEventKind.h"
#include "app/LifetimeStats.h"
#include "app/SystemCheck.h"
#include "logging/LogEntry.h"
#include "orchestrator/RetryEntry.h"
#include "orchestrator/RunPhase.h"
#include "orchestrator/ServiceStatus.h"
#include "store/RunRecord.h"
#include "store/TokenSample.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace corvane {

class Orchestrator;
class RunningEntry;
struct Issue;
struct ServiceConfig;

// What Mission Control and the Activity page decide, as plain functions over plain inputs.
// The widgets read the models, call these and draw the result.
namespace Dashboard {

// ---- header ----
QString greeting(int hour);
struct SummaryFacts
{
    bool hasLocalProjects = false;
    int runningCount = 0;
    int runningProjects = 0; // distinct projects among the running entries
    int activeProjectCount = 0;
    friend bool operator==(const SummaryFacts &, const SummaryFacts &) = default;
};
QString summary(const SummaryFacts &facts);
// The summary's numbers part of the way (`progress` 0 to 1) from `from` to `to`, so that a changed
// summary counts through the numbers between; the sentence read from them always makes sense.
SummaryFacts countingFacts(const SummaryFacts &from, const SummaryFacts &to, double progress);
QString successRateText(const LifetimeStats &lifetime);
// Start All and Stop All show only with local projects; Stop All needs an active one.
inline bool showsStartStop(bool hasLocalProjects) { return hasLocalProjects; }
inline bool stopAllEnabled(int activeProjectCount) { return activeProjectCount > 0; }

// ---- metric tiles ----
struct TileFacts
{
    int runningCount = 0;
    int retryCount = 0;
    qint64 totalTokens = 0;
    double totalCostUSD = 0;
    double totalAgentSeconds = 0;
    int activeProjectCount = 0;
    LifetimeStats lifetime;
};
struct TileSpec
{
    QString title;
    QString value;
    QString symbol;
    QColor tint;
    QString footnote;
    bool live = false;
};
QList<TileSpec> metricTiles(const TileFacts &facts);

// ---- lists across projects ----
// A pending retry and the orchestrator holding it, in queue order.
struct QueuedRetry
{
    Orchestrator *orchestrator = nullptr;
    RetryEntry retry;
};
struct QueuedRetrySource
{
    Orchestrator *orchestrator = nullptr;
    QList<RetryEntry> retries;
};
// Each orchestrator's retries soonest first; orchestrators keep their order.
QList<QueuedRetry> retryQueue(const QList<QueuedRetrySource> &sources);

struct RecentRun
{
    int source = 0; // index into the histories given
    RunRecord run;
};
// Every run of every history, newest end first (ties keep their joined order), at most `limit`.
QList<RecentRun> recentRuns(const QList<QList<RunRecord>> &histories, int limit = 8);
inline constexpr int recentRunLimit = 8;

// Server projects live on a server: nothing here can release their pending retries.
inline bool retryRowShowsRelease(bool serverProject) { return !serverProject; }

// ---- adaptive grids ----
using corvane::adaptiveColumnCount;

// ---- project status card ----
QColor projectStatusColor(const ServiceStatus &status);
QString projectStatusWord(const ServiceStatus &status);
struct ProjectCardFacts
{
    ServiceStatus status;
    int runningCount = 0;
    QStringList configErrors;
    int activeIssues = 0;
    std::optional<QString> scopeLabel;
};
QString projectCardSubtitle(const ProjectCardFacts &facts);
inline bool projectDotPulses(const ServiceStatus &status, int runningCount)
{
    return status.is(ServiceStatus::Kind::running) && runningCount > 0;
}
// Board issues whose trimmed, lower-cased state is active and not terminal.
int activeIssueCount(const QList<QString> &boardStates, const QSet<QString> &active, const QSet<QString> &terminal);

// ---- retry and recent-run rows ----
QString retryKindSymbol(bool isContinuation);
QColor retryKindColor(bool isContinuation);
QString retryTitle(const RetryEntry &retry);
QString runOutcomeSymbol(RunRecord::Outcome outcome);
QColor runOutcomeColor(RunRecord::Outcome outcome);

// ---- live agent card ----
QString agentPhaseSymbol(RunPhase phase, const std::optional<AgentEventKind> &lastEvent);
QString agentActivityText(RunPhase phase, const std::optional<QString> &lastMessage);
QString agentTurnText(qint64 turnCount, qint64 maxTurns);
// The configured turn limit, or 20 without a loaded configuration.
qint64 agentTurnLimit(const ServiceConfig *config);
// The cost item shows only for a positive cost.
inline bool agentShowsCost(double costUSD) { return costUSD > 0; }

// ---- token chart ----
struct ChartProject
{
    QUuid id;
    QString name;
    QColor color;
    bool server = false;
    QList<TokenSample> samples;
};
struct ChartPoint
{
    QDateTime at;
    qint64 tokens = 0;
    friend bool operator==(const ChartPoint &, const ChartPoint &) = default;
};
struct ChartSeries
{
    QUuid projectId;
    QString label;
    QColor color;
    QList<ChartPoint> points;
    friend bool operator==(const ChartSeries &, const ChartSeries &) = default;
};
struct ChartData
{
    QList<ChartSeries> series; // in label order (plain string order)
    qint64 upperBound = 1000;
    int pointCount = 0;
    bool showsChart() const { return pointCount >= 2; }
    friend bool operator==(const ChartData &, const ChartData &) = default;
};
// One series per project, keyed by its id: a server project whose name a local project (or an
// earlier server project) already carries is labelled apart, "name (server)", "name (server 2)" …
ChartData tokenChartData(const QList<ChartProject> &projects);
// m plus ten per cent in integer arithmetic, never under 1000.
qint64 tokenAxisBound(qint64 largest);
// Round tick values from 0 up to `bound`, about `desired` of them, at 1, 2, 2.5 or 5 × 10^k.
QList<qint64> tokenAxisTicks(qint64 bound, int desired = 5);

// The time axis shows hours and minutes in the locale's short format, without any seconds.
QString chartTimeFormat(const QString &localeShortFormat);
// Time ticks between `first` and `last` (inclusive) at round local times, about `desired` of them,
// a whole number of minutes apart (1, 2, 5, 10, 15, 30 minutes, 1, 2, 3, 6 or 12 hours), so that
// no two read the same in hours and minutes. Over longer spans they fall on local midnights a
// whole number of days apart; a span that holds no whole minute gets one tick in its middle.
QList<QDateTime> timeAxisTicks(const QDateTime &first, const QDateTime &last, int desired = 5);

// ---- welcome and system check ----
struct FlowStep
{
    int n;
    QString symbol;
    QString title;
    QString text;
};
const QList<FlowStep> &flowSteps();
QString flowStepNumber(int n);
QColor systemCheckColor(const SystemCheck::Item &item);
// A row's detail as it wraps: a line may break after each "/" and ":" of a path or a search
// path too (an invisible break), so that a long PATH wraps instead of running off the card.
QString systemCheckDetailText(const QString &detail);
inline QString systemCheckStatusSymbol(bool ok)
{
    return ok ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.circle");
}

// ---- Activity ----
inline const QString allProjects = QStringLiteral("All");
inline const QString serverProject = QStringLiteral("server");
struct LogFilter
{
    LogLevel level = LogLevel::Info;
    QString project = allProjects;
    QString search;
};
bool logPasses(const LogEntry &entry, const LogFilter &filter, const QString &needle);
// The search text as it is compared: trimmed and lower-cased.
QString logNeedle(const QString &search);
QList<LogEntry> filteredLogs(const QList<LogEntry> &logs, const LogFilter &filter);
QString logCountText(qsizetype count);
// The project picker's items: (title, value), "All projects" first and "Server" last.
QList<std::pair<QString, QString>> logProjectItems(const QStringList &projectNames);
// Follow scrolls when the newest entry of the whole log changed, Follow is on and a line shows.
bool followScrolls(const std::optional<QUuid> &previousNewest, const std::optional<QUuid> &newest, bool follow,
                   bool filteredEmpty);

// ---- log line ----
QColor logLevelColor(LogLevel level);
QString logLevelBadge(LogLevel level);
// Warning and error rows get a faint fill of their level colour.
std::optional<QColor> logRowFill(LogLevel level);
QString logTimeText(const QDateTime &at);
// Empty (the secondary style) for an outcome outside the table.
std::optional<QColor> logOutcomeColor(const QString &value);
// One run of the message text and how it is drawn: `color` absent is the row's primary style,
// `secondary` the secondary style.
struct TextRun
{
    QString text;
    std::optional<QColor> color;
    bool secondary = false;
    bool semibold = false;
    friend bool operator==(const TextRun &, const TextRun &) = default;
};
QList<TextRun> logMessageRuns(const QString &message);
QString runsPlainText(const QList<TextRun> &runs);

} // namespace Dashboard
} // namespace corvane
