/*
 * Turns counts, statuses, run histories and log entries into the sentences, colours, symbol names,
 * ordered lists and chart data that a dashboard shows. Results depend on the arguments, with
 * colours taken from Theme and times read in the local zone; the only data kept between calls is a
 * few constant tables built on first use. Small helpers feed larger ones: projectCardSubtitle
 * falls back on projectStatusWord, tokenChartData sizes its axis with tokenAxisBound, and
 * filteredLogs normalises the search once through logNeedle before asking logPasses about each
 * entry. Where several conditions could hold at once, the order of the tests decides which text
 * wins.
 */
#include "ui/dashboard/DashboardLogic.h"

#include "logging/LogFields.h"
#include "ui/shell/Theme.h"
#include "workflow/ServiceConfig.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <vector>

namespace corvane::Dashboard {

namespace {

// Adds an "s" for every count but exactly 1, so 0 gives "0 projects". It suits only words with a
// regular plural, and in a phrase only the last word changes: "2 active issues".
QString plural(qint64 count, const char *word)
{
    return QString::number(count) + QLatin1Char(' ') + QLatin1String(word) + (count == 1 ? "" : "s");
}

} // namespace

// The tests run upward, so each bound belongs to the later greeting: 11 is morning, 12 is
// afternoon, 18 is evening. The hours after midnight count as morning.
QString greeting(int hour)
{
    if (hour < 12)
        return QStringLiteral("Good morning");
    if (hour < 18)
        return QStringLiteral("Good afternoon");
    return QStringLiteral("Good evening");
}

// The first matching case wins. Without local projects the introduction shows whatever the counts
// say, and running agents come before the check for active projects, so "stopped" is never shown
// while an agent runs.
QString summary(const SummaryFacts &facts)
{
    if (!facts.hasLocalProjects)
        return QStringLiteral("Orchestrate autonomous Claude Code agents across your repositories.");
    if (facts.runningCount > 0)
        return plural(facts.runningCount, "agent") + QStringLiteral(" working across ")
            + plural(facts.runningProjects, "project") + QLatin1Char('.');
    if (facts.activeProjectCount == 0)
        return QStringLiteral("Orchestrators are stopped. Start a project to begin dispatching work.");
    return QStringLiteral("All quiet — watching ") + plural(facts.activeProjectCount, "project")
        + QStringLiteral(" for work.");
}

SummaryFacts countingFacts(const SummaryFacts &from, const SummaryFacts &to, double progress)
{
    // Progress beyond either end is held there, so the counts never run past `from` or `to`.
    const double p = std::clamp(progress, 0.0, 1.0);
    // Rounds to the nearest whole number: from 0 to 4, progress 0.1 gives 0.4 and so 0, while 0.2
    // gives 0.8 and so 1.
    const auto between = [p](int a, int b) { return int(std::lround(a + (b - a) * p)); };
    // Starting from a copy of `to` means that hasLocalProjects switches at once; only the three
    // counts move gradually.
    SummaryFacts facts = to;
    facts.runningCount = between(from.runningCount, to.runningCount);
    facts.activeProjectCount = between(from.activeProjectCount, to.activeProjectCount);
    // Agents work in at least one project and in no more projects than there are agents.
    facts.runningProjects = facts.runningCount == 0
        ? 0
        : std::clamp(between(from.runningProjects, to.runningProjects), 1, facts.runningCount);
    return facts;
}

// Only succeeded and failed runs enter the rate; the total number of runs plays no part. With 2
// succeeded and 1 failed, 66.67 becomes "67% success".
QString successRateText(const LifetimeStats &lifetime)
{
    const qint64 decided = lifetime.succeeded + lifetime.failed;
    // Also keeps the division below from dividing by zero.
    if (decided == 0)
        return QStringLiteral("no runs yet");
    // std::round rounds halves away from zero.
    const double percent = std::round(double(lifetime.succeeded) / double(decided) * 100.0);
    return QString::number(qint64(percent)) + QStringLiteral("% success");
}

// Builds the six tiles in a fixed order. The large value is the current figure and the footnote
// usually adds the lifetime one, except that "Runs completed" takes both from the lifetime
// figures. Only the agents tile can be live, and only while at least one agent runs.
QList<TileSpec> metricTiles(const TileFacts &f)
{
    using namespace Theme;
    return {
        {QStringLiteral("Active agents"), QString::number(f.runningCount), QStringLiteral("waveform"), brandPink(),
         plural(f.activeProjectCount, "orchestrator") + QStringLiteral(" online"), f.runningCount > 0},
        {QStringLiteral("Retry queue"), QString::number(f.retryCount), QStringLiteral("arrow.triangle.2.circlepath"),
         brandAmber(), QStringLiteral("exponential backoff"), false},
        {QStringLiteral("Tokens this session"), tokenCountText(f.totalTokens), QStringLiteral("text.word.spacing"),
         brandViolet(), tokenCountText(f.lifetime.tokens) + QStringLiteral(" all-time"), false},
        {QStringLiteral("Spend this session"), costText(f.totalCostUSD), QStringLiteral("dollarsign.circle"),
         brandMint(), costText(f.lifetime.costUSD) + QStringLiteral(" all-time"), false},
        {QStringLiteral("Agent time"), durationText(f.totalAgentSeconds), QStringLiteral("clock.fill"), brandSky(),
         durationText(f.lifetime.agentSeconds) + QStringLiteral(" all-time"), false},
        {QStringLiteral("Runs completed"), QString::number(f.lifetime.runs), QStringLiteral("checkmark.seal.fill"),
         brandIndigo(), successRateText(f.lifetime), false},
    };
}

// Sorts within each source and never merges across sources: a retry due now in the second
// orchestrator still follows all of the first one's, however late those are due.
QList<QueuedRetry> retryQueue(const QList<QueuedRetrySource> &sources)
{
    QList<QueuedRetry> queue;
    for (const QueuedRetrySource &source : sources) {
        // The sources are const, so a copy is sorted. Retries due at the same moment keep their
        // given order.
        QList<RetryEntry> retries = source.retries;
        std::stable_sort(retries.begin(), retries.end(),
                         [](const RetryEntry &a, const RetryEntry &b) { return a.dueAt < b.dueAt; });
        for (const RetryEntry &retry : retries)
            queue.append({source.orchestrator, retry});
    }
    return queue;
}

// Collects a light entry for each run, orders only as many as are wanted, then copies those
// records out. The pointers refer into `histories`, which must stay unchanged until the copies are
// made.
QList<RecentRun> recentRuns(const QList<QList<RunRecord>> &histories, int limit)
{
    // Chosen by reference and only the chosen few copied: with twenty projects of fifty runs,
    // sorting copies of every record was most of a refresh.
    struct Candidate
    {
        int source;
        const RunRecord *run;
        qsizetype order; // in the joined histories, for ties
    };
    std::vector<Candidate> candidates;
    for (int i = 0; i < histories.size(); ++i)
        for (const RunRecord &run : histories[i])
            candidates.push_back({i, &run, qsizetype(candidates.size())});
    // std::partial_sort does not keep equal elements in order, so the position settles ties and
    // makes the result the same on every call.
    const auto newer = [](const Candidate &a, const Candidate &b) {
        if (a.run->endedAt != b.run->endedAt)
            return a.run->endedAt > b.run->endedAt;
        return a.order < b.order;
    };
    // Holds the limit to what exists: 8 wanted of 3 runs keeps 3, and a negative limit keeps none
    // instead of moving the iterator before the start.
    const auto kept = candidates.begin() + std::clamp<qsizetype>(limit, 0, qsizetype(candidates.size()));
    std::partial_sort(candidates.begin(), kept, candidates.end(), newer);
    QList<RecentRun> runs;
    runs.reserve(kept - candidates.begin());
    for (auto it = candidates.begin(); it != kept; ++it)
        runs.append({it->source, *it->run});
    return runs;
}

QColor projectStatusColor(const ServiceStatus &status)
{
    switch (status.kind) {
    case ServiceStatus::Kind::stopped: return Theme::standardGray();
    case ServiceStatus::Kind::starting: return Theme::brandSky();
    case ServiceStatus::Kind::running: return Theme::brandMint();
    case ServiceStatus::Kind::paused: return Theme::brandAmber();
    case ServiceStatus::Kind::failed: return Theme::brandCoral();
    }
    // Reached only by a value that no case names. Since there is no default label, compilers with
    // switch warnings on can report an enumerator added later.
    return Theme::standardGray();
}

// Tells only starting from everything else, so it suits callers that have dealt with the other
// kinds, as projectCardSubtitle does for failed, running and paused.
QString projectStatusWord(const ServiceStatus &status)
{
    return status.is(ServiceStatus::Kind::starting) ? QStringLiteral("Starting") : QStringLiteral("Stopped");
}

// The most urgent fact comes first: a failure message, then the first configuration error, even
// for a running project, and only then the ordinary state. With 2 agents and 5 active issues a
// running project reads "2 running · 5 active"; with no agents and 1 issue, "Watching · 1 active
// issue".
QString projectCardSubtitle(const ProjectCardFacts &f)
{
    using Kind = ServiceStatus::Kind;
    if (f.status.is(Kind::failed))
        return f.status.message;
    if (!f.configErrors.isEmpty())
        return f.configErrors.first();
    if (f.status.is(Kind::running) && f.runningCount > 0)
        return QStringLiteral("%1 running · %2 active").arg(f.runningCount).arg(f.activeIssues);
    if (f.status.is(Kind::running))
        return QStringLiteral("Watching · ") + plural(f.activeIssues, "active issue");
    if (f.status.is(Kind::paused))
        return QStringLiteral("Paused · dispatch halted");
    // Only stopped and starting are left here, the two kinds that projectStatusWord words
    // correctly.
    QString word = projectStatusWord(f.status);
    if (f.scopeLabel)
        word += QStringLiteral(" · ") + *f.scopeLabel;
    return word;
}

// Only the board's states are normalised, so both sets must already hold trimmed, lower-case names
// or nothing matches. A state in both sets counts as terminal, and repeated states count once per
// issue.
int activeIssueCount(const QList<QString> &boardStates, const QSet<QString> &active, const QSet<QString> &terminal)
{
    int count = 0;
    for (const QString &state : boardStates) {
        const QString key = state.trimmed().toLower();
        if (active.contains(key) && !terminal.contains(key))
            ++count;
    }
    return count;
}

QString retryKindSymbol(bool isContinuation)
{
    return isContinuation ? QStringLiteral("arrow.forward.circle")
                          : QStringLiteral("exclamationmark.arrow.triangle.2.circlepath");
}

QColor retryKindColor(bool isContinuation)
{
    return isContinuation ? Theme::brandSky() : Theme::brandAmber();
}

// The attempt number is shown only for a real retry; a continuation ignores it.
QString retryTitle(const RetryEntry &retry)
{
    return retry.isContinuation ? QStringLiteral("Continuation check")
                                : QStringLiteral("Attempt ") + QString::number(retry.attempt);
}

QString runOutcomeSymbol(RunRecord::Outcome outcome)
{
    switch (outcome) {
    case RunRecord::Outcome::succeeded: return QStringLiteral("checkmark.circle.fill");
    case RunRecord::Outcome::failed: return QStringLiteral("xmark.octagon.fill");
    case RunRecord::Outcome::timedOut: return QStringLiteral("hourglass");
    case RunRecord::Outcome::stalled: return QStringLiteral("pause.circle.fill");
    case RunRecord::Outcome::canceled: return QStringLiteral("stop.circle");
    }
    return {};
}

// Timed out and stalled share a colour, so it takes runOutcomeSymbol to tell them apart.
QColor runOutcomeColor(RunRecord::Outcome outcome)
{
    switch (outcome) {
    case RunRecord::Outcome::succeeded: return Theme::brandMint();
    case RunRecord::Outcome::failed: return Theme::brandCoral();
    case RunRecord::Outcome::timedOut:
    case RunRecord::Outcome::stalled: return Theme::brandAmber();
    case RunRecord::Outcome::canceled: return Theme::standardGray();
    }
    return Theme::standardGray();
}

QString agentPhaseSymbol(RunPhase phase, const std::optional<AgentEventKind> &lastEvent)
{
    switch (phase) {
    case RunPhase::preparingWorkspace: return QStringLiteral("folder.badge.gearshape");
    case RunPhase::buildingPrompt: return QStringLiteral("text.badge.star");
    case RunPhase::launchingAgentProcess:
    case RunPhase::initializingSession: return QStringLiteral("bolt.fill");
    case RunPhase::streamingTurn:
        // Without any event yet the optional compares unequal to ToolCall, so a turn that has just
        // begun shows the sparkles.
        return lastEvent == AgentEventKind::ToolCall ? QStringLiteral("hammer.fill") : QStringLiteral("sparkles");
    case RunPhase::verifying: return QStringLiteral("checkmark.seal");
    case RunPhase::finishing: return QStringLiteral("flag.checkered");
    }
    return {};
}

// A message that is present wins even when it is empty; the phase name with an ellipsis stands in
// only when there is none.
QString agentActivityText(RunPhase phase, const std::optional<QString> &lastMessage)
{
    if (lastMessage)
        return *lastMessage;
    return Theme::runPhaseText(phase) + QChar(0x2026);
}

// Counts from 1 for display: before the first turn is recorded, 0 of 20 reads "Turn 1/20".
QString agentTurnText(qint64 turnCount, qint64 maxTurns)
{
    return QStringLiteral("Turn %1/%2").arg(std::max<qint64>(turnCount, 1)).arg(maxTurns);
}

qint64 agentTurnLimit(const ServiceConfig *config)
{
    return config ? config->agent.maxTurns : 20;
}

qint64 tokenAxisBound(qint64 largest)
{
    // Tests the scaled value so that both branches meet without a jump: 909 gives 9999 and stays
    // at 1000, while 910 gives 10010 and so 1001.
    if (11 * largest < 10000)
        return 1000;
    return 11 * largest / 10;
}

// Divides the bound into desired - 1 gaps and takes the first round step at least that wide, so
// the last tick may fall short of the bound. For 1000 and 5 the gap is 250 and the ticks are 0,
// 250, 500, 750 and 1000; for 1001 the gap of 250.25 needs a step of 500, leaving 0, 500 and 1000.
QList<qint64> tokenAxisTicks(qint64 bound, int desired)
{
    if (bound <= 0)
        return {0};
    const double rough = double(bound) / std::max(1, desired - 1);
    // The power of ten at or below the gap, such as 100 for 250. The factor 10 at the end of the
    // list covers gaps above five times this.
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    double step = magnitude;
    for (const double factor : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        step = factor * magnitude;
        if (step >= rough)
            break;
    }
    // Token counts are whole, so the step is too. A bound of 1 gives a step of 0.25, which rounds
    // to 0; without the minimum of 1 the loop below would never end.
    const qint64 stepValue = std::max<qint64>(1, qint64(std::llround(step)));
    QList<qint64> ticks;
    for (qint64 value = 0; value <= bound; value += stepValue)
        ticks.append(value);
    return ticks;
}

// Gives each project a unique label in input order, gathers its points and sorts the series by
// label at the end. Since earlier projects keep the plain name, the input order decides who is
// renamed. Projects without samples still get a series, and with no samples at all the bound is
// 1000.
ChartData tokenChartData(const QList<ChartProject> &projects)
{
    ChartData data;
    // Used as a set of the labels taken; the stored number is never read.
    QHash<QString, int> labelUses;
    qint64 largest = 0;
    for (const ChartProject &project : projects) {
        ChartSeries series;
        series.projectId = project.id;
        series.color = project.color;
        series.label = project.name;
        // A name already taken gets the server's mark and, if that is taken too, a number.
        if (labelUses.contains(series.label) && project.server) {
            const QString base = project.name + QStringLiteral(" (server");
            series.label = base + QLatin1Char(')');
            for (int n = 2; labelUses.contains(series.label); ++n)
                series.label = base + QLatin1Char(' ') + QString::number(n) + QLatin1Char(')');
        }
        // Handles local projects that share a name: the second "api" becomes "api (2)". A server
        // label found above is already free, so the loop does not run for it.
        for (int n = 2; labelUses.contains(series.label); ++n)
            series.label = project.name + QStringLiteral(" (%1)").arg(n);
        labelUses.insert(series.label, 1);
        for (const TokenSample &sample : project.samples) {
            series.points.append({sample.at, sample.total});
            largest = std::max(largest, sample.total);
        }
        data.pointCount += int(series.points.size());
        data.series.append(series);
    }
    std::stable_sort(data.series.begin(), data.series.end(),
                     [](const ChartSeries &a, const ChartSeries &b) { return a.label < b.label; });
    data.upperBound = tokenAxisBound(largest);
    return data;
}

QString chartTimeFormat(const QString &localeShortFormat)
{
    // Takes the separator in front of the seconds along with them, so "h:mm:ss AP" becomes "h:mm
    // AP". Letters and quotes end the separator, which leaves the minutes and quoted text before
    // it in place.
    static const QRegularExpression seconds(QStringLiteral("[^A-Za-z']*s+"));
    QString format = localeShortFormat;
    return format.remove(seconds);
}

QList<QDateTime> timeAxisTicks(const QDateTime &first, const QDateTime &last, int desired)
{
    QList<QDateTime> ticks;
    // An invalid or reversed range gives no ticks at all; equal ends are allowed and give one.
    if (!first.isValid() || !last.isValid() || last < first)
        return ticks;
    const qint64 spanSeconds = first.secsTo(last);
    const qint64 intervals = std::max(1, desired - 1);
    static constexpr qint64 steps[] = {1, 2, 5, 10, 15, 30, 60, 120, 180, 360, 720};
    // Picks the smallest step that fits the span into the wanted number of gaps. With 5 ticks
    // there are 4 gaps: for two hours, 15 minutes would need 8, so 30 minutes is taken.
    const auto step = std::find_if(std::begin(steps), std::end(steps),
                                   [&](qint64 minutes) { return spanSeconds / 60 / minutes <= intervals; });
    if (step == std::end(steps)) {
        // Over days: local midnights, as many days apart as make about `desired` of them.
        const qint64 days = std::max<qint64>(1, std::llround(double(spanSeconds) / 86400.0 / desired));
        QDate day = first.toLocalTime().date();
        // Each midnight is built from its calendar date instead of by adding 86400 seconds, so a
        // day of 23 or 25 hours does not shift the later ticks.
        for (QDateTime at = QDateTime(day, QTime(0, 0)); at <= last; at = QDateTime(day, QTime(0, 0))) {
            if (at >= first)
                ticks.append(at);
            // Moves one day at a time until the first midnight inside the span is found, then by
            // the full spacing. Otherwise the midnight before `first` would push the first tick
            // several days in.
            day = day.addDays(ticks.isEmpty() ? 1 : days);
        }
        return ticks;
    }
    // Round in local time, so that an hour tick reads ":00" whatever the zone's offset.
    const qint64 offset = first.toLocalTime().offsetFromUtc();
    const qint64 stepSecs = *step * 60;
    const qint64 localFirst = first.toSecsSinceEpoch() + offset;
    // Rounds up to the next multiple of the step in local seconds; subtracting the offset again
    // gives the real time. In a zone at +05:30, rounding the UTC value to hours would put the
    // ticks at half past.
    qint64 tick = (localFirst + stepSecs - 1) / stepSecs * stepSecs;
    for (; tick - offset <= last.toSecsSinceEpoch(); tick += stepSecs) {
        const QDateTime at = QDateTime::fromSecsSinceEpoch(tick - offset);
        // Ticks are whole seconds but the ends may carry milliseconds: for a start at 12:00:00.500
        // the tick at 12:00:00 passes the rounding and is dropped here.
        if (at >= first && at <= last)
            ticks.append(at);
    }
    // A span within one minute (a fresh start) holds no whole minute: one mark in its middle
    // names that minute.
    if (ticks.isEmpty())
        ticks.append(first.addMSecs(first.msecsTo(last) / 2));
    return ticks;
}

// The list is built on the first call and shared afterwards, so callers may keep the reference.
const QList<FlowStep> &flowSteps()
{
    static const QList<FlowStep> steps = {
        {1, QStringLiteral("tray.full.fill"), QStringLiteral("Poll"),
         QStringLiteral("Issues in active states are picked up by priority, oldest first.")},
        {2, QStringLiteral("folder.fill.badge.gearshape"), QStringLiteral("Isolate"),
         QStringLiteral("Each issue gets its own workspace, populated by your hooks.")},
        {3, QStringLiteral("sparkles"), QStringLiteral("Run"),
         QStringLiteral("Claude Code works turn after turn, in Docker if you like.")},
        {4, QStringLiteral("person.crop.circle.badge.checkmark"), QStringLiteral("Hand off"),
         QStringLiteral("Agents move tickets to review with proof of work.")},
    };
    return steps;
}

QString flowStepNumber(int n)
{
    return QLatin1Char('0') + QString::number(n);
}

// A failed check is amber when the item is optional and coral when it is required.
QColor systemCheckColor(const SystemCheck::Item &item)
{
    if (item.ok)
        return Theme::brandMint();
    return item.optional ? Theme::brandAmber() : Theme::brandCoral();
}

// Inserts zero-width spaces, so the result is for display only: it looks like the detail but does
// not compare equal to it once a break has been added.
QString systemCheckDetailText(const QString &detail)
{
    QString text;
    // Leaves room for one break per eight characters; more than that only makes the string grow.
    text.reserve(detail.size() + detail.size() / 8);
    for (qsizetype i = 0; i < detail.size(); ++i) {
        const QChar c = detail.at(i);
        text += c;
        // Only inside a word: a break after a mark that a space follows anyway adds nothing.
        const bool inWord = i + 1 < detail.size() && !detail.at(i + 1).isSpace();
        if ((c == QLatin1Char('/') || c == QLatin1Char(':')) && inWord)
            text += QChar(0x200B);
    }
    return text;
}

QString logNeedle(const QString &search)
{
    return search.trimmed().toLower();
}

// Expects a needle from logNeedle, since the text is not trimmed here. The cheap tests run before
// the message search, and an empty needle accepts every message.
bool logPasses(const LogEntry &entry, const LogFilter &filter, const QString &needle)
{
    // Compares the enumerators as numbers, so LogLevel must stay declared from least to most
    // severe.
    if (int(entry.level) < int(filter.level))
        return false;
    if (filter.project != allProjects && entry.project != filter.project)
        return false;
    return needle.isEmpty() || entry.message.contains(needle, Qt::CaseInsensitive);
}

QList<LogEntry> filteredLogs(const QList<LogEntry> &logs, const LogFilter &filter)
{
    const QString needle = logNeedle(filter.search);
    QList<LogEntry> out;
    for (const LogEntry &entry : logs)
        if (logPasses(entry, filter, needle))
            out.append(entry);
    return out;
}

QString logCountText(qsizetype count)
{
    return QString::number(count) + QStringLiteral(" entries");
}

// The second part of each pair is what LogFilter::project holds and logPasses compares, so the
// titles may change freely but the values may not.
QList<std::pair<QString, QString>> logProjectItems(const QStringList &projectNames)
{
    QList<std::pair<QString, QString>> items{{QStringLiteral("All projects"), allProjects}};
    for (const QString &name : projectNames)
        items.append({name, name});
    items.append({QStringLiteral("Server"), serverProject});
    return items;
}

// Compares ids, not counts, so a new entry is noticed even if the log's length stays the same. The
// first entry after an empty log counts as a change.
bool followScrolls(const std::optional<QUuid> &previousNewest, const std::optional<QUuid> &newest, bool follow,
                   bool filteredEmpty)
{
    return previousNewest != newest && follow && !filteredEmpty;
}

QColor logLevelColor(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return Theme::standardGray();
    case LogLevel::Info: return Theme::brandSky();
    case LogLevel::Warning: return Theme::brandAmber();
    case LogLevel::Error: return Theme::brandCoral();
    }
    return Theme::standardGray();
}

QString logLevelBadge(LogLevel level)
{
    return logLevelText(level).toUpper();
}

std::optional<QColor> logRowFill(LogLevel level)
{
    if (level != LogLevel::Warning && level != LogLevel::Error)
        return std::nullopt;
    QColor fill = logLevelColor(level);
    fill.setAlphaF(0.05f);
    return fill;
}

QString logTimeText(const QDateTime &at)
{
    return at.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

// Matches the exact lower-case word. The table maps words to colour groups, not colours, so Theme
// is asked on each call.
std::optional<QColor> logOutcomeColor(const QString &value)
{
    static const QHash<QString, int> table = {
        {QStringLiteral("completed"), 0}, {QStringLiteral("started"), 0}, {QStringLiteral("succeeded"), 0},
        {QStringLiteral("failed"), 1},    {QStringLiteral("timed_out"), 1}, {QStringLiteral("refused"), 1},
        {QStringLiteral("invalid"), 1},   {QStringLiteral("retrying"), 2}, {QStringLiteral("skipped"), 2},
        {QStringLiteral("stalled"), 2},   {QStringLiteral("canceled"), 2},
    };
    // The fallback of -1 matters: a plain lookup returns 0 for a missing key, which would paint
    // unknown outcomes mint.
    switch (table.value(value, -1)) {
    case 0: return Theme::brandMint();
    case 1: return Theme::brandCoral();
    case 2: return Theme::brandAmber();
    default: return std::nullopt;
    }
}

// Splits a message into key and value runs for styling. A message without fields comes back whole
// as one plain run, so the result is never empty.
QList<TextRun> logMessageRuns(const QString &message)
{
    const auto fields = parseLogFields(message);
    if (fields.isEmpty())
        return {TextRun{message, std::nullopt, false, false}};
    QList<TextRun> runs;
    for (const auto &[key, value] : fields) {
        if (key == u"action" || key == u"outcome") {
            const std::optional<QColor> color =
                key == u"action" ? std::optional<QColor>(Theme::brandViolet()) : logOutcomeColor(value);
            // An outcome without a colour falls back to the secondary style, so a run never has
            // both a colour and the secondary flag.
            runs.append({key + QLatin1Char('='), color, !color, false});
            // The two spaces separate this field from the next and belong to the value's run; the
            // last field carries them too, so they also appear in runsPlainText.
            runs.append({value + QStringLiteral("  "), color, !color, true});
        } else if (key == u"issue_identifier") {
            runs.append({key + QLatin1Char('='), std::nullopt, true, false});
            runs.append({value + QStringLiteral("  "), Theme::brandSky(), false, false});
        } else {
            runs.append({key + QLatin1Char('='), std::nullopt, true, false});
            runs.append({value + QStringLiteral("  "), std::nullopt, false, false});
        }
    }
    return runs;
}

QString runsPlainText(const QList<TextRun> &runs)
{
    QString text;
    for (const TextRun &run : runs)
        text += run.text;
    return text;
}

} // namespace corvane::Dashboard
