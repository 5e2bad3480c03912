#include "orchestrator/Orchestrator.h"

#include "model/StoreFile.h"
#include "model/StoreHold.h"
#include "orchestrator/Guardrails.h"
#include "orchestrator/OrchestratorHost.h"
#include "orchestrator/OrchestratorSubsystems.h"
#include "orchestrator/Preflight.h"
#include "orchestrator/RemoteProjectLink.h"
#include "orchestrator/RunningEntry.h"
#include "orchestrator/Spend.h"
#include "process/FreedMemory.h"
#include "store/SecretsStore.h"
#include "workflow/ServiceConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace corvane {

namespace {

const QString guardrailsFile = QStringLiteral("guardrails.json");
const QString signalsFile = QStringLiteral("signals.json");
const QString linkedTasksFile = QStringLiteral("linked-tasks.json");
const QString runsFile = QStringLiteral("runs.jsonl");
const QString guardrailsHolds = QStringLiteral("the project's spend, its parked tasks and its failure streaks");
const QString signalsHolds = QStringLiteral("what the project's signals have seen and filed");
const QString failedWhileHeldKey = QStringLiteral("failedWhileHeld");

StoreFileRead historyFile(const QString &name, const QString &saved)
{
    return StoreFileRead{name, RunHistoryStore::maxFileBytes, true, saved};
}

// Why the bytes of a file of the history folder are no `T`; absent when they are one, which
// then is in `decoded`.
template<typename T>
std::optional<QString> ledgerProblem(QByteArrayView bytes, const QString &name, std::optional<T> &decoded,
                                     std::optional<JSONValue> *json = nullptr)
{
    std::optional<JSONValue> parsed = RunHistoryStore::decode(bytes);
    if (!parsed)
        return QStringLiteral("the %1 file is not JSON").arg(name);
    auto ledger = T::fromJson(*parsed, RunHistoryStore::dates);
    if (!ledger.ok())
        return ledger.error();
    decoded = std::move(ledger).value();
    if (json)
        *json = std::move(parsed);
    return std::nullopt;
}

// The failures a side file of guardrails.json holds to be judged once the file reads, by issue.
QMap<QString, std::pair<Issue, QString>> failuresIn(const JSONValue &side)
{
    QMap<QString, std::pair<Issue, QString>> failures;
    const std::optional<JSONValue> failed = side.lookup(failedWhileHeldKey);
    if (!failed || !failed->isObject())
        return failures;
    for (const auto &[id, entry] : failed->toObject()) {
        auto issue = Issue::fromJson(entry.lookup(QStringLiteral("issue")).value_or(JSONValue()), RunHistoryStore::dates);
        if (!issue.ok() || issue.value().id != id)
            continue;
        failures.insert(id, {std::move(issue).value(), entry.lookup(QStringLiteral("error")).value_or(JSONValue()).toString()});
    }
    return failures;
}

} // namespace

void Orchestrator::noteUnreadStore(const QString &name, const QString &problem)
{
    if (m_unreadStores.value(name) == problem)
        return;
    m_unreadStores.insert(name, problem);
    log(LogLevel::Warning, QStringLiteral("action=history_load outcome=held file=") + name + QStringLiteral(" reason=") + problem);
}

bool Orchestrator::readHistory(bool atLoad)
{
    if (!m_runsHold) {
        m_runsHold = std::make_unique<StoreHold>(m_historyStore.filePath("runs.jsonl"),
                                                 historyFile(runsFile, QStringLiteral("the run history")),
                                                 QStringLiteral("history_load"),
                                                 [this](const QString &line) { log(LogLevel::Warning, line); });
    }
    QList<RunRecord> history;
    // Lines that do not decode are skipped: only what can never be the file holds.
    const StoreHoldState &hold = m_runsHold->read(
        [&history](QByteArrayView bytes) {
            history = RunHistoryStore::runsOf(bytes);
            return std::optional<QString>();
        },
        now());
    if (hold.held()) {
        noteUnreadStore(runsFile, storeHoldText(m_runsHold->path(), hold,
                                                QStringLiteral("the project's runs, which say whether a run cut short by "
                                                               "a crash is booked already")));
        return false;
    }
    // Runs kept in memory meanwhile, newer than the file's, stay on top.
    for (auto it = m_history.crbegin(); it != m_history.crend(); ++it) {
        if (std::none_of(history.cbegin(), history.cend(), [&](const RunRecord &kept) { return kept.id == it->id; }))
            history.prepend(*it);
    }
    if (history.size() > maxHistory)
        history.resize(maxHistory);
    for (auto it = history.crbegin(); it != history.crend(); ++it) {
        if (it->pullRequestURL)
            m_pullRequests.insert(it->issueId, *it->pullRequestURL);
    }
    if (atLoad) {
        m_history = std::move(history);
        return true;
    }
    editHistory([&](QList<RunRecord> &kept) { kept = std::move(history); });
    m_unreadStores.remove(runsFile);
    log(LogLevel::Info, QStringLiteral("action=history_load outcome=completed reason=read_again file=") + runsFile);
    for (const RunRecord &record : std::exchange(m_cutShortWaiting, {}))
        recordRunCutShort(record);
    return true;
}

bool Orchestrator::readGuardrails(bool atLoad)
{
    if (!m_guardrailsHold) {
        const auto log = [this](const QString &line) { this->log(LogLevel::Warning, line); };
        const QString path = m_historyStore.filePath("guardrails.json");
        m_guardrailsHold = std::make_unique<StoreHold>(path, historyFile(guardrailsFile, QStringLiteral("the guardrail ledger")),
                                                       QStringLiteral("guardrail_ledger"), log);
        m_guardrailsSide = std::make_unique<StoreSideFiles>(path, QStringLiteral("guardrail_ledger"), log);
    }
    std::optional<GuardrailLedger> stored;
    std::optional<JSONValue> storedJson;
    const StoreHoldState &hold = m_guardrailsHold->read(
        [&](QByteArrayView bytes) { return ledgerProblem(bytes, guardrailsFile, stored, &storedJson); }, now());
    // What earlier starts booked while the file was held, which they could not add to it.
    if (atLoad) {
        m_guardrailsSide->load([](const JSONValue &side) { return GuardrailLedger::fromJson(side, RunHistoryStore::dates).ok(); },
                               now());
    }
    if (hold.held()) {
        noteUnreadStore(guardrailsFile, storeHoldText(m_guardrailsHold->path(), hold, guardrailsHolds));
        if (atLoad) {
            // The most that is known until it reads: what was booked while it was held.
            GuardrailLedger known;
            for (const JSONValue &side : m_guardrailsSide->loaded())
                known.add(GuardrailLedger::fromJson(side, RunHistoryStore::dates).value());
            setLedger(known);
        }
        return false;
    }
    GuardrailLedger ledger = stored.value_or(GuardrailLedger{});
    const QStringList taken = storedJson ? StoreSideFiles::takenBy(*storedJson) : QStringList();
    // Each side file once: one the file names was taken in before a crash kept it from going.
    QMap<QString, std::pair<Issue, QString>> failures;
    for (const JSONValue &side : m_guardrailsSide->notTakenBy(taken)) {
        ledger.add(GuardrailLedger::fromJson(side, RunHistoryStore::dates).value());
        failures.insert(failuresIn(side));
    }
    const bool wasUnread = m_unreadStores.remove(guardrailsFile) > 0;
    if (!atLoad) {
        // What was booked since the load (runs a crash cut short) was kept from nothing.
        ledger.add(std::exchange(m_bookedWhileLedgerHeld, GuardrailLedger{}));
        failures.insert(std::exchange(m_failedWhileLedgerHeld, {}));
    }
    if (atLoad && !m_guardrailsSide->pending()) {
        m_guardrailsTaken = taken;
        setLedger(ledger);
        return true;
    }
    // A failure booked meanwhile may bring the stored streak (or cost) to the issue's limit:
    // parked in the same write that takes the side files in, so that no crash in between loses it.
    const QList<std::pair<Issue, QString>> parked = parkFailedWhileHeld(ledger, failures);
    m_guardrailsTaken = m_guardrailsSide->tokens();
    setLedger(ledger);
    // Only once the file holds them do the side files go: a failed write leaves them where the next start finds them.
    saveGuardrails();
    if (wasUnread)
        log(LogLevel::Info, QStringLiteral("action=history_load outcome=completed reason=read_again file=") + guardrailsFile);
    for (const auto &[issue, masked] : parked)
        announceParked(issue, masked);
    if (wasUnread && m_ledger.autoPaused && polling() && !m_paused) {
        setPaused(true);
        log(LogLevel::Warning, QStringLiteral("action=auto_pause outcome=kept reason=") + *m_ledger.autoPaused);
    }
    return true;
}

bool Orchestrator::saveGuardrails()
{
    if (!m_historyStore.saveGuardrails(m_ledger, m_guardrailsTaken))
        return false;
    if (m_guardrailsSide && m_guardrailsSide->pending())
        m_guardrailsSide->removeTaken();
    return true;
}

JSONValue Orchestrator::bookedWhileLedgerHeld() const
{
    JSONValue::Object side = m_bookedWhileLedgerHeld.toJson(RunHistoryStore::dates).toObject();
    JSONValue::Object failed;
    for (auto it = m_failedWhileLedgerHeld.cbegin(); it != m_failedWhileLedgerHeld.cend(); ++it)
        failed.emplace(it.key(), JSONValue::Object{{QStringLiteral("issue"), it->first.toJson(RunHistoryStore::dates)},
                                                   {QStringLiteral("error"), JSONValue(it->second)}});
    if (!failed.empty())
        side.emplace(failedWhileHeldKey, JSONValue(std::move(failed)));
    return JSONValue(std::move(side));
}

QList<std::pair<Issue, QString>> Orchestrator::parkFailedWhileHeld(GuardrailLedger &ledger,
                                                                   const QMap<QString, std::pair<Issue, QString>> &failures) const
{
    const ProjectLimits limits = m_config ? m_config->limits : ProjectLimits{};
    QList<std::pair<Issue, QString>> parked;
    for (const auto &[issue, error] : failures) {
        if (ledger.parked.contains(issue.id))
            continue;
        const qint64 streak = ledger.failureStreaks.value(issue.id, 0);
        const double cost = ledger.issueCosts.value(issue.id, 0);
        const auto reason = parkReason(limits, streak, cost, error);
        if (!reason)
            continue;
        const QString masked = maskedLine(*reason);
        ledger.parked.insert(issue.id, ParkedIssue{issue.id, issue.identifier, masked, now(), streak, cost});
        parked.append({issue, masked});
    }
    return parked;
}

bool Orchestrator::readSignals(bool atLoad)
{
    if (!m_signalsHold) {
        m_signalsHold = std::make_unique<StoreHold>(m_historyStore.filePath("signals.json"),
                                                    historyFile(signalsFile, QStringLiteral("the signals ledger")),
                                                    QStringLiteral("signal_ledger"),
                                                    [this](const QString &line) { log(LogLevel::Warning, line); });
    }
    // A ledger read as empty would have every signal file again what it filed before: one that
    // cannot be used holds the project as any store does.
    std::optional<SignalLedger> stored;
    const StoreHoldState &hold = m_signalsHold->read(
        [&](QByteArrayView bytes) { return ledgerProblem(bytes, signalsFile, stored); }, now());
    if (hold.held()) {
        noteUnreadStore(signalsFile, storeHoldText(m_signalsHold->path(), hold, signalsHolds));
        return false;
    }
    // No signal pass ran meanwhile: the file's ledger is the whole of it.
    setSignalLedger(stored.value_or(SignalLedger{}));
    if (!atLoad && m_unreadStores.remove(signalsFile) > 0)
        log(LogLevel::Info, QStringLiteral("action=history_load outcome=completed reason=read_again file=") + signalsFile);
    return true;
}

bool Orchestrator::readLinkedTasks()
{
    if (!m_subsystems->readLinkedTasks || remote)
        return true;
    // One file for every project: whichever project reads it first merges it for all.
    if (const auto unread = m_subsystems->readLinkedTasks()) {
        noteUnreadStore(linkedTasksFile,
                        storeHoldText(unread->path, unread->hold,
                                      QStringLiteral("the tasks agents filed in linked projects, which issues wait on")));
        return false;
    }
    if (m_unreadStores.remove(linkedTasksFile) == 0)
        return true;
    log(LogLevel::Info, QStringLiteral("action=history_load outcome=completed reason=read_again file=") + linkedTasksFile);
    // The projects it held besides go on too, those that do not poll included; their banners say so now.
    if (auto *host = app()) {
        for (Orchestrator *other : host->orchestrators()) {
            if (other == this || !other->m_unreadStores.contains(linkedTasksFile))
                continue;
            other->readLinkedTasks();
            if (other->m_config)
                other->preflight(*other->m_config);
        }
    }
    return true;
}

bool Orchestrator::readUnreadStores()
{
    if (m_unreadStores.contains(guardrailsFile))
        readGuardrails(false);
    if (m_unreadStores.contains(signalsFile))
        readSignals(false);
    if (m_unreadStores.contains(runsFile))
        readHistory(false);
    readLinkedTasks();
    return m_unreadStores.isEmpty();
}

std::optional<QString> Orchestrator::storeHold() const
{
    if (remote)
        return std::nullopt;
    if (!m_unreadStores.isEmpty())
        return m_unreadStores.first();
    if (auto *host = app()) {
        if (auto unread = host->unreadSettings())
            return unread;
        return host->unreadSecrets();
    }
    return std::nullopt;
}

DaySpend Orchestrator::spendToday() const
{
    QList<LiveRunSpend> live;
    live.reserve(m_running.size());
    for (const auto &entry : m_running)
        live.append(LiveRunSpend{entry->costUSD(), entry->tokens().total});
    return corvane::spendToday(m_ledger, now(), live);
}

void Orchestrator::checkDailyLimits(const ServiceConfig &config)
{
    auto *host = app();
    DailyLimitInputs inputs;
    inputs.limits = config.limits;
    inputs.project = spendToday();
    QList<DaySpend> spends;
    const auto orchestrators = host ? host->orchestrators() : QList<Orchestrator *>{};
    if (orchestrators.isEmpty()) {
        spends.append(inputs.project);
    } else {
        for (const Orchestrator *orchestrator : orchestrators)
            spends.append(orchestrator->spendToday());
    }
    inputs.allProjects = sumSpend(spends);
    if (host)
        inputs.host = host->hostLimits();

    const DailyLimitGate gate = dailyLimitGate(inputs, m_limitBlock, m_project.name);
    if (!gate.changed)
        return;
    setLimitBlock(gate.block);
    if (gate.log)
        log(gate.log->level, gate.log->text);
    if (gate.notification)
        notifyUser(gate.notification->title, gate.notification->body);
}

void Orchestrator::pausedDidChange()
{
    const PauseChange change = pauseChange(
        PauseChangeInputs{m_paused, applyingMirror, remote != nullptr, m_status, m_ledger.autoPaused.has_value()});
    if (change.forward == PauseChange::Forward::pause)
        forward(RemoteProjectAction::simple(RemoteProjectAction::Kind::pause));
    else if (change.forward == PauseChange::Forward::resume)
        forward(RemoteProjectAction::simple(RemoteProjectAction::Kind::resume));
    if (change.status)
        setStatus(*change.status);
    if (change.clearAutoPause) {
        m_consecutiveFailures = 0;
        updateLedger([](GuardrailLedger &ledger) { ledger.autoPaused.reset(); });
    }
    if (change.log)
        log(change.log->level, change.log->text);
}

void Orchestrator::preflight(const ServiceConfig &config)
{
    auto *host = app();
    PreflightInputs inputs;
    inputs.environment = projectEnvironment();
    if (host) {
        inputs.hostPolicy = host->hostPolicy(m_project.id);
        inputs.hostRunHint = host->hostRunHint(m_project.id);
        if (auto *secrets = host->secrets())
            inputs.misplacedCredentialVariables = secrets->misplacedCredentialVariables();
        if (const auto engine = host->docker(); engine && engine->checkedOnce)
            inputs.dockerAvailable = engine->available;
    }
    if (m_rejectedCredentials)
        inputs.rejectedCredentials = corvane::RejectedCredentials{m_rejectedCredentials->fingerprint, m_rejectedCredentials->message};
    if (m_subsystems->linkProblems) {
        auto problems = m_subsystems->linkProblems;
        inputs.linkProblems = [this, problems, config] { return problems(*this, config); };
    }
    inputs.missingImage = missingImage;
    inputs.missingProxyImage = missingProxyImage;
    inputs.imageBuildFolders = imageBuildFolders;
    if (m_subsystems->cloudflareTargetError) {
        auto targetError = m_subsystems->cloudflareTargetError;
        inputs.cloudflareError = [this, targetError, config] { return targetError(*this, config); };
    }
    inputs.storeHold = storeHold();
    inputs.currentError = m_preflightError;

    const PreflightResult result = runPreflight(config, inputs);
    if (result.clearRejectedCredentials)
        m_rejectedCredentials.reset();
    if (result.changed)
        setPreflightError(result.error);
    QList<LogMessage> logs = result.logs;
    if (!isActive()) {
        // Only the failure waits; the other lines (credentials cleared, a problem gone) hold as they are.
        m_preflightErrorUnlogged = m_preflightError.has_value();
        logs.removeIf([](const LogMessage &line) { return line.text.startsWith(QLatin1String("action=dispatch_preflight")); });
    } else if (m_preflightErrorUnlogged) {
        m_preflightErrorUnlogged = false;
        if (!result.changed && m_preflightError)
            logs.append({LogLevel::Error, QStringLiteral("action=dispatch_preflight outcome=failed reason=") + *m_preflightError});
    }
    for (const LogMessage &line : logs)
        log(line.level, line.text);
}

void Orchestrator::recordRun(const RunningEntry &entry, RunRecord::Outcome outcome, const std::optional<QString> &error)
{
    RunRecord record = recordOfRun(entry, outcome, error ? std::optional(maskedLine(*error)) : std::nullopt, now());
    // The agent's words reach the transcript unmasked; what is kept and shown never holds a secret.
    // The history keeps the run as the store does, trimmed: 200 full transcripts of agents that
    // print without pause would hold gigabytes, and the next start would show the trimmed ones anyway.
    keepRun(RunHistoryStore::trimmedForStorage(record, Redactor{secretValues()}), now());
    // What the run's output took while it streamed is free by then, but still the process's.
    releaseFreedMemorySoon();
}

bool Orchestrator::recordRunCutShort(RunRecord record)
{
    loadLocalState();
    // Against a history that did not read, a run booked before (by a start that ended before it
    // emptied the file of runs in flight) would be booked again: it waits until the history reads.
    if (m_unreadStores.contains(runsFile)) {
        if (std::none_of(m_cutShortWaiting.cbegin(), m_cutShortWaiting.cend(),
                         [&](const RunRecord &waiting) { return waiting.id == record.id; }))
            m_cutShortWaiting.append(record);
        return true;
    }
    // A start that ended before it had emptied the file of runs in flight left the run behind.
    if (std::any_of(m_history.cbegin(), m_history.cend(), [&](const RunRecord &kept) { return kept.id == record.id; }))
        return false;
    keepRun(RunHistoryStore::trimmedForStorage(record, Redactor{secretValues()}), record.endedAt);
    Issue issue;
    issue.id = record.issueId;
    issue.identifier = record.identifier;
    issue.title = record.title;
    handleFailedAttempt(issue, 1, record.error.value_or(QString()), false);
    return true;
}

void Orchestrator::keepRun(const RunRecord &stored, const QDateTime &bookedAt)
{
    editHistory([&](QList<RunRecord> &history) {
        history.prepend(stored);
        if (history.size() > maxHistory)
            history.resize(maxHistory);
    });
    m_historyStore.appendStoredRun(stored);
    updateLedger([&](GuardrailLedger &ledger) { ledger.record(stored.issueId, stored.tokens.total, bookedAt, stored.costUSD); });
    if (auto *host = app())
        host->recordLifetimeRun(stored);
}

void Orchestrator::recordSuccess(const QString &issueId)
{
    m_consecutiveFailures = 0;
    if (m_ledger.failureStreaks.contains(issueId))
        updateLedger([&](GuardrailLedger &ledger) { ledger.failureStreaks.remove(issueId); });
}

void Orchestrator::rejectCredentials(const QString &message)
{
    m_rejectedCredentials = RejectedCredentials{credentialsFingerprint(), message};
}

void Orchestrator::recordTokenSample()
{
    bool save = false;
    editTokenSeries([&](QList<TokenSample> &series) {
        save = corvane::recordTokenSample(series, samplesSavedAt, now(), m_totals.total, sampleOffset, m_running.size());
    });
    if (save)
        saveTokenSamples();
}

} // namespace corvane
