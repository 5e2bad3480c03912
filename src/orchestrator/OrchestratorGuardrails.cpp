#include "orchestrator/Orchestrator.h"

#include "model/StoreFile.h"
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

// The banner's text for a stored file that no new run may start without. `passing`: the read
// failed and the file may well be fine, else it is no such file.
QString heldFileText(const QString &path, const QString &problem, const QString &holds, bool passing)
{
    if (passing)
        return QStringLiteral("store_unreadable: ") + path + QStringLiteral(" could not be read (") + problem
            + QStringLiteral("). It holds ") + holds
            + QStringLiteral(", so no new run starts until it reads; it is kept as it is and read again at every poll.");
    return QStringLiteral("store_unreadable: ") + path + QStringLiteral(" cannot be used (") + problem
        + QStringLiteral("). It should hold ") + holds
        + QStringLiteral(", so no new run starts until it reads; move it out of the way to start a new one.");
}

// The ledger a read of a file of the history folder gives (empty when there is none), or why it
// cannot be used as it stands: the held text for the banner. `strict`: a file that is no such
// ledger cannot be used either (else it reads as empty and is set aside at its next save).
template<typename T>
Result<T, QString> ledgerOf(const RunHistoryStore::DocumentRead &read, const QString &path, const QString &holds, bool strict)
{
    std::optional<QString> problem = read.problem;
    if (read.value) {
        auto ledger = T::fromJson(*read.value, RunHistoryStore::dates);
        if (ledger.ok())
            return std::move(ledger).value();
        problem = ledger.error();
    }
    if (!problem || (!read.passing && !strict))
        return T{};
    return heldFileText(path, *problem, holds, read.passing);
}

template<typename T>
Result<T, QString> readLedger(const RunHistoryStore &store, const QString &name, const QString &holds, bool strict)
{
    const QByteArray file = name.toUtf8();
    return ledgerOf<T>(store.readDocument(file.constData()), store.filePath(file.constData()), holds, strict);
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
    RunHistoryStore::RunsRead read = m_historyStore.readRuns();
    if (read.heldBecause) {
        noteUnreadStore(runsFile, heldFileText(m_historyStore.filePath("runs.jsonl"), *read.heldBecause,
                                               QStringLiteral("the project's runs, which say whether a run cut short by "
                                                              "a crash is booked already"),
                                               true));
        return false;
    }
    // Runs kept in memory meanwhile, newer than the file's, stay on top.
    QList<RunRecord> history = std::move(read.runs);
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
    auto read = readLedger<GuardrailLedger>(m_historyStore, guardrailsFile,
                                            QStringLiteral("the project's spend, its parked tasks and its failure streaks"),
                                            true);
    // What an earlier process booked while the file did not read, which it could not add to it.
    const GuardrailLedger meanwhile = atLoad ? m_historyStore.loadGuardrailsMeanwhile() : GuardrailLedger{};
    if (!read.ok()) {
        noteUnreadStore(guardrailsFile, read.error());
        if (atLoad)
            setLedger(meanwhile);
        return false;
    }
    GuardrailLedger ledger = std::move(read).value();
    if (atLoad && meanwhile == GuardrailLedger{}) {
        setLedger(ledger);
        return true;
    }
    // What was booked since the load (runs a crash cut short) was kept from nothing.
    ledger.add(atLoad ? meanwhile : m_ledger);
    const bool wasUnread = m_unreadStores.remove(guardrailsFile) > 0;
    setLedger(ledger);
    // Only once the file holds it: a failed write leaves it where the next start finds it.
    if (m_historyStore.saveGuardrails(m_ledger))
        m_historyStore.removeGuardrailsMeanwhile();
    if (!wasUnread)
        return true;
    log(LogLevel::Info, QStringLiteral("action=history_load outcome=completed reason=read_again file=") + guardrailsFile);
    // A failure booked meanwhile may bring the stored streak (or cost) to the issue's limit.
    const ProjectLimits limits = m_config ? m_config->limits : ProjectLimits{};
    for (const auto &[issue, error] : std::exchange(m_failedWhileLedgerHeld, {})) {
        if (m_ledger.parked.contains(issue.id))
            continue;
        const qint64 streak = m_ledger.failureStreaks.value(issue.id, 0);
        if (const auto reason = parkReason(limits, streak, m_ledger.issueCosts.value(issue.id, 0), error))
            parkIssue(issue, *reason, streak);
    }
    if (m_ledger.autoPaused && polling() && !m_paused) {
        setPaused(true);
        log(LogLevel::Warning, QStringLiteral("action=auto_pause outcome=kept reason=") + *m_ledger.autoPaused);
    }
    return true;
}

bool Orchestrator::readSignals(bool atLoad)
{
    const QString holds = QStringLiteral("what the project's signals have seen and filed");
    const QString path = m_historyStore.filePath("signals.json");
    const RunHistoryStore::DocumentRead document = m_historyStore.readDocument("signals.json");
    // A ledger that reads as JSON but not as a ledger is taken as empty, and set aside at the next
    // save. A torn one (no JSON object at all, cut short mid-write) is no empty ledger either: read
    // so, every signal would file its task again. It is set aside at once and holds the project
    // until a file reads in its place or the copies set aside are moved away, at the next start too.
    if (document.notJson || (document.value && !document.value->isObject())) {
        noteUnreadStore(signalsFile, heldFileText(path, setTornSignalsAside(path, document.problem), holds, false));
        m_signalsTorn = true;
        return false;
    }
    if (!document.value && !document.problem) {
        if (const QStringList copies = storeFilesSetAside(path); !copies.isEmpty()) {
            if (!atLoad && m_signalsTorn && m_unreadStores.contains(signalsFile))
                return false; // said as it was set aside
            noteUnreadStore(signalsFile,
                            heldFileText(path, QStringLiteral("a torn file was set aside as ") + QFileInfo(path).dir().filePath(copies.last()),
                                         holds, false));
            m_signalsTorn = true;
            return false;
        }
    }
    m_signalsTorn = false;
    auto read = ledgerOf<SignalLedger>(document, path, holds, false);
    if (!read.ok()) {
        noteUnreadStore(signalsFile, read.error());
        return false;
    }
    // No signal pass ran meanwhile: the file's ledger is the whole of it.
    setSignalLedger(std::move(read).value());
    if (!atLoad) {
        m_unreadStores.remove(signalsFile);
        log(LogLevel::Info, QStringLiteral("action=history_load outcome=completed reason=read_again file=") + signalsFile);
    }
    return true;
}

QString Orchestrator::setTornSignalsAside(const QString &path, const std::optional<QString> &problem)
{
    QString because = problem.value_or(QStringLiteral("the signals.json file is no JSON object"));
    const auto aside = setStoreFileAside(path, now());
    if (aside.ok()) {
        log(LogLevel::Warning, QStringLiteral("action=signal_ledger outcome=set_aside path=") + *aside
                                   + QStringLiteral(" reason=") + because);
        return because + QStringLiteral("; it is set aside as ") + *aside;
    }
    // It stands in the file's place: each read tries again, and says the failure once.
    if (!m_signalsTorn)
        log(LogLevel::Error, QStringLiteral("action=signal_ledger outcome=set_aside_failed path=") + path
                                 + QStringLiteral(" error=") + aside.error().message);
    return because;
}

bool Orchestrator::readLinkedTasks()
{
    if (!m_subsystems->readLinkedTasks || remote)
        return true;
    // One file for every project: whichever project reads it first merges it for all.
    if (const auto unread = m_subsystems->readLinkedTasks()) {
        noteUnreadStore(linkedTasksFile,
                        heldFileText(unread->path, unread->problem,
                                     QStringLiteral("the tasks agents filed in linked projects, which issues wait on"),
                                     unread->passing));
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
