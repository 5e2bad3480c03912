/*
 * Turns facts about a project, its issues and its runs into the texts, colours, symbols and lists
 * the user sees, and into the outcome of a drop, a menu or a form. Only bannerFacts reads the
 * orchestrator; the other functions work from their arguments and keep nothing between calls but a
 * fixed colour table. Where several conditions can hold at once, the order of the tests is the
 * priority. For the board, boardColumnNames gives the columns, filterIssues narrows the issues,
 * columnCards sorts them into each column, and fitBoardColumns shares out the width from the card
 * counts. State names are compared through normalizedState, so that columns, drops and new issues
 * agree on what counts as the same state.
 */
#include "ui/project/ProjectLogic.h"

#include "orchestrator/Orchestrator.h"
#include "ui/shell/Theme.h"
#include "workflow/EnvironmentLayers.h"

#include <QHash>
#include <QHashSeed>
#include <QSet>

#include <algorithm>
#include <functional>

namespace corvane {

// Takes a snapshot for dispatchBanner: later changes in the orchestrator show only once it is
// called again.
BannerFacts bannerFacts(const Orchestrator &orchestrator)
{
    // The values are matched to the fields by position. Several neighbours are optional strings,
    // so swapping two of them, here or in the struct, would still compile and put a message under
    // the wrong banner.
    BannerFacts facts{orchestrator.configErrors(), orchestrator.preflightError(), orchestrator.ledger().autoPaused,
                      orchestrator.limitBlock(), orchestrator.trackerError(), orchestrator.remote != nullptr, std::nullopt};
    // Only a hold that begins with `keyring_locked` is carried over. A store hold of another kind
    // leaves keyringLocked empty, and so never brings up the Unlock banner by this route.
    if (const auto hold = orchestrator.storeHold(); hold && hold->startsWith(QLatin1String("keyring_locked")))
        facts.keyringLocked = hold;
    return facts;
}

// The tests run from most to least pressing and the first hit returns, so one banner shows at a
// time. The specific preflight prefixes must stay above the general preflight case, which would
// otherwise swallow them. With both a reached budget and an unavailable tracker, for example, the
// budget banner shows, and the tracker's follows once the budget block is gone.
std::optional<BannerSpec> dispatchBanner(const BannerFacts &facts)
{
    using A = BannerSpec::Action;
    // Before the workflow's own errors: a `$VAR` not read yet makes one. Its Unlock asks for the
    // keyring, and the runs go on once it opens.
    if (const auto locked = facts.keyringLocked ? facts.keyringLocked : facts.preflightError;
        locked && locked->startsWith(QLatin1String("keyring_locked")))
        return BannerSpec{Theme::brandAmber(), QStringLiteral("lock.fill"),
                          QStringLiteral("The keyring is locked: Plindor cannot read your keys."), *locked,
                          QStringLiteral("Unlock"), A::unlockKeyring};
    // Every configuration error goes into the one message, a line each.
    if (!facts.configErrors.isEmpty())
        return BannerSpec{Theme::brandCoral(), QStringLiteral("exclamationmark.octagon.fill"),
                          QStringLiteral("Workflow needs attention — dispatch is blocked"),
                          facts.configErrors.join(QLatin1Char('\n')), QStringLiteral("Open Workflow"), A::openWorkflow};
    // Retry polls at once, and each poll reads the file again.
    if (facts.preflightError
        && (facts.preflightError->startsWith(QLatin1String("store_unreadable"))
            || facts.preflightError->startsWith(QLatin1String("settings_unreadable"))))
        return BannerSpec{Theme::brandCoral(), QStringLiteral("exclamationmark.triangle.fill"),
                          QStringLiteral("Dispatch paused — a saved file cannot be read"), *facts.preflightError,
                          QStringLiteral("Retry"), A::retry};
    // Unlike the two Docker and sandbox cases below, this one also applies to a server project.
    if (facts.preflightError && facts.preflightError->startsWith(QLatin1String("agent_image_missing")))
        return BannerSpec{Theme::brandAmber(), QStringLiteral("shippingbox.fill"),
                          QStringLiteral("Dispatch paused — build the agent image"), *facts.preflightError,
                          QStringLiteral("Open Sandboxes"), A::openSandboxes};
    // Starting the engine (or learning how to) is on the Sandboxes page; Settings has nothing on Docker.
    if (facts.preflightError && !facts.remote && facts.preflightError->startsWith(QLatin1String("docker_unavailable")))
        return BannerSpec{Theme::brandAmber(), QStringLiteral("key.fill"),
                          QStringLiteral("Dispatch paused — fix the agent environment"), *facts.preflightError,
                          QStringLiteral("Open Sandboxes"), A::openSandboxes};
    // A server project with this error, or with `docker_unavailable` above, skips both cases and
    // gets the general banner below.
    if (facts.preflightError && !facts.remote && facts.preflightError->startsWith(QLatin1String("sandbox_policy")))
        return BannerSpec{Theme::brandAmber(), QStringLiteral("key.fill"),
                          QStringLiteral("Dispatch paused — fix the agent environment"), *facts.preflightError,
                          QStringLiteral("Edit Project…"), A::editProject};
    // Catches each preflight error that no prefix above claimed, so a new kind of error still gets
    // a banner, with Settings as its way out.
    if (facts.preflightError)
        return BannerSpec{Theme::brandAmber(), QStringLiteral("key.fill"),
                          QStringLiteral("Dispatch paused — fix the agent environment"), *facts.preflightError,
                          QStringLiteral("Open Settings"), A::openSettings};
    // Reached only when there is no configuration error and no preflight error.
    if (facts.autoPaused)
        return BannerSpec{Theme::brandCoral(), QStringLiteral("pause.octagon.fill"),
                          QStringLiteral("Project paused automatically — too many failures in a row"), *facts.autoPaused,
                          QStringLiteral("Resume"), A::resume};
    if (facts.limitBlock)
        return BannerSpec{Theme::brandAmber(), QStringLiteral("dollarsign.gauge.chart.leftthird.topane.rightthird"),
                          QStringLiteral("Budget reached — no new work today"), *facts.limitBlock,
                          QStringLiteral("Open Workflow"), A::openWorkflow};
    if (facts.trackerError)
        return BannerSpec{Theme::brandAmber(), QStringLiteral("antenna.radiowaves.left.and.right.slash"),
                          QStringLiteral("Tracker unavailable"), *facts.trackerError, QStringLiteral("Retry"), A::retry};
    return std::nullopt;
}

QList<ParkedIssue> parkedNewestFirst(const GuardrailLedger &ledger)
{
    QList<ParkedIssue> parked = ledger.parked.values();
    // Stable, so issues parked at the same moment keep the order in which the ledger listed them.
    std::stable_sort(parked.begin(), parked.end(), [](const ParkedIssue &a, const ParkedIssue &b) { return a.at > b.at; });
    return parked;
}

QString parkedHeading(qsizetype count)
{
    return QStringLiteral("%1 task%2 stopped retrying").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
}

// Only a running project with work under way pulses; `hasWork` has no effect on the other kinds.
StatusPillSpec statusPill(const ServiceStatus &status, bool hasWork)
{
    using K = ServiceStatus::Kind;
    switch (status.kind) {
    case K::stopped: return {QStringLiteral("Stopped"), Theme::secondaryForeground(), false};
    case K::starting: return {QStringLiteral("Starting"), Theme::brandSky(), false};
    case K::running: return {QStringLiteral("Running"), Theme::brandMint(), hasWork};
    case K::paused: return {QStringLiteral("Paused"), Theme::brandAmber(), false};
    case K::failed: return {QStringLiteral("Error"), Theme::brandCoral(), false};
    }
    // Reached only for a value outside the cases above, and gives a blank pill.
    return {};
}

QList<MiniStatSpec> headerStats(qsizetype running, std::optional<qint64> maxAgents, qsizetype retrying, qint64 tokens,
                                double costUSD)
{
    // With 2 agents running and a limit of 4 the first value reads "2/4"; without a limit it reads
    // "2/0". The order of the list is the order of the stats.
    return {{QStringLiteral("Running"), QStringLiteral("%1/%2").arg(running).arg(maxAgents.value_or(0))},
            {QStringLiteral("Retrying"), QString::number(retrying)},
            {QStringLiteral("Tokens"), Theme::tokenCountText(tokens)},
            {QStringLiteral("Spend"), Theme::costText(costUSD)}};
}

bool showsNextPoll(const ServiceStatus &status, const std::optional<QDateTime> &nextTickAt)
{
    // Both are needed: a tick time still set while the project is paused or stopped must not
    // announce a poll.
    return status.is(ServiceStatus::Kind::running) && nextTickAt.has_value();
}

HeaderControls headerControls(bool remote, bool isAdmin, bool isActive)
{
    // The role matters only on a server project; a local one gets its controls whatever `isAdmin`
    // says.
    if (remote && !isAdmin)
        return HeaderControls::none;
    return isActive ? HeaderControls::pauseAndStop : HeaderControls::start;
}

PauseButtonSpec pauseButton(bool paused)
{
    if (paused)
        return {QStringLiteral("play.fill"), QStringLiteral("Resume dispatching")};
    return {QStringLiteral("pause.fill"), QStringLiteral("Pause dispatching (running agents continue)")};
}

QString issueCountText(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 issue") : QStringLiteral("%1 issues").arg(count);
}

QString normalizedState(const QString &state)
{
    // The one definition of equality between states: "In Progress " and "in progress" both become
    // "in progress". White space inside the name is kept, so "in  progress" with two spaces is a
    // different state.
    return state.trimmed().toLower();
}

bool statesMatch(const QString &a, const QString &b)
{
    return normalizedState(a) == normalizedState(b);
}

QStringList boardColumnNames(const QStringList &configured, const QList<Issue> &issues)
{
    QStringList columns = configured;
    QSet<QString> known;
    for (const QString &name : configured)
        known.insert(normalizedState(name));
    for (const Issue &issue : issues) {
        // The second test stops a state that an earlier issue already added from being added again
        // when the next issue with the same spelling comes along.
        if (known.contains(normalizedState(issue.state)) || columns.contains(issue.state))
            continue;
        columns.append(issue.state);
    }
    return columns;
}

QList<Issue> filterIssues(const QList<Issue> &issues, const QString &search)
{
    const QString query = search.trimmed().toLower();
    // A search of nothing but spaces counts as no search and lets everything through.
    if (query.isEmpty())
        return issues;
    QList<Issue> passing;
    for (const Issue &issue : issues) {
        const bool labelHit = std::any_of(issue.labels.begin(), issue.labels.end(),
                                          [&](const QString &label) { return label.contains(query); });
        if (issue.title.toLower().contains(query) || issue.identifier.toLower().contains(query) || labelHit)
            passing.append(issue);
    }
    return passing;
}

QList<Issue> columnCards(const QList<Issue> &filtered, const QString &column)
{
    QList<Issue> cards;
    for (const Issue &issue : filtered)
        if (statesMatch(issue.state, column))
            cards.append(issue);
    // Issue::dispatchOrder is the comparison, so the board shows cards in the order that function
    // ranks them. Cards it ranks equal stay in the order of the incoming list.
    std::stable_sort(cards.begin(), cards.end(), &Issue::dispatchOrder);
    return cards;
}

// For a width of 1000 and five columns, all at their narrowest need 5×230 + 4×14 + 2×24 = 1254,
// which is too much. Folding an empty column saves 230 − 44 = 186: one fold gives 1068, a second
// gives 882, which fits. The three open columns then share 1000 − 48 − 56 − 88 = 808, or 269 each.
BoardFit fitBoardColumns(int width, const QList<BoardColumnFacts> &columns)
{
    BoardFit fit;
    const qsizetype n = columns.size();
    fit.folded = QList<bool>(n, false);
    // Without columns there is nothing to divide by, and the `n - 1` gaps below would come out
    // negative.
    if (n == 0)
        return fit;
    qsizetype folded = 0;
    // Reads `folded` by reference, so the loop below sees the smaller need after each fold and
    // stops as soon as the rest fit.
    const auto needed = [&] {
        return int(n - folded) * boardColumnMinWidth + int(folded) * boardStripWidth + int(n - 1) * boardColumnSpacing
               + 2 * boardSideMargin;
    };
    for (qsizetype i = n - 1; i >= 0 && needed() > width; --i) {
        // A column with cards or one the user opened is passed over, and the search goes on to its
        // left. The loop may therefore end with the columns still too wide.
        if (columns.at(i).cards == 0 && !columns.at(i).pinned) {
            fit.folded[i] = true;
            ++folded;
        }
    }
    const qsizetype open = n - folded;
    // When every column is folded there is no width to share, and columnWidth keeps its default.
    if (open > 0) {
        const int room = width - 2 * boardSideMargin - int(n - 1) * boardColumnSpacing - int(folded) * boardStripWidth;
        // The division drops the remainder, so the columns never overrun the room by rounding. The
        // lower bound wins when the room is too small: the columns then stay at 230 and together
        // are wider than the board.
        fit.columnWidth = std::clamp(room / int(open), boardColumnMinWidth, boardColumnMaxWidth);
    }
    return fit;
}

DropDecision dropDecision(bool canEditBoard, const QStringList &items, const QList<Issue> &issues,
                          const QString &column)
{
    // The empty result is a refusal, since that is the default outcome. It is kept apart from
    // `ignored`, which the later returns give for a drop that was accepted but changes nothing.
    if (!canEditBoard || items.isEmpty())
        return {};
    const QString id = items.first();
    for (const Issue &issue : issues) {
        if (issue.id != id)
            continue;
        // Compared as normalized states, so a drop on the issue's own column is ignored even where
        // the column and the issue spell the state differently.
        if (statesMatch(issue.state, column))
            return {DropDecision::Outcome::ignored, {}};
        return {DropDecision::Outcome::move, issue};
    }
    // The text matched no issue's id, as when it was dragged in from elsewhere or the issue has
    // since left the list.
    return {DropDecision::Outcome::ignored, {}};
}

std::optional<QString> dropTargetAfterLeave(const std::optional<QString> &current, const QString &left)
{
    if (current && *current == left)
        return std::nullopt;
    return current;
}

// A card carries one badge, the first that applies: an agent at work hides a parked or retry
// entry, and a waiting issue that is also not dispatchable shows what it waits on rather than the
// lock.
CardBadge cardBadge(const CardFacts &facts)
{
    using K = CardBadge::Kind;
    if (facts.running)
        return {K::agent, QStringLiteral("Agent"), {}, Theme::brandMint(), {}, {}};
    if (facts.parked)
        return {K::parked, QStringLiteral("parked"), QStringLiteral("parkingsign.circle.fill"), Theme::brandAmber(),
                facts.parked->reason, {}};
    // Has no text of its own: `dueAt` is handed over instead, so that the card can show the time.
    // A continuation is sky blue, any other retry amber.
    if (facts.retry)
        return {K::retry, {}, QStringLiteral("arrow.triangle.2.circlepath"),
                facts.retry->isContinuation ? Theme::brandSky() : Theme::brandAmber(), {}, facts.retry->dueAt};
    if (facts.waits) {
        QStringList parts;
        // Gives pieces such as "Website WEB-4 (In Review)", with "?" for a state not known yet.
        // The three values go in through one `arg` call, so a "%2" inside a project's name is left
        // as it is.
        for (const LinkedTaskRecord &record : *facts.waits)
            parts << QStringLiteral("%1 %2 (%3)").arg(record.toProject, record.toIdentifier,
                                                      record.lastState.value_or(QStringLiteral("?")));
        return {K::waiting, QStringLiteral("waiting"), QStringLiteral("link"), Theme::brandSky(),
                QStringLiteral("Waiting on ") + parts.join(QStringLiteral(", ")), {}};
    }
    if (!facts.dispatchable)
        return {K::locked, {}, QStringLiteral("lock.fill"), Theme::secondaryForeground(),
                QStringLiteral("Blocked / not dispatchable"), {}};
    return {};
}

QString cardStatusText(const std::optional<QString> &lastMessage, RunPhase phase)
{
    return lastMessage ? *lastMessage : Theme::runPhaseText(phase);
}

QString turnText(qint64 turnCount)
{
    // A count of 0, before the first turn is recorded, reads "T1" like the first turn itself.
    return QStringLiteral("T%1").arg(turnCount < 2 ? 1 : turnCount);
}

QStringList waitPillTexts(const QList<LinkedTaskRecord> &records)
{
    QStringList texts;
    for (const LinkedTaskRecord &record : records)
        texts << QStringLiteral("waits on %1 %2").arg(record.toProject, record.toIdentifier);
    return texts;
}

LabelsRow labelsRow(const QStringList &labels, qsizetype blockerCount)
{
    LabelsRow row;
    // `mid` copes with shorter lists, so two labels give two. Five labels give the first three and
    // "+2".
    row.shown = labels.mid(0, 3);
    if (labels.size() > 3)
        row.more = QStringLiteral("+%1").arg(labels.size() - 3);
    if (blockerCount > 0)
        row.blockers = QStringLiteral("blocked by %1").arg(blockerCount);
    return row;
}

QColor labelColor(const QString &label)
{
    static const std::array<QColor, 6> colors{Theme::brandIndigo(), Theme::brandPink(), Theme::brandMint(),
                                              Theme::brandSky(),    Theme::brandAmber(), Theme::brandViolet()};
    // The global seed stays the same while the application runs, which keeps a label's colour
    // steady from card to card. It can differ at the next start, so the colour must not be stored
    // or relied on. Two labels may share a colour.
    return colors[qHash(label, QHashSeed::globalSeed()) % colors.size()];
}

QList<IssueMenuItem> issueMenuItems(const IssueMenuFacts &f)
{
    using I = IssueMenuItem;
    QList<I> items;
    if (f.canEditBoard)
        items << I::moveTo;
    // These three exclude one another: a parked issue offers to resume its retries even if an
    // agent is running, and dispatching is offered only when neither holds.
    if (f.parked)
        items << I::resumeRetries;
    else if (f.running)
        items << I::stopAgent;
    else if (f.statusRunning && f.hasConfig && f.activeState)
        items << I::dispatchNow;
    if (f.hasWaits)
        items << I::stopWaiting;
    if (f.hasUrl)
        items << I::openInTracker;
    items << I::copyIdentifier;
    // A workspace on this computer takes precedence. The server's terminal is offered only when
    // there is none here, the project is remote and the role may operate it.
    if (f.workspaceExists) {
        if (f.workspaceHasContents)
            items << I::revealWorkspace;
        items << I::openTerminal;
    } else if (f.remote && f.remoteCanOperate) {
        items << I::openServerTerminal;
    }
    if (!f.remote && f.localBoard)
        items << I::deleteIssue;
    return items;
}

QString issueMenuTitle(IssueMenuItem item)
{
    // Has no default case, so that a compiler which checks enum switches can point out an item
    // added without a title.
    switch (item) {
    case IssueMenuItem::moveTo: return QStringLiteral("Move to");
    case IssueMenuItem::resumeRetries: return QStringLiteral("Resume Retries");
    case IssueMenuItem::stopAgent: return QStringLiteral("Stop Agent");
    case IssueMenuItem::dispatchNow: return QStringLiteral("Dispatch Now");
    case IssueMenuItem::stopWaiting: return QStringLiteral("Stop Waiting on Linked Tasks");
    case IssueMenuItem::openInTracker: return QStringLiteral("Open in Tracker");
    case IssueMenuItem::copyIdentifier: return QStringLiteral("Copy Identifier");
    case IssueMenuItem::revealWorkspace: return QStringLiteral("Reveal Workspace");
    case IssueMenuItem::openTerminal: return QStringLiteral("Open Terminal in Sandbox…");
    case IssueMenuItem::openServerTerminal: return QStringLiteral("Open Terminal in Sandbox on the Server…");
    case IssueMenuItem::deleteIssue: return QStringLiteral("Delete Issue");
    }
    return {};
}

QString newIssueInitialState(const QString &initialState, const QStringList &columns)
{
    for (const QString &column : columns)
        if (statesMatch(column, initialState))
            return column;
    // Reached when no column matches. The match above returns the column's own spelling rather
    // than the one asked for, so the result is one of `columns` whenever there are any.
    return columns.isEmpty() ? initialState : columns.first();
}

QStringList parseLabels(const QString &typed)
{
    QStringList pieces;
    // SkipEmptyParts drops only pieces with nothing in them; a piece of spaces is caught by the
    // test after trimming. "ui, , Bug " gives "ui" and "Bug", with case and duplicates kept.
    for (const QString &piece : typed.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (const QString trimmed = piece.trimmed(); !trimmed.isEmpty())
            pieces << trimmed;
    return pieces;
}

QStringList parseBlockers(const QString &typed)
{
    // Typing "web-4, web-7" gives "WEB-4" and "WEB-7".
    QStringList blockers = parseLabels(typed);
    for (QString &blocker : blockers)
        blocker = blocker.toUpper();
    return blockers;
}

IssueDraft issueDraft(const QString &title, const QString &details, int priority, const QString &state,
                      const QString &labels, const QString &blockedBy, bool localBoard)
{
    IssueDraft draft;
    draft.title = title.trimmed();
    // Trimming is only for the test: leading spaces and line breaks can matter in a description,
    // so the typed text itself is stored.
    if (!details.trimmed().isEmpty())
        draft.description = details;
    if (priority != 0)
        draft.priority = priority;
    draft.state = state;
    draft.labels = parseLabels(labels);
    // Elsewhere the typed blockers are dropped without notice, so the field has a purpose only on
    // the local board.
    if (localBoard)
        draft.blockedBy = parseBlockers(blockedBy);
    return draft;
}

QString createButtonTitle(bool localBoard, const QString &trackerScope)
{
    if (localBoard)
        return QStringLiteral("Create Issue");
    // `remove` changes the string it is called on, hence the copy of the const argument. A scope
    // without that prefix is shown whole.
    return QStringLiteral("Create in ") + QString(trackerScope).remove(QStringLiteral("ClickUp · "));
}

std::optional<QString> newIssueHint(bool hasConfig, bool activeState, const ServiceStatus &status,
                                    const std::optional<QString> &blocked)
{
    // An issue without a configuration or in a state that is not active will not be picked up, so
    // no hint promises an agent.
    if (!hasConfig || !activeState)
        return std::nullopt;
    // A running project whose dispatch is held back picks nothing up on the next poll: say what holds it.
    if (status.is(ServiceStatus::Kind::running))
        return blocked ? *blocked + QStringLiteral(".") : QStringLiteral("An agent will pick this up on the next poll.");
    if (status.is(ServiceStatus::Kind::paused))
        return QStringLiteral("Dispatching is paused: resume it to dispatch an agent.");
    return QStringLiteral("Start the orchestrator to dispatch an agent.");
}

// Follows the same priority as issueMenuItems: parked, then running, then dispatch. The two should
// change together, or the sheet and the menu will offer different actions for one issue.
PrimaryAction primaryAction(const std::optional<QString> &parkedReason, bool running, bool hasConfig, bool activeState,
                            bool statusRunning, bool dispatchable)
{
    using K = PrimaryAction::Kind;
    if (parkedReason)
        return {K::resumeRetries, QStringLiteral("Resume Retries"), QStringLiteral("play.circle.fill"),
                Theme::brandAmber(), true, *parkedReason};
    if (running)
        return {K::stopAgent, QStringLiteral("Stop Agent"), QStringLiteral("stop.fill"), Theme::brandCoral(), true, {}};
    // Unlike the menu, which leaves the item out while the project is not running, the button
    // stays visible but disabled, with a tooltip that says what to do first.
    if (hasConfig && activeState)
        return {K::dispatchNow, QStringLiteral("Dispatch Now"), QStringLiteral("bolt.fill"), QColor(),
                statusRunning && dispatchable,
                statusRunning ? QStringLiteral("Dispatch an agent immediately") : QStringLiteral("Start the orchestrator first")};
    return {};
}

QString blockerText(const BlockerRef &blocker)
{
    return blocker.identifier.value_or(QStringLiteral("?")) + QStringLiteral(" · ") + blocker.state.value_or(QStringLiteral("?"));
}

QString saveBranchResult(const GitDelivery::SaveOutcome &outcome)
{
    // Both values go in through one `arg` call, so a "%2" within the summary is not replaced by
    // the branch.
    if (outcome.kind == GitDelivery::SaveOutcome::Kind::saved)
        return QStringLiteral("✓ %1. Try: git log %2").arg(outcome.summary(), outcome.branch);
    return outcome.summary();
}

bool isAgentComment(const QString &author, const QString &body)
{
    // On trackers where every comment is the user's login, the app's own notes are known by
    // their text.
    return author == QLatin1String("agent") || body.contains(QLatin1String("Plindor"))
        || body.contains(QLatin1String("Corvane")) || body.startsWith(QStringLiteral("🤖"));
}

QString commentAuthorLabel(const QString &author)
{
    if (author == QLatin1String("agent"))
        return QStringLiteral("Agent");
    if (author == QLatin1String("you"))
        return QStringLiteral("You");
    return author;
}

SignalsSummary signalsSummary(qsizetype signalCount, qsizetype checkCount, qsizetype attentionCount,
                              std::optional<bool> expanded)
{
    SignalsSummary summary;
    summary.empty = signalCount == 0 && checkCount == 0;
    // The user's choice wins in both directions: a card they closed stays closed even when signals
    // need attention.
    bool open = expanded.value_or(attentionCount > 0);
    // With no signals, an open card has only checks to show; without those either it stays closed,
    // even if the user had opened it.
    if (signalCount == 0 && open)
        open = checkCount > 0;
    summary.open = open;
    if (signalCount > 0)
        summary.count = QStringLiteral("%1 signal%2").arg(signalCount).arg(signalCount == 1 ? QString() : QStringLiteral("s"));
    if (checkCount > 0)
        summary.checks = QStringLiteral("%1 check%2 at hand-off").arg(checkCount).arg(checkCount == 1 ? QString() : QStringLiteral("s"));
    // The verb takes its "s" in the singular, the reverse of the nouns above: "1 needs attention",
    // "3 need attention".
    if (attentionCount > 0)
        summary.attention = QStringLiteral("%1 need%2 attention").arg(attentionCount).arg(attentionCount == 1 ? QStringLiteral("s") : QString());
    return summary;
}

SignalKindText signalKindText(const QString &kind)
{
    if (kind == QLatin1String("schedule"))
        return {QStringLiteral("calendar.badge.clock"), QStringLiteral("Schedule"),
                QStringLiteral("Create this schedule's task now (skipped while its last task is open)")};
    if (kind == QLatin1String("github_actions"))
        return {QStringLiteral("checkmark.circle.badge.xmark"), QStringLiteral("GitHub Actions"), QStringLiteral("Poll now")};
    if (kind == QLatin1String("sentry"))
        return {QStringLiteral("ant"), QStringLiteral("Sentry"), QStringLiteral("Poll now")};
    // A kind not listed above is still shown, under its raw name.
    return {QStringLiteral("dot.radiowaves.left.and.right"), kind, QStringLiteral("Poll now")};
}

bool loginNamesUnique(const QStringList &names)
{
    // The set collapses equal names, so it is smaller than the list as soon as one repeats.
    // "Admin" and "admin" count as different.
    return QSet<QString>(names.begin(), names.end()).size() == names.size();
}

bool keepsVariable(const QString &name)
{
    return !name.trimmed().isEmpty();
}

QStringList parseOrigins(const QString &typed)
{
    // Shares the splitter with labels and blockers, so a change to parseLabels also changes how
    // origins are read.
    return parseLabels(typed);
}

std::optional<QString> totpFromText(const QString &typed)
{
    if (typed.trimmed().isEmpty())
        return std::nullopt;
    // Returned untrimmed; the trim above only tells a blank field, which means no secret, from a
    // filled one.
    return typed;
}

bool isCredentialName(const QString &name)
{
    // Trimmed for the lookup because keepsVariable lets names through with the spaces around them,
    // and such a name must still be recognised as a credential.
    const QString trimmed = name.trimmed();
    return EnvironmentLayers::credentialNames().contains(trimmed) || EnvironmentLayers::gatewayKeyNames().contains(trimmed);
}

} // namespace corvane
