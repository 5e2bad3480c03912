/*
 * Runs one signals pass for a project: it fires due schedules, polls due watches, turns the
 * resulting events into tasks and commits the ledger. Polls run as separate coroutines that leave
 * their answers in a per-project table, so a slow request can outlast its pass and be read by a
 * later one. The pass works on its own ledger copy throughout, and after each wait it checks that
 * the orchestrator still exists. The other functions find the tokens, the repository and the
 * variables a poll needs.
 */
#include "signals/SignalsPass.h"

#include "model/StoreFile.h"

#include "logging/Redactor.h"
#include "orchestrator/Orchestrator.h"
#include "process/ChildEnvironment.h"
#include "process/LoginShell.h"
#include "process/LoginShellPath.h"
#include "signals/CronNextFire.h"
#include "signals/GitHubActionsWatcher.h"
#include "signals/SentryWatcher.h"
#include "signals/SignalAPIBases.h"
#include "signals/SignalLedgerBook.h"
#include "signals/SignalTasks.h"
#include "workflow/ServiceConfig.h"
#include "workflow/VariableReferences.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <algorithm>

namespace corvane {

// One mutable instance for the process. pollWatch reads it when it builds a watcher, so a changed
// base applies from the next poll.
SignalAPIBases &SignalAPIBases::shared()
{
    static SignalAPIBases bases;
    return bases;
}

namespace SignalsPass {

namespace {

using PollResult = Result<QList<SignalEvent>, TrackerError>;

// One watch's poll, which may outlive the pass that started it.
struct PendingPoll
{
    std::optional<PollResult> result; // absent while the request is under way
};

// The polls of one project's watches that have not been read yet, by watch name, kept from one
// pass to the next for as long as the project's orchestrator lives.
using PendingPolls = QMap<QString, std::shared_ptr<PendingPoll>>;

PendingPolls &pendingPolls(Orchestrator &orchestrator)
{
    static QHash<const Orchestrator *, PendingPolls> all;
    const auto found = all.find(&orchestrator);
    if (found != all.end())
        return *found;
    // Connected once, when the project's entry is first made. Without the removal, a later
    // orchestrator at the same address would inherit the polls of the old one.
    QObject::connect(&orchestrator, &QObject::destroyed, [key = &orchestrator] { all.remove(key); });
    return all[&orchestrator];
}

// What a pass waits for: the polls it started that have not answered, plus the pass's own hold
// while it starts them. `answered` is cancelled when the last of them answers.
struct PassWait
{
    // Starts at 1 for the pass itself. Otherwise a first poll that answers at once would bring the
    // count to 0 and cancel the wait while other polls are still to be started.
    int outstanding = 1;
    CancellationToken answered;

    void release()
    {
        if (--outstanding == 0)
            answered.cancel();
    }
};

// Keeps `polling`'s answer for whichever pass reads it, and tells the pass that started it.
QCoro::Task<> keepAnswer(QCoro::Task<PollResult> polling, std::shared_ptr<PendingPoll> pending, std::shared_ptr<PassWait> wait)
{
    // Both objects are shared, so the answer can be stored after the pass has ended or the
    // project's table has gone.
    pending->result = co_await polling;
    wait->release();
}

TrackerError missingSecret(const QString &message)
{
    return TrackerError{TrackerError::Category::missingTrackerSecret, message};
}

// Polls one due watch with its token and repository; the events, or why it failed.
QCoro::Task<Result<QList<SignalEvent>, TrackerError>> pollWatch(Orchestrator &orchestrator, ServiceConfig config,
                                                                SignalSettings::Watch watch, QSet<QString> seen,
                                                                bool firstPoll, QStringList secrets)
{
    if (watch.kind == SignalSettings::WatchKind::sentry) {
        // Without a token setting the default reference goes through the same lookup as a
        // configured one.
        const JSONValue setting = watch.token ? *watch.token : JSONValue(QStringLiteral("$SENTRY_AUTH_TOKEN"));
        const auto token = resolveSecretReference(&setting, signalEnvironment(orchestrator));
        if (!token)
            co_return missingSecret(QStringLiteral("no Sentry token (set SENTRY_AUTH_TOKEN or token: $NAME)"));
        const SentryWatcher watcher{watch, *token};
        auto polling = watcher.poll(firstPoll, seen, secrets);
        co_return co_await polling;
    }
    const std::optional<QString> repo = watch.repo ? watch.repo : defaultGitHubRepo(config);
    if (!repo)
        co_return TrackerError{TrackerError::Category::invalidTrackerConfig,
                               QStringLiteral("set repo: owner/name (no GitHub remote found)")};
    QPointer<Orchestrator> self(&orchestrator);
    auto lookup = gitHubToken(orchestrator, watch);
    const auto token = co_await lookup;
    if (!token.ok())
        co_return token.error();
    // Nobody reads this answer any more, as the project's table went with it. An empty list just
    // ends the poll without touching the orchestrator.
    if (!self)
        co_return QList<SignalEvent>();
    const GitHubActionsWatcher watcher{watch, *repo, token.value(), SignalAPIBases::shared().gitHub};
    auto polling = watcher.poll(seen, secrets);
    co_return co_await polling;
}

} // namespace

Environment signalEnvironment(const Orchestrator &orchestrator)
{
    Environment environment;
    const QMap<QString, QString> variables = orchestrator.configEnvironment();
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        environment.insert(it.key(), it.value());
    return environment;
}

// The fingerprint depends on the name alone, so a schedule has at most one open task. No follow-up
// is set here, which means a fire that finds the earlier task still open is skipped.
SignalEvent scheduleEvent(const SignalSettings::Schedule &schedule)
{
    SignalEvent event;
    event.signal = schedule.name;
    event.fingerprint = QStringLiteral("schedule:") + schedule.name;
    event.title = schedule.title;
    const QString description = schedule.description.value_or(QString()).trimmed();
    if (!description.isEmpty())
        event.description = description + QStringLiteral("\n\n");
    event.description += QStringLiteral("Created by the schedule `") + schedule.name + QStringLiteral("` (`")
                         + schedule.cronText + QStringLiteral("`).");
    event.labels = schedule.labels;
    event.priority = schedule.priority;
    event.state = schedule.state;
    return event;
}

QCoro::Task<Result<QString, TrackerError>> gitHubToken(Orchestrator &orchestrator, SignalSettings::Watch watch)
{
    const Environment environment = signalEnvironment(orchestrator);
    if (watch.token) {
        // A configured token that doesn't resolve ends in an error naming it. Falling back to the
        // environment here would hide the wrong setting and might use another account.
        if (auto token = resolveSecretReference(watch.token, environment))
            co_return *token;
        co_return missingSecret(QStringLiteral("token ") + watch.token->stringValue().value_or(QString())
                                + QStringLiteral(" is not set"));
    }
    for (const char *name : {"GITHUB_TOKEN", "CORVANE_GITHUB_TOKEN", "GH_TOKEN"}) {
        const QString value = environment.value(QLatin1String(name)).trimmed();
        // A blank variable counts as unset, so an empty GITHUB_TOKEN still lets GH_TOKEN be used.
        if (!value.isEmpty())
            co_return value;
    }
    // Taken before the wait, which the project may not outlive.
    const QMap<QString, QString> variables = orchestrator.configEnvironment();
    const LoginEnvironment login = co_await loginEnvironment();
    const QMap<QString, QString> childEnv = childEnvironment(login, variables);
    auto asking = runShellLine(QStringLiteral("gh auth token"), std::nullopt, childEnv, 10000);
    const ShellResult result = co_await asking;
    const QString printed = result.stdout.trimmed();
    // A failed exit, a timeout and empty output all count as having no token.
    if (result.exitCode == 0 && !result.timedOut && !printed.isEmpty())
        co_return printed;
    co_return missingSecret(QStringLiteral("no GitHub token (set GITHUB_TOKEN, or token: $NAME, or run gh auth login)"));
}

std::optional<QString> defaultGitHubRepo(const ServiceConfig &config)
{
    if (config.tracker.kind == QLatin1String("github")) {
        const auto repo = JSONValue::lookup(config.tracker.provider, QStringLiteral("repo"));
        const QString text = repo ? repo->stringValue().value_or(QString()).trimmed() : QString();
        // A missing or malformed slug is no error here; the search goes on with the git remote.
        if (isValidRepoSlug(text))
            return text;
    }
    // Read on the GUI thread: a regular file only, never a wait.
    const auto read = readRegularFile(QDir(config.workflowDirectory).filePath(QStringLiteral(".git/config")),
                                      StoreFileRead{QStringLiteral(".git/config"), 1024 * 1024, true});
    // This includes a checkout whose .git is a file, as in a linked worktree, where this path does
    // not exist.
    if (!read.ok())
        return std::nullopt;
    return gitHubRepoFromOrigin(QString::fromUtf8(read->bytes));
}

std::optional<QString> gitHubRepoFromOrigin(const QString &gitConfig)
{
    const auto trimSpacesAndTabs = [](QString text) {
        qsizetype start = 0;
        qsizetype end = text.size();
        while (start < end && (text[start] == QLatin1Char(' ') || text[start] == QLatin1Char('\t')))
            ++start;
        while (end > start && (text[end - 1] == QLatin1Char(' ') || text[end - 1] == QLatin1Char('\t')))
            --end;
        return text.mid(start, end - start);
    };
    const QStringList prefixes{QStringLiteral("https://github.com/"), QStringLiteral("ssh://git@github.com/"),
                               QStringLiteral("git@github.com:"), QStringLiteral("http://github.com/")};
    bool inOrigin = false;
    for (const QString &raw : gitConfig.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString line = trimSpacesAndTabs(raw);
        if (line.startsWith(QLatin1Char('['))) {
            // Spaces are removed before comparing, so [remote "origin"] is found however it is
            // spaced. Every other header ends the section, which keeps the urls of other remotes
            // out.
            inOrigin = QString(line).remove(QLatin1Char(' ')) == QLatin1String("[remote\"origin\"]");
            continue;
        }
        if (!inOrigin || !line.startsWith(QLatin1String("url")) || !line.contains(QLatin1Char('=')))
            continue;
        QString candidate = trimSpacesAndTabs(line.mid(line.indexOf(QLatin1Char('=')) + 1));
        if (candidate.endsWith(QLatin1String(".git")))
            candidate.chop(4);
        for (const QString &prefix : prefixes) {
            if (candidate.startsWith(prefix)) {
                const QString rest = candidate.mid(prefix.size());
                // The first url with a known prefix decides: if the rest is no valid slug, later
                // lines are not tried.
                return isValidRepoSlug(rest) ? std::optional<QString>(rest) : std::nullopt;
            }
        }
    }
    return std::nullopt;
}

QCoro::Task<> run(Orchestrator &orchestrator, ServiceConfig config)
{
    // A board that has not loaded would make every open task look gone, and createSignalTask would
    // then forget it and create a duplicate.
    if (orchestrator.remote || orchestrator.trackerError() || !orchestrator.boardLoadedAt)
        co_return;
    QPointer<Orchestrator> self(&orchestrator);
    const std::shared_ptr<TrackerAdapter> tracker = orchestrator.tracker();
    // Refers to the coroutine's own copy of the configuration, so it stays valid across the waits.
    const SignalSettings &settings = config.signals;
    const QDateTime passTime = orchestrator.now();
    SignalLedger working = orchestrator.signalLedger();
    // Taken and cleared together before any wait. A nudge that arrives while this pass waits lands
    // in the emptied set and is kept for the next one.
    const QSet<QString> nudges = orchestrator.signalNudges;
    orchestrator.signalNudges.clear();
    QList<SignalEvent> events;

    const QTimeZone zone = signalTimeZone();
    for (const SignalSettings::Schedule &schedule : settings.schedules) {
        const QDateTime examined = orchestrator.now();
        bool fires = nudges.contains(schedule.name);
        if (const auto last = working.lastFired.constFind(schedule.name); last == working.lastFired.cend()) {
            // A schedule seen for the first time only gets a starting point and does not fire
            // unless nudged. Otherwise each new schedule would create a task at once.
            working.lastFired.insert(schedule.name, examined);
        } else {
            const auto next = nextFireDate(schedule.cron, *last, zone);
            fires = fires || (next && *next <= examined);
        }
        if (fires) {
            // Moves to the present, not to the planned time, so missed fires merge into one: an
            // hourly schedule last fired at 09:00 and examined at 12:05 fires once and counts on
            // from 12:05.
            working.lastFired.insert(schedule.name, examined);
            events.append(scheduleEvent(schedule));
        }
    }

    // A watch's request never holds the tick for long: one whose answer has not come by the end
    // of the wait goes on beside the ticks and is read by the first pass after it answered. No
    // second request of the watch starts meanwhile.
    const QStringList secrets = orchestrator.secretValues();
    const Redactor redactor{secrets};
    PendingPolls &polls = pendingPolls(orchestrator);
    const auto wait = std::make_shared<PassWait>();
    for (const SignalSettings::Watch &watch : settings.watches) {
        const QString &name = watch.name;
        const auto last = working.lastPolled.constFind(name);
        const bool never = last == working.lastPolled.cend();
        const double since = never ? 0 : double(last->msecsTo(passTime)) / 1000;
        const bool due = never || since >= watch.every;
        // A nudge brings a poll forward, but not closer than 15 seconds to the last one. With an
        // interval of 300 seconds, a nudge after 20 seconds polls and one after 10 does not.
        const bool polled = due || (nudges.contains(name) && since >= nudgeSpacingSeconds);
        if (!polled)
            continue;
        if (polls.contains(name)) {
            // The earlier request is still unread, so the nudge goes back into the set for a later
            // pass instead of being lost.
            if (nudges.contains(name))
                orchestrator.signalNudges.insert(name);
            continue;
        }
        // Counted from the start of the request, whatever its result, so a failing watch also
        // waits out its interval.
        working.lastPolled.insert(name, passTime);
        const QStringList seenList = working.seen.value(name);
        // Tests for the key, not for an empty list: a watch that was polled and found nothing has
        // an empty list and is no longer new.
        const bool firstPoll = !working.seen.contains(name);
        const auto pending = std::make_shared<PendingPoll>();
        polls.insert(name, pending);
        ++wait->outstanding;
        keepAnswer(pollWatch(orchestrator, config, watch, QSet<QString>(seenList.cbegin(), seenList.cend()), firstPoll, secrets),
                   pending, wait);
    }
    // Gives up the pass's own hold. If all polls have answered already, or none was started, the
    // count is 0 and the pass goes on without sleeping. Otherwise the sleep ends at the last
    // answer or after 2 seconds.
    if (--wait->outstanding > 0) {
        auto waiting = orchestrator.clock().sleep(watchAnswerWaitMs, wait->answered);
        co_await waiting;
        if (!self)
            co_return;
    }

    // Looked up again, because another project may have added its table during the wait, and a
    // growing QHash invalidates references to its values.
    PendingPolls &answered = pendingPolls(*self);
    for (const SignalSettings::Watch &watch : settings.watches) {
        const QString &name = watch.name;
        const std::shared_ptr<PendingPoll> pending = answered.value(name);
        if (!pending)
            continue;
        if (!pending->result) {
            self->log(LogLevel::Debug, QStringLiteral("action=signal_watch outcome=pending signal=") + name);
            continue;
        }
        // Removed first so that the watch can be polled again; the local shared pointer keeps the
        // result alive for the lines below.
        answered.remove(name);
        const PollResult &result = *pending->result;
        if (result.ok()) {
            events += result.value();
            if (working.errors.remove(name) > 0)
                self->log(LogLevel::Info, QStringLiteral("action=signal_watch outcome=recovered signal=") + name);
            // Ends the first-poll state even when the poll found nothing. After a failure the key
            // stays absent, so the next poll is still a first one.
            if (!working.seen.contains(name))
                working.seen.insert(name, {});
        } else {
            const QString reason = redactor.redact(result.error().description());
            if (working.errors.value(name) != reason) {
                QString line = reason;
                // Keeps the log entry on one line; the ledger stores the text with its line
                // breaks.
                line.replace(QLatin1Char('\n'), QStringLiteral(" ⏎ "));
                self->log(LogLevel::Warning,
                          QStringLiteral("action=signal_watch outcome=failed signal=") + name + QStringLiteral(" reason=") + line);
            }
            working.errors.insert(name, reason);
        }
    }
    // The answer of a watch the workflow no longer has is of no use.
    for (auto it = answered.begin(); it != answered.end();) {
        const bool watched = std::any_of(settings.watches.cbegin(), settings.watches.cend(),
                                         [&](const SignalSettings::Watch &watch) { return watch.name == it.key(); });
        // An unanswered poll stays even if its watch is gone. If the watch came back meanwhile,
        // erasing the entry would let a second request start beside the first.
        it = !watched && (*it)->result ? answered.erase(it) : std::next(it);
    }

    for (const SignalEvent &event : std::as_const(events)) {
        auto creating = SignalTasks::createSignalTask(*self, event, settings, tracker, working);
        // Awaited one at a time, so each event sees the daily count and open tasks left by the one
        // before.
        co_await creating;
        if (!self)
            co_return;
    }
    SignalLedgerBook::commit(*self, settings, working);
}

} // namespace SignalsPass

} // namespace corvane
