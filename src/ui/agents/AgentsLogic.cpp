/*
 * Turns orchestrators, run records and transcript items into the lists, labels, colors, button
 * sets and column widths that the agents views show. The functions keep no state between calls, so
 * a result is only as fresh as its inputs. The pair lists come first; ids taken from them go to
 * `chooseDetail`, whose index is valid only for the same lists it was given. The two selection
 * tests repeat its defaults row by row, so they have to change together with it.
 */
#include "ui/agents/AgentsLogic.h"

#include "agent/ToolCallDisplay.h"
#include "model/Text.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunningEntry.h"
#include "ui/shell/Theme.h"

#include <algorithm>

namespace corvane {

QString outcomeLabel(RunRecord::Outcome outcome) { return runOutcomeText(outcome); }

QColor outcomeColor(RunRecord::Outcome outcome)
{
    // There is no default label, so a compiler can warn when a new outcome is not handled.
    // `canceled` leaves the switch for the gray below, which also covers a value outside the
    // enumerators.
    switch (outcome) {
    case RunRecord::Outcome::succeeded: return Theme::brandMint();
    case RunRecord::Outcome::failed: return Theme::brandCoral();
    case RunRecord::Outcome::timedOut:
    case RunRecord::Outcome::stalled: return Theme::brandAmber();
    case RunRecord::Outcome::canceled: break;
    }
    return Theme::standardGray();
}

QList<RunningPair> runningPairs(const QList<Orchestrator *> &orchestrators)
{
    QList<RunningPair> pairs;
    // The orchestrator pointers are used without a null check and stay unowned in the pairs, so
    // they must outlive the result. The entries are shared pointers, so a pair keeps its entry
    // alive even after the orchestrator drops it.
    for (Orchestrator *orchestrator : orchestrators) {
        QList<std::shared_ptr<RunningEntry>> entries = orchestrator->running().values();
        // Sorting happens per orchestrator, before appending, so the groups stay in the given
        // order: one started at 9:00 in the second orchestrator still comes after one started at
        // 10:00 in the first.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto &a, const auto &b) { return RunningEntry::startedBefore(*a, *b); });
        for (const auto &entry : entries)
            pairs.append({orchestrator, entry});
    }
    return pairs;
}

QList<RecentPair> recentPairs(const QList<Orchestrator *> &orchestrators)
{
    QList<RecentPair> pairs;
    for (Orchestrator *orchestrator : orchestrators) {
        const QList<RunRecord> &history = orchestrator->history();
        // This takes the front of each history as it stands, so the merged list holds the latest
        // runs only if histories are kept newest first. Two histories of 30 runs give 24 pairs,
        // which the sort and the cut below bring down to 12.
        for (qsizetype i = 0; i < std::min<qsizetype>(history.size(), recentRunLimit); ++i)
            pairs.append({orchestrator, history.at(i)});
    }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const RecentPair &a, const RecentPair &b) { return a.run.endedAt > b.run.endedAt; });
    if (pairs.size() > recentRunLimit)
        pairs.resize(recentRunLimit);
    return pairs;
}

DetailChoice chooseDetail(const QStringList &runningIds, const QList<QUuid> &recentIds,
                          const std::optional<QString> &focused, const std::optional<QUuid> &selectedRun)
{
    // A focused id that is no longer running does not end the search: it falls through to the
    // selected past run, then to the first running entry, then to the first recent run. With
    // nothing in either list the default choice is `empty` with index -1.
    if (focused) {
        if (const qsizetype i = runningIds.indexOf(*focused); i >= 0)
            return {DetailChoice::Kind::session, int(i)};
    }
    if (selectedRun) {
        if (const qsizetype i = recentIds.indexOf(*selectedRun); i >= 0)
            return {DetailChoice::Kind::pastRun, int(i)};
    }
    if (!runningIds.isEmpty())
        return {DetailChoice::Kind::session, 0};
    if (!recentIds.isEmpty())
        return {DetailChoice::Kind::pastRun, 0};
    return {};
}

bool isEntrySelected(int index, const QStringList &runningIds, const std::optional<QString> &focused,
                     const std::optional<QUuid> &selectedRun)
{
    // `value()` gives an empty string for an index outside the list, so a stale row index is
    // harmless here, where `at()` would not be.
    if (focused)
        return runningIds.value(index) == *focused;
    // Without a focus or a selected run, `chooseDetail` shows the first running entry, so row 0 is
    // the one marked.
    return !selectedRun && index == 0 && !runningIds.isEmpty();
}

bool isRunSelected(int index, const QList<QUuid> &recentIds, bool runningEmpty, const std::optional<QString> &focused,
                   const std::optional<QUuid> &selectedRun)
{
    // The size test has to come before `at()`, which requires an index inside the list.
    if (selectedRun)
        return index < recentIds.size() && recentIds.at(index) == *selectedRun;
    // The first recent run is the default only when nothing is running, matching the last fallback
    // of `chooseDetail`.
    return !focused && runningEmpty && index == 0 && !recentIds.isEmpty();
}

QString terminalHelp(SandboxProvider provider, bool remote)
{
    // A server run gets the same text whatever its provider, so this test comes before the switch.
    if (remote)
        return QStringLiteral("Shell in the task's sandbox on the server: inspect, or take over from the agent");
    switch (provider) {
    case SandboxProvider::cloudflare:
        return QStringLiteral("The files are in the Cloudflare sandbox: open a shell there to inspect, or take over "
                              "from the agent");
    case SandboxProvider::docker:
        return QStringLiteral("Shell in the task's Docker sandbox: inspect, or take over from the agent");
    case SandboxProvider::host: break;
    }
    return QStringLiteral("Shell in the task's workspace on this computer: inspect, or take over from the agent");
}

QList<SessionButton> sessionButtons(const SessionFacts &facts)
{
    using A = SessionButton::Action;
    // Buttons appear in the order they are appended. A docker run with a filled workspace and no
    // browser or preview gets reveal, terminal, editor, raw log and stop; with an empty workspace,
    // reveal and editor drop out and the terminal stays.
    QList<SessionButton> buttons;
    if (facts.browserAvailable)
        buttons.append({A::browser, QStringLiteral("Browser"), QStringLiteral("macwindow.and.cursorarrow"),
                        QStringLiteral("Watch the agent's browser, or take control of it (logins, 2FA, showing it a flow)"),
                        false});
    if (facts.previewURL)
        buttons.append({A::preview, QStringLiteral("Preview"), QStringLiteral("safari"),
                        QStringLiteral("Open the app this agent is running (") + facts.previewURL->toString()
                            + QStringLiteral(", this computer only)"),
                        true});
    if (facts.workspacePath) {
        // Reveal and editor need files in a folder on this computer, which a Cloudflare run keeps
        // in its sandbox instead. The terminal opens a shell where the files are, so it does not
        // depend on this flag.
        const bool reveal = facts.provider != SandboxProvider::cloudflare && facts.workspaceHasContent;
        if (reveal)
            buttons.append({A::reveal, {}, QStringLiteral("folder"), QStringLiteral("Reveal workspace"), false});
        buttons.append({A::terminal, {}, QStringLiteral("terminal"), terminalHelp(facts.provider, false), false});
        if (reveal)
            buttons.append({A::editor, {}, QStringLiteral("chevron.left.forwardslash.chevron.right"),
                            QStringLiteral("Open in editor"), false});
    } else if (facts.remote && facts.remoteCanOperate) {
        buttons.append({A::terminal, {}, QStringLiteral("terminal"), terminalHelp(facts.provider, true), false});
    }
    buttons.append({A::rawLog, {}, QStringLiteral("doc.plaintext"), QStringLiteral("Raw session log"), false});
    buttons.append({A::stop, QStringLiteral("Stop"), QStringLiteral("stop.fill"), {}, true});
    return buttons;
}

QString turnText(qint64 turnCount, std::optional<qint64> maxTurns)
{
    return QStringLiteral("%1 / %2").arg(std::max<qint64>(turnCount, 1)).arg(maxTurns.value_or(20));
}

std::optional<SandboxProvider> sandboxOfRecord(const std::optional<QString> &sandbox)
{
    // An unset optional compares unequal to each of these texts, so it needs no check of its own
    // and ends at `nullopt`, as an unknown name does.
    if (sandbox == QStringLiteral("docker"))
        return SandboxProvider::docker;
    if (sandbox == QStringLiteral("cloudflare"))
        return SandboxProvider::cloudflare;
    if (sandbox == QStringLiteral("host"))
        return SandboxProvider::host;
    return std::nullopt;
}

std::optional<QUrl> pullRequestLink(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    // A text such as "pull/7" parses as a valid relative URL, so validity alone is not enough;
    // requiring a scheme leaves only absolute ones.
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

bool pastRunShowsFolder(const RunRecord &run, bool folderHasContent)
{
    // A record with no sandbox set also differs from "cloudflare", so it can still show its
    // folder.
    return run.workspacePath && run.sandbox != QStringLiteral("cloudflare") && folderHasContent;
}

QString transcriptFetchError(const QString &description)
{
    return QStringLiteral("The transcript couldn't be loaded from the server: ") + description;
}

namespace {
QString countedText(const QString &prefix, qsizetype count, const QString &noun)
{
    // The plural is formed by adding "s", so `noun` must be a singular that allows it: 0 gives "0
    // hosts", 1 gives "1 host".
    return prefix + QString::number(count) + QLatin1Char(' ') + noun + (count == 1 ? QString() : QStringLiteral("s"));
}
} // namespace

QString blockedHostsTitle(qsizetype count)
{
    return countedText(QStringLiteral("The sandbox blocked "), count, QStringLiteral("host"));
}

HostChip hostChip(const QString &host, const std::optional<QStringList> &configuredAllow, const QStringList &allowedHere)
{
    // Being allowed is tested before validity, so a host already on either list shows as allowed
    // even if it would not pass as a new entry. Without a configured list only `allowedHere`
    // counts. Both look for the exact text.
    if ((configuredAllow && configuredAllow->contains(host)) || allowedHere.contains(host))
        return HostChip::allowed;
    return isValidAllowlistEntry(host) ? HostChip::allowButton : HostChip::none;
}

QString allowHelp(const QString &host)
{
    return QStringLiteral("Add ") + host + QStringLiteral(" to sandbox.network.allow in WORKFLOW.md");
}

QString screenshotsTitle(qsizetype count)
{
    return countedText(QStringLiteral("Browser checks · "), count, QStringLiteral("screenshot"));
}

QString remoteScreenshotHelp(const QString &name, bool failed)
{
    return failed ? name + QStringLiteral(" couldn't be loaded from the server") : name;
}

ChecksBadgeFacts checksBadge(const std::optional<QList<VerificationRound>> &rounds)
{
    if (!rounds || rounds->isEmpty())
        return {QStringLiteral("—"), {}, ChecksBadgeFacts::Tone::tertiary,
                QStringLiteral("No checks ran (no verify: block, or no hand-off)")};
    // Only the last round decides the badge; earlier ones just add to the help. Three rounds whose
    // last has 2 of 3 checks passing give a red "2/3" and "Failing: lint (after 2 fix turns)" if
    // the failing check is named lint.
    const VerificationRound &last = rounds->last();
    const qsizetype passed = std::count_if(last.results.begin(), last.results.end(),
                                           [](const CheckResult &r) { return r.passed; });
    const bool failed = passed < last.results.size();
    ChecksBadgeFacts facts;
    facts.text = QStringLiteral("%1/%2").arg(passed).arg(last.results.size());
    facts.symbol = failed ? QStringLiteral("xmark.seal.fill") : QStringLiteral("checkmark.seal.fill");
    facts.tone = failed ? ChecksBadgeFacts::Tone::red : ChecksBadgeFacts::Tone::green;
    if (failed) {
        QStringList names;
        for (const CheckResult &failure : last.failures())
            names.append(failure.name);
        facts.help = QStringLiteral("Failing: ") + names.join(QStringLiteral(", "));
    } else {
        facts.help = QStringLiteral("Checks passed");
    }
    // The first round precedes any fix turn, hence the count less one. The closing bracket is
    // added separately because `countedText` ends with the noun.
    if (rounds->size() > 1)
        facts.help += countedText(QStringLiteral(" (after "), rounds->size() - 1, QStringLiteral("fix turn"))
                      + QLatin1Char(')');
    return facts;
}

QList<TranscriptItem> visibleItems(const QList<TranscriptItem> &items, bool showThinking, bool showResults)
{
    auto hidden = [&](const TranscriptItem &item) {
        return (item.kind == TranscriptItem::Kind::thinking && !showThinking)
               || (item.kind == TranscriptItem::Kind::toolResult && !showResults);
    };
    // Nothing to leave out: share the list instead of copying thousands of items.
    if (std::none_of(items.begin(), items.end(), hidden))
        return items;
    QList<TranscriptItem> visible;
    visible.reserve(items.size());
    for (const TranscriptItem &item : items) {
        // These two conditions must stay the same as in `hidden`. If only the loop learned to drop
        // another kind, the early return above would still hand back a list containing it.
        if (item.kind == TranscriptItem::Kind::thinking && !showThinking)
            continue;
        if (item.kind == TranscriptItem::Kind::toolResult && !showResults)
            continue;
        visible.append(item);
    }
    return visible;
}

ScrollTarget scrollTarget(const QList<TranscriptItem> &visible, bool live)
{
    // Being live wins over the list, so a run whose items are all filtered out still follows its
    // working row.
    if (live)
        return {ScrollTarget::Kind::tail, {}};
    if (visible.isEmpty())
        return {};
    return {ScrollTarget::Kind::item, visible.last().id};
}

QString toolCallTitle(const QString &title)
{
    // `replace` edits the string in place, so it works on a copy and the caller's title keeps the
    // raw tool name.
    QString shown = title;
    return shown.replace(QStringLiteral("mcp__roduvize__"), QStringLiteral("roduvize · "));
}

QString toolCallSymbol(TranscriptItem::Kind kind, const QString &title)
{
    return kind == TranscriptItem::Kind::hostTool ? QStringLiteral("bolt.horizontal.circle.fill") : toolSymbolName(title);
}

QString firstLine(const QString &body)
{
    const qsizetype feed = body.indexOf(QLatin1Char('\n'));
    // A body that starts with a line feed gives an empty first line, not the next text.
    return feed < 0 ? body : body.left(feed);
}

QString systemBodyText(const QString &body)
{
    QString text = body;
    return text.replace(QLatin1Char('\n'), QStringLiteral(" · "));
}

QString userPreview(const QString &body)
{
    // Cutting first means the line feeds are replaced only in the short prefix, not throughout a
    // long message.
    return text::graphemePrefix(body, userPreviewGraphemes).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

ResultBody resultBody(const QString &body, bool expanded)
{
    const qsizetype count = text::graphemeCount(body);
    // Exactly 400 graphemes still count as short and get no button. A body of 1000 is cut to 400
    // with "Show all 1000 characters", and comes back whole with "Show less" once expanded.
    if (count <= resultPreviewGraphemes)
        return {body, std::nullopt};
    if (expanded)
        return {body, QStringLiteral("Show less")};
    return {text::graphemePrefix(body, resultPreviewGraphemes),
            QStringLiteral("Show all %1 characters").arg(count)};
}

QStringList runsTableHeaders()
{
    // The order fixes the column numbers: Title is 2 and Error is 9, as `runsTitleColumn` and
    // `runsErrorColumn` say, and the arrays in `fitRunsColumns` follow the same positions.
    return {QStringLiteral("Outcome"), QStringLiteral("Issue"),    QStringLiteral("Title"),
            QStringLiteral("Turns"),   QStringLiteral("Checks"),   QStringLiteral("Duration"),
            QStringLiteral("Tokens"),  QStringLiteral("Cost"),     QStringLiteral("Ended"),
            QStringLiteral("Error")};
}

RunsColumns fitRunsColumns(int width, const QList<int> &needs, int errorHeading, int titleFloor)
{
    // The design widths; -1 for the title and the error, which share the rest.
    constexpr int designs[] = {110, 90, -1, 50, 70, 80, 70, 60, 90, -1};
    // Column numbers in the order they are given up. Outcome (0) and Issue (1) are not listed, so
    // they stay visible at any width.
    constexpr int givesWay[] = {8, 3, 7, 6, 5, 4};
    constexpr int count = int(std::size(designs));
    RunsColumns fit{QList<int>(count, 0), QList<bool>(count, false)};
    // A missing entry in `needs` reads as 0, so that column keeps its design width.
    for (int i = 0; i < count; ++i)
        if (designs[i] >= 0)
            fit.widths[i] = std::max(designs[i], needs.value(i));
    // The width left for title and error together. It is computed anew on each call because hiding
    // a column gives its width back.
    const auto rest = [&] {
        int left = width;
        for (int i = 0; i < count; ++i)
            if (designs[i] >= 0 && !fit.hidden[i])
                left -= fit.widths[i];
        return left;
    };
    const int title = needs.value(runsTitleColumn);
    // With no need above the design widths, the fixed columns take 620. At width 1000 that leaves
    // 380; a title needing 200 leaves 180 for the error. If the error needs only 120 it gets 120,
    // and the title ends up with 260.
    const int error = rest() - title;
    if (error >= errorHeading) {
        fit.widths[runsErrorColumn] = std::min(error, needs.value(runsErrorColumn));
    } else {
        fit.hidden[runsErrorColumn] = true;
        // At width 700 only 80 is left, so the error is already hidden. With a floor of 150,
        // hiding Ended frees 90 and makes it 170, and the loop stops there with the other columns
        // kept.
        for (int column : givesWay) {
            if (rest() >= titleFloor)
                break;
            fit.hidden[column] = true;
        }
    }
    // The clamp matters when even the columns that stay are wider than `width`, which would make
    // the title negative.
    fit.widths[runsTitleColumn] = std::max(0, rest() - (fit.hidden[runsErrorColumn] ? 0 : fit.widths[runsErrorColumn]));
    // Widths are cleared only at the end, so a hidden column reports 0 to the caller.
    for (int i = 0; i < count; ++i)
        if (fit.hidden[i])
            fit.widths[i] = 0;
    return fit;
}

std::optional<RunRecord> runToOpen(const QList<RunRecord> &history, const QList<QUuid> &actedOn)
{
    // The history's order decides, not that of `actedOn`: with history A, B and ids B, A the
    // result is A. Ids absent from the history are passed over, and if none match there is nothing
    // to open.
    for (const RunRecord &run : history)
        if (actedOn.contains(run.id))
            return run;
    return std::nullopt;
}

} // namespace corvane
