#pragma once

#include "model/Issue.h"
#include "orchestrator/LinkedTaskRecord.h"
#include "orchestrator/RetryEntry.h"
#include "orchestrator/RunPhase.h"
#include "git/GitDelivery.h"
#include "orchestrator/ServiceStatus.h"
#include "tracker/IssueDraft.h"
#include "store/GuardrailLedger.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace corvane {

class Orchestrator;

// Every decision the project page and its board make, as plain functions over plain facts, so
// that they are tested without drawing. The widgets read the orchestrator into these facts.

// ---- dispatch banner ----
struct BannerFacts
{
    QStringList configErrors;
    std::optional<QString> preflightError;
    std::optional<QString> autoPaused;
    std::optional<QString> limitBlock;
    std::optional<QString> trackerError;
    bool remote = false;
    // The keyring was locked at the start: nothing in it was read (a workflow's `$VAR` included).
    std::optional<QString> keyringLocked;
};
BannerFacts bannerFacts(const Orchestrator &orchestrator);

struct BannerSpec
{
    enum class Action { openWorkflow, openSandboxes, openSettings, editProject, resume, retry, unlockKeyring };
    QColor color;
    QString symbol;
    QString title;
    QString message;
    QString actionTitle;
    Action action = Action::retry;
};
// The first reason dispatching is blocked, in order of weight; nothing when none holds. A local
// project that must run in a sandbox but has none is let out through Edit Project, which holds
// the switch that allows agents on this computer; Settings has no such switch.
std::optional<BannerSpec> dispatchBanner(const BannerFacts &facts);

// ---- parked issues ----
QList<ParkedIssue> parkedNewestFirst(const GuardrailLedger &ledger);
// "1 task stopped retrying", "3 tasks stopped retrying".
QString parkedHeading(qsizetype count);

// ---- header ----
struct StatusPillSpec
{
    QString text;
    QColor color;
    bool pulsing = false;
};
StatusPillSpec statusPill(const ServiceStatus &status, bool hasWork);

struct MiniStatSpec
{
    QString label;
    QString value;
    friend bool operator==(const MiniStatSpec &, const MiniStatSpec &) = default;
};
// Running n/max (max 0 without a configuration), Retrying, Tokens and Spend.
QList<MiniStatSpec> headerStats(qsizetype running, std::optional<qint64> maxAgents, qsizetype retrying, qint64 tokens,
                                double costUSD);
bool showsNextPoll(const ServiceStatus &status, const std::optional<QDateTime> &nextTickAt);

enum class HeaderControls { none, pauseAndStop, start };
// A server project whose signed-in role is not admin gets no controls.
HeaderControls headerControls(bool remote, bool isAdmin, bool isActive);
struct PauseButtonSpec
{
    QString symbol;
    QString toolTip;
};
PauseButtonSpec pauseButton(bool paused);

// ---- board ----
// "1 issue", "3 issues".
QString issueCountText(qsizetype count);

// Trimmed of white space and line breaks, lower-cased.
QString normalizedState(const QString &state);
bool statesMatch(const QString &a, const QString &b);
// The configured columns in their order, then each state the issues carry that none of them
// names, spelled as the first issue spells it.
QStringList boardColumnNames(const QStringList &configured, const QList<Issue> &issues);
// Issues whose title, identifier or a label holds the trimmed, lower-cased search text.
QList<Issue> filterIssues(const QList<Issue> &issues, const QString &search);
// The filtered issues standing in `column`, in dispatch order.
QList<Issue> columnCards(const QList<Issue> &filtered, const QString &column);

// How the columns share the board's width. Each is as wide as the room allows, between the
// narrowest and the widest a column may be; when even the narrowest do not all fit, empty columns
// fold to a strip (from the last) until the rest fit. A column that holds issues never folds, so
// no issue is ever hidden behind a strip: when those alone are too wide the board scrolls
// sideways. A column the user opened stays open.
struct BoardColumnFacts
{
    qsizetype cards = 0;
    bool pinned = false;
};
struct BoardFit
{
    int columnWidth = 300;
    QList<bool> folded;
};
inline constexpr int boardColumnMaxWidth = 300;
inline constexpr int boardColumnMinWidth = 230;
inline constexpr int boardStripWidth = 44;
inline constexpr int boardColumnSpacing = 14;
inline constexpr int boardSideMargin = 24;
BoardFit fitBoardColumns(int width, const QList<BoardColumnFacts> &columns);

struct DropDecision
{
    enum class Outcome { refused, ignored, move };
    Outcome outcome = Outcome::refused;
    Issue issue; // for a move
};
// What a drop of plain-text items onto `column` does: refused on a read-only board or with no
// item; only the first item counts and names an issue by id; a drop on its own column is ignored.
DropDecision dropDecision(bool canEditBoard, const QStringList &items, const QList<Issue> &issues,
                          const QString &column);
// Leaving a column clears the highlight only when that column holds it, so that the leave of
// the column a drag came from never clears the one it just entered.
std::optional<QString> dropTargetAfterLeave(const std::optional<QString> &current, const QString &left);

// ---- issue card ----
struct CardFacts
{
    bool running = false;
    std::optional<ParkedIssue> parked;
    std::optional<RetryEntry> retry;
    std::optional<QList<LinkedTaskRecord>> waits;
    bool dispatchable = true;
};
struct CardBadge
{
    enum class Kind { none, agent, parked, retry, waiting, locked };
    Kind kind = Kind::none;
    QString text;
    QString symbol;
    QColor color;
    QString toolTip;
    QDateTime dueAt; // retry only
};
CardBadge cardBadge(const CardFacts &facts);
// The last message whenever there is one (an empty one too), else the phase.
QString cardStatusText(const std::optional<QString> &lastMessage, RunPhase phase);
// "T1" for turn counts below 2.
QString turnText(qint64 turnCount);
QStringList waitPillTexts(const QList<LinkedTaskRecord> &records);

struct LabelsRow
{
    QStringList shown;                    // at most three
    QString more;                         // "+n", empty when none are hidden
    std::optional<QString> blockers;      // "blocked by n"
    bool visible() const { return !shown.isEmpty() || blockers.has_value(); }
};
LabelsRow labelsRow(const QStringList &labels, qsizetype blockerCount);
// One of six colours per label, the same on every card during one run of the application.
QColor labelColor(const QString &label);

// ---- issue context menu ----
enum class IssueMenuItem {
    moveTo,
    resumeRetries,
    stopAgent,
    dispatchNow,
    stopWaiting,
    openInTracker,
    copyIdentifier,
    revealWorkspace,
    openTerminal,
    openServerTerminal,
    deleteIssue
};
struct IssueMenuFacts
{
    bool canEditBoard = false;
    bool parked = false;
    bool running = false;
    bool statusRunning = false;
    bool hasConfig = false;
    bool activeState = false;
    bool hasWaits = false;
    bool hasUrl = false;
    bool workspaceExists = false;       // a manager exists and the folder is there
    bool workspaceHasContents = false;
    bool remote = false;
    bool remoteCanOperate = false;
    bool localBoard = false;
};
// Items that do not apply are left out, never shown disabled.
QList<IssueMenuItem> issueMenuItems(const IssueMenuFacts &facts);
QString issueMenuTitle(IssueMenuItem item);

// ---- new issue sheet ----
// The column that matches the state asked for, else the first column, else the state itself.
QString newIssueInitialState(const QString &initialState, const QStringList &columns);
// Comma-separated pieces, trimmed, empty ones dropped; blockers are also upper-cased.
QStringList parseLabels(const QString &typed);
QStringList parseBlockers(const QString &typed);
// Priority 0 files none; the description is kept exactly as typed unless it is blank; blockers
// only on the local board.
IssueDraft issueDraft(const QString &title, const QString &details, int priority, const QString &state,
                      const QString &labels, const QString &blockedBy, bool localBoard);
QString createButtonTitle(bool localBoard, const QString &trackerScope);
// `blocked`: the title of the banner that holds dispatch back while the project runs, if any.
std::optional<QString> newIssueHint(bool hasConfig, bool activeState, const ServiceStatus &status,
                                    const std::optional<QString> &blocked = std::nullopt);

// ---- issue detail sheet ----
struct PrimaryAction
{
    enum class Kind { none, resumeRetries, stopAgent, dispatchNow };
    Kind kind = Kind::none;
    QString title;
    QString symbol;
    QColor color; // invalid: the project's colour
    bool enabled = true;
    QString toolTip;
};
PrimaryAction primaryAction(const std::optional<QString> &parkedReason, bool running, bool hasConfig, bool activeState,
                            bool statusRunning, bool dispatchable);
QString blockerText(const BlockerRef &blocker);
// "✓ summary. Try: git log branch" for a saved branch, the summary alone otherwise.
QString saveBranchResult(const GitDelivery::SaveOutcome &outcome);
// Whether a comment shows the agent's icon: its author is "agent", or its body names the app
// ("Plindor", "Corvane") or begins with "🤖". Its label follows the author alone.
bool isAgentComment(const QString &author, const QString &body);
// "Agent" and "You" for the board's own authors; any other author as written.
QString commentAuthorLabel(const QString &author);

// ---- signals card ----
struct SignalsSummary
{
    bool open = false;
    QString count;      // "2 signals"; empty without signals
    QString checks;     // "1 check at hand-off"; empty without checks
    QString attention;  // "1 needs attention"; empty when none
    bool empty = false; // no signals and no checks
};
// `expanded` is the user's explicit choice; without one the card opens when a signal needs attention.
SignalsSummary signalsSummary(qsizetype signalCount, qsizetype checkCount, qsizetype attentionCount,
                              std::optional<bool> expanded);
struct SignalKindText
{
    QString symbol;
    QString label;
    QString runNowToolTip;
};
SignalKindText signalKindText(const QString &kind);

// ---- edit project sheet ----
// Two test logins with the same name (exactly as typed) cannot be saved.
bool loginNamesUnique(const QStringList &names);
// Variables whose trimmed name is empty are dropped; the rest are kept exactly as typed.
bool keepsVariable(const QString &name);
// The origins field: comma-separated, trimmed, empty pieces dropped.
QStringList parseOrigins(const QString &typed);
std::optional<QString> totpFromText(const QString &typed);
bool isCredentialName(const QString &name);
// What a list edited on a copy becomes in its store: `current` (the store now) with only the
// edits made to the copy applied, so what another view stored meanwhile stays. An entry of
// `read` (the copy as it was taken) missing from `edited` goes; an entry of `edited` that is new
// or differs from its read one replaces the store's entry of its id, or is appended.
template <typename Entry>
QList<Entry> withEdits(QList<Entry> current, const QList<Entry> &read, const QList<Entry> &edited)
{
    const auto find = [](const QList<Entry> &list, const auto &id) {
        return std::find_if(list.cbegin(), list.cend(), [&](const Entry &entry) { return entry.id == id; });
    };
    for (const Entry &was : read)
        if (find(edited, was.id) == edited.cend())
            current.removeIf([&](const Entry &entry) { return entry.id == was.id; });
    for (const Entry &entry : edited) {
        const auto was = find(read, entry.id);
        if (was != read.cend() && *was == entry)
            continue;
        const auto at = find(current, entry.id);
        if (at == current.cend())
            current.append(entry);
        else
            current[at - current.cbegin()] = entry;
    }
    return current;
}

} // namespace corvane
