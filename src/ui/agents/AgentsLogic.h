#pragma once

#include "store/RunRecord.h"
#include "store/TranscriptItem.h"
#include "workflow/SandboxSettings.h"
#include "workflow/VerifySettings.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

namespace corvane {

class Orchestrator;
class RunningEntry;

// Every decision of the Live Agents page, the session and past-run views, the transcript and the
// runs table, as plain functions over plain inputs. The widgets only read models and call these.

// ---- texts counted in user-perceived characters (text::graphemeCount, text::graphemePrefix) ----

// ---- outcomes ----
QString outcomeLabel(RunRecord::Outcome outcome);
QColor outcomeColor(RunRecord::Outcome outcome);

// ---- the Live Agents lists ----
struct RunningPair
{
    Orchestrator *orchestrator = nullptr;
    std::shared_ptr<RunningEntry> entry;
};
struct RecentPair
{
    Orchestrator *orchestrator = nullptr;
    RunRecord run;
};

inline constexpr int recentRunLimit = 12;

// Scoped: that orchestrator's entries, earliest start first. Otherwise every orchestrator in the
// given order (local ones, then the servers'), each earliest start first.
QList<RunningPair> runningPairs(const QList<Orchestrator *> &orchestrators);
// At most 12 per orchestrator, then all by end time latest first (stable), cut to 12.
QList<RecentPair> recentPairs(const QList<Orchestrator *> &orchestrators);

struct DetailChoice
{
    enum class Kind { session, pastRun, empty };
    Kind kind = Kind::empty;
    int index = -1; // into the running or the recent list
    friend bool operator==(const DetailChoice &, const DetailChoice &) = default;
};
DetailChoice chooseDetail(const QStringList &runningIds, const QList<QUuid> &recentIds,
                          const std::optional<QString> &focused, const std::optional<QUuid> &selectedRun);
bool isEntrySelected(int index, const QStringList &runningIds, const std::optional<QString> &focused,
                     const std::optional<QUuid> &selectedRun);
bool isRunSelected(int index, const QList<QUuid> &recentIds, bool runningEmpty, const std::optional<QString> &focused,
                   const std::optional<QUuid> &selectedRun);

// ---- the live session view ----
struct SessionFacts
{
    bool browserAvailable = false;
    std::optional<QUrl> previewURL;
    std::optional<QString> workspacePath;
    SandboxProvider provider = SandboxProvider::docker;
    bool workspaceHasContent = false;
    bool remote = false;            // a server project's run
    bool remoteCanOperate = false;  // its connection exists and the role may operate
};

struct SessionButton
{
    enum class Action { browser, preview, reveal, terminal, editor, rawLog, stop };
    Action action;
    QString label; // empty: icon only
    QString symbol;
    QString help;
    bool prominent = false;
    friend bool operator==(const SessionButton &, const SessionButton &) = default;
};
QList<SessionButton> sessionButtons(const SessionFacts &facts);
// The terminal's help names where the files are, so a run whose folder here is empty is not
// said to live in Cloudflare.
QString terminalHelp(SandboxProvider provider, bool remote);
// "3 / 20": at least turn 1, over the configured maximum (20 without a configuration).
QString turnText(qint64 turnCount, std::optional<qint64> maxTurns);

// ---- the past run view ----
std::optional<SandboxProvider> sandboxOfRecord(const std::optional<QString> &sandbox);
// The pull request link, only for a text that parses as a URL.
std::optional<QUrl> pullRequestLink(const std::optional<QString> &text);
bool pastRunShowsFolder(const RunRecord &run, bool folderHasContent);
QString transcriptFetchError(const QString &description);

// ---- blocked hosts, screenshots, checks ----
QString blockedHostsTitle(qsizetype count);
enum class HostChip { allowed, allowButton, none };
HostChip hostChip(const QString &host, const std::optional<QStringList> &configuredAllow, const QStringList &allowedHere);
QString allowHelp(const QString &host);
QString screenshotsTitle(qsizetype count);
QString remoteScreenshotHelp(const QString &name, bool failed);

struct ChecksBadgeFacts
{
    QString text;
    QString symbol; // empty: plain text
    enum class Tone { tertiary, red, green } tone = Tone::tertiary;
    QString help;
    friend bool operator==(const ChecksBadgeFacts &, const ChecksBadgeFacts &) = default;
};
ChecksBadgeFacts checksBadge(const std::optional<QList<VerificationRound>> &rounds);

// ---- transcript ----
inline constexpr qsizetype resultPreviewGraphemes = 400;
inline constexpr qsizetype userPreviewGraphemes = 90;

QList<TranscriptItem> visibleItems(const QList<TranscriptItem> &items, bool showThinking, bool showResults);
// Where following the end scrolls: the working row, the last visible item, or nowhere.
struct ScrollTarget
{
    enum class Kind { none, tail, item };
    Kind kind = Kind::none;
    QUuid item;
    friend bool operator==(const ScrollTarget &, const ScrollTarget &) = default;
};
ScrollTarget scrollTarget(const QList<TranscriptItem> &visible, bool live);
QString toolCallTitle(const QString &title);
QString toolCallSymbol(TranscriptItem::Kind kind, const QString &title);
QString firstLine(const QString &body);
QString systemBodyText(const QString &body);
QString userPreview(const QString &body);
struct ResultBody
{
    QString text;
    std::optional<QString> button; // "Show all N characters" / "Show less"
    friend bool operator==(const ResultBody &, const ResultBody &) = default;
};
ResultBody resultBody(const QString &body, bool expanded);

// ---- runs table ----
inline constexpr const char *runsTableCaption = "Double-click a run to replay its transcript.";
QStringList runsTableHeaders();

// How the runs table's ten columns share `width`, from what each needs (its heading or its widest
// cell): a fixed column takes its design width or its need, whichever is more; the error takes
// what whole titles leave, no more than it needs; the title takes the rest. The title gives way
// last: short of room for whole titles and `errorHeading`, the error goes first; short of
// `titleFloor` for the title, the least looked-at columns go one by one (Ended, Turns, Cost,
// Tokens, Duration, Checks), so the table never runs past its width with the titles cut to nothing.
struct RunsColumns
{
    QList<int> widths;
    QList<bool> hidden;
};
inline constexpr int runsTitleColumn = 2;
inline constexpr int runsErrorColumn = 9;
RunsColumns fitRunsColumns(int width, const QList<int> &needs, int errorHeading, int titleFloor);
// The first run of the history, in history order, whose id was acted on.
std::optional<RunRecord> runToOpen(const QList<RunRecord> &history, const QList<QUuid> &actedOn);

} // namespace corvane
