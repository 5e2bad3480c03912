/*
 * Wraps the worker's sandbox preparation and release so that a run can use other projects' code
 * and services. Preparation builds a link plan, writes its variables and notes into the run's
 * snapshot, exports and holds the linked commits and, under Docker, starts the services; the
 * wrapped preparation then works on the amended snapshot. What the run took stays in a local
 * record until preparation succeeds, then moves to a table from which release takes it. A
 * preparation that fails gives everything back itself.
 */
#include "links/LinkedRunPreparation.h"

#include "links/LinkSnapshots.h"
#include "links/LinkedService.h"
#include "logging/LogFiles.h"
#include "model/SanitizedKey.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/OrchestratorHost.h"
#include "orchestrator/OrchestratorSubsystems.h"
#include "orchestrator/Preflight.h"
#include "orchestrator/RunningEntry.h"
#include "orchestrator/Worker.h"
#include "orchestrator/WorkerSnapshot.h"
#include "sandbox/cloudflare/CloudflareProcess.h"
#include "sandbox/cloudflare/CloudflareSandbox.h"
#include "store/SecretsStore.h"
#include "tracker/TrackerAdapter.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace corvane {

namespace {

// What a live run took for its links, given back when the run's sandbox is released.
struct RunLinks
{
    // One entry for each retain() call, repeats included: holds are counted, so a folder retained
    // twice has to be released twice.
    QStringList mounted;
    QList<std::shared_ptr<LinkedService>> services;
};

// Links the prepare wrapper to the release wrapper. The raw pointer is only a key and is never
// followed; the same RunningEntry object has to reach both, or the record isn't found.
QHash<const RunningEntry *, RunLinks> &runLinks()
{
    static QHash<const RunningEntry *, RunLinks> table;
    return table;
}

// Takes the record by value, so the coroutine frame has its own shared pointers and each service
// stays alive until its stop() has finished. An empty record is fine: both loops do nothing.
QCoro::Task<> giveBack(RunLinks links)
{
    for (const std::shared_ptr<LinkedService> &service : std::as_const(links.services)) {
        auto stopping = service->stop();
        co_await stopping;
    }
    for (const QString &dir : std::as_const(links.mounted))
        LinkSnapshots::release(dir);
}

// The exec channel of a run's Cloudflare sandbox, as the snapshot copy uses it.
class CloudflareLinkChannel final : public LinkSnapshots::SandboxChannel
{
public:
    explicit CloudflareLinkChannel(CloudflareRun run) : m_run(std::move(run)) {}

    QCoro::Task<RunResult> run(QStringList argv, QString workingDirectory, QByteArray input, int timeoutSeconds) override
    {
        auto running = runInSandbox(m_run, std::move(argv), std::move(workingDirectory), {}, std::move(input), timeoutSeconds);
        const SandboxRunResult result = co_await running;
        co_return RunResult{result.exitCode, result.stdout, result.stderrTail()};
    }

private:
    CloudflareRun m_run;
};

WorkerResult failed(const QString &message)
{
    return WorkerResult{message, RunRecord::Outcome::failed};
}

// Credentials of the linked project's tracker: a service container must never see them.
QSet<QString> trackerSecrets(Orchestrator &orchestrator, const LinkedProjectInfo &linked)
{
    // Only names are returned, no values. A live orchestrator of the linked project has an adapter
    // to ask; otherwise one is made from the linked config with an empty environment, just to read
    // its names, and then dropped.
    QStringList names;
    OrchestratorHost *host = orchestrator.app();
    Orchestrator *other = host ? host->orchestrator(linked.project.name) : nullptr;
    if (other && other->tracker()) {
        names = other->tracker()->secretVariableNames();
    } else {
        const TrackerResult made = orchestrator.subsystems().makeTracker(linked.config, TrackerEnvironment{});
        if (made)
            names = made.value()->secretVariableNames();
    }
    return QSet<QString>(names.cbegin(), names.cend());
}

QMap<QString, QString> serviceEnvironment(Orchestrator &orchestrator, const LinkedProjectInfo &linked)
{
    QMap<QString, QString> environment;
    if (OrchestratorHost *host = orchestrator.app()) {
        // The order sets precedence: QMap::insert overwrites an existing key. If the global map
        // has MODE as "a" and the project has it as "b", the result holds "b".
        environment = host->globalEnvironment();
        if (host->secrets())
            environment.insert(host->secrets()->projectVariableDictionary(linked.project.id));
    }
    return environment;
}

QString serviceLogFile(const WorkerSnapshot &snapshot, const QString &projectName, const QString &identifier, const QString &name)
{
    const QString key = sanitizedKey(name);
    const QString folder = QDir::cleanPath(snapshot.workspaceManager.root + u'/' + sanitizedKey(identifier)) + QStringLiteral("/.corvane/services");
    const QString file = folder + u'/' + key + QStringLiteral(".log");
    // The link test is separate because isDir() follows links, so a link to a regular file would
    // pass it. A file that doesn't exist yet passes both tests; otherwise the log goes beside the
    // agent's own.
    if (QDir().mkpath(folder) && !QFileInfo(file).isSymLink() && !QFileInfo(file).isDir())
        return file;
    return QFileInfo(agentLogURL(projectName, identifier)).path() + QStringLiteral("/service-") + key + QStringLiteral(".log");
}

using Prepare = decltype(WorkerServices::prepareSandbox);
using Release = decltype(WorkerServices::releaseSandbox);

// From the first retain() to the table insert at the end, each error return must give `links` back
// first, since release can't see a record that isn't in the table yet.
QCoro::Task<std::optional<WorkerResult>> prepareWithLinks(Prepare inner, QPointer<Orchestrator> orchestrator,
                                                          std::shared_ptr<RunningEntry> entry, std::shared_ptr<WorkerSnapshot> snapshot)
{
    if (!orchestrator) {
        auto preparing = inner(orchestrator, entry, snapshot);
        co_return co_await preparing;
    }
    const SandboxProvider provider = effectiveSandboxProvider(snapshot->config);
    const LinkPlan plan = LinkPlan::build(snapshot->config, snapshot->projectName, provider, linkedProjects(*orchestrator),
                                          snapshot->environment);
    if (!plan.problems.isEmpty())
        co_return failed(QStringLiteral("links: ") + plan.problems.join(QStringLiteral("; ")));
    logLinkPlan(*orchestrator, plan, *snapshot);
    const QString identifier = entry->issue().identifier;
    const QString issueKey = sanitizedKey(identifier);

    RunLinks links;
    QList<QPair<LinkPlan::SourceSpec, LinkSnapshots::Snapshot>> exported;
    for (const LinkPlan::SourceSpec &source : plan.sources) {
        auto exporting = LinkSnapshots::exportSnapshot(source.linked.project.repoPath, source.linked.project.name, source.ref);
        const Result<LinkSnapshots::Snapshot, LinkError> snapshotResult = co_await exporting;
        if (!snapshotResult) {
            // Packages exported earlier are already held. If the second of three sources fails,
            // `links` has one folder, which is released here.
            auto giving = giveBack(links);
            co_await giving;
            co_return failed(QStringLiteral("links: package ") + source.link.name + QStringLiteral(": ") + snapshotResult.error().message);
        }
        exported.append({source, snapshotResult.value()});
        // Held from now on: pruning after another export must not take it from under the run.
        LinkSnapshots::retain(snapshotResult.value().dir);
        links.mounted.append(snapshotResult.value().dir);
    }

    QStringList extraAllow = plan.allow;
    if (provider == SandboxProvider::docker) {
        for (const auto &[source, taken] : std::as_const(exported)) {
            const QString path = QStringLiteral("/deps/") + sanitizedKey(source.linked.project.name);
            // Has to be in the config before the wrapped preparation runs. A project whose key is
            // "lib" gives `-v <dir>:/deps/lib:ro`; read-only, because other runs on the same
            // commit share the folder.
            snapshot->config.docker.extraArgs << QStringLiteral("-v") << taken.dir + u':' + path + QStringLiteral(":ro");
            snapshot->linkNotes.append(source.agentNote(path, taken.sha));
        }
        const QStringList defaultAllow = orchestrator->app() ? orchestrator->app()->sandboxDefaults().allow : SandboxDefaults::builtInAllow();
        for (const LinkPlan::SidecarSpec &sidecar : plan.sidecars) {
            // The guarded pointer can become null while a start is awaited, so it is tested on
            // each round before use. Services that already run stay in `links`.
            if (!orchestrator)
                break;
            LinkedService::StartInputs inputs;
            inputs.spec = sidecar;
            inputs.projectName = snapshot->projectName;
            inputs.issueKey = issueKey;
            inputs.environment = serviceEnvironment(*orchestrator, sidecar.linked);
            inputs.defaultAllow = defaultAllow;
            inputs.logFile = serviceLogFile(*snapshot, snapshot->projectName, identifier, sidecar.link.name);
            inputs.withheldNames = trackerSecrets(*orchestrator, sidecar.linked);
            inputs.owner = orchestrator;
            inputs.clock = &orchestrator->clock();
            auto starting = LinkedService::start(inputs);
            const Result<std::shared_ptr<LinkedService>, LinkError> started = co_await starting;
            if (!started) {
                auto giving = giveBack(links);
                co_await giving;
                co_return failed(QStringLiteral("links: service ") + sidecar.link.name + QStringLiteral(": ") + started.error().message);
            }
            const std::shared_ptr<LinkedService> &service = started.value();
            // A service that runs but isn't ready still counts as started here: it is kept so that
            // it gets stopped, and its `started` flag is passed to the agent's note.
            links.services.append(service);
            snapshot->environment.insert(sidecar.link.env, service->url);
            snapshot->linkNotes.append(sidecar.agentNote(service->url, service->sha, service->started));
            extraAllow.append(service->attachment.ip + u':' + QString::number(sidecar.port));
        }
    }
    // The Docker layer builds the agent's allowlist from the project's own entries.
    for (const QString &entry : std::as_const(extraAllow)) {
        if (!snapshot->config.sandbox.network.allow.contains(entry))
            snapshot->config.sandbox.network.allow.append(entry);
    }

    // Comes after the Docker block because the mounts, variables and allowlist entries have to be
    // in the snapshot by now.
    auto preparing = inner(orchestrator, entry, snapshot);
    const std::optional<WorkerResult> failure = co_await preparing;
    if (failure) {
        auto giving = giveBack(links);
        co_await giving;
        co_return failure;
    }
    // A Cloudflare sandbox exists only now: the linked code is copied into it, not mounted.
    if (provider == SandboxProvider::cloudflare && entry->cloudflare) {
        const auto channel = std::make_shared<CloudflareLinkChannel>(*entry->cloudflare);
        for (const auto &[source, taken] : std::as_const(exported)) {
            const QString path = QStringLiteral("/home/node/deps/") + sanitizedKey(source.linked.project.name);
            auto copying = LinkSnapshots::copyIntoSandbox(taken, channel, path);
            const Result<void, LinkError> copied = co_await copying;
            if (!copied) {
                // The run ends before its attempt: its route and preview go, and nothing of a
                // finished run (denied hosts, their log line) is asked for.
                abandonCloudflareRun(*entry);
                auto giving = giveBack(links);
                co_await giving;
                co_return failed(QStringLiteral("links: package ") + source.link.name + QStringLiteral(": ") + copied.error().message);
            }
            snapshot->linkNotes.append(source.agentNote(path, taken.sha));
        }
    }
    // From here on release owns the record. Storing it only now means that a failed preparation,
    // which has already given its links back, leaves nothing to be given back twice.
    runLinks().insert(entry.get(), links);
    co_return std::nullopt;
}

QCoro::Task<> releaseWithLinks(Release inner, QPointer<Orchestrator> orchestrator, std::shared_ptr<RunningEntry> entry)
{
    // take() removes the record, so a second release of the same entry gets an empty one and
    // returns no hold twice.
    const RunLinks links = runLinks().take(entry.get());
    auto giving = giveBack(links);
    co_await giving;
    if (inner) {
        auto releasing = inner(orchestrator, entry);
        co_await releasing;
    }
}

// A named type, so that wrapSandboxPreparationWithLinks() can recognise it with
// target<LinkedPrepare>(). The operator isn't a coroutine itself: it copies `inner` into one,
// whose frame then doesn't depend on this object.
struct LinkedPrepare
{
    Prepare inner;
    QCoro::Task<std::optional<WorkerResult>> operator()(QPointer<Orchestrator> orchestrator, std::shared_ptr<RunningEntry> entry,
                                                        std::shared_ptr<WorkerSnapshot> snapshot) const
    {
        return prepareWithLinks(inner, std::move(orchestrator), std::move(entry), std::move(snapshot));
    }
};

struct LinkedRelease
{
    Release inner;
    QCoro::Task<> operator()(QPointer<Orchestrator> orchestrator, std::shared_ptr<RunningEntry> entry) const
    {
        return releaseWithLinks(inner, std::move(orchestrator), std::move(entry));
    }
};

} // namespace

void logLinkPlan(Orchestrator &orchestrator, const LinkPlan &plan, WorkerSnapshot &snapshot)
{
    for (auto it = plan.env.cbegin(); it != plan.env.cend(); ++it)
        snapshot.environment.insert(it.key(), it.value());
    for (const QString &name : plan.passNames) {
        if (!snapshot.config.docker.passEnv.contains(name))
            snapshot.config.docker.passEnv.append(name);
    }
    if (effectiveSandboxProvider(snapshot.config) != SandboxProvider::host)
        snapshot.linkPrelude = plan.prelude;
    snapshot.linkNotes += plan.notes;
    if (const auto &note = testLoginNoteForRuns()) {
        if (const QString text = note(orchestrator, snapshot.config); !text.isEmpty())
            snapshot.linkNotes.append(text);
    }
    // Only the log line is skipped; a plan with nothing but variables or pass-through names has
    // already been applied above.
    if (plan.sources.isEmpty() && plan.sidecars.isEmpty() && plan.notes.isEmpty())
        return;
    orchestrator.log(LogLevel::Info, QStringLiteral("action=links packages=") + QString::number(snapshot.config.links.packages.size())
                                         + QStringLiteral(" services=") + QString::number(snapshot.config.links.services.size())
                                         + QStringLiteral(" allow=") + plan.allow.join(u','));
}

// Gives a reference to a function-local static, so a note is installed by assigning to the call's
// result. While it is empty, logLinkPlan() skips it.
std::function<QString(Orchestrator &, const ServiceConfig &)> &testLoginNoteForRuns()
{
    static std::function<QString(Orchestrator &, const ServiceConfig &)> note;
    return note;
}

void wrapSandboxPreparationWithLinks()
{
    WorkerServices &services = WorkerServices::shared();
    Prepare inner = services.prepareSandbox;
    Release innerRelease = services.releaseSandbox;
    // No sandbox layer: sandboxed runs fail before links matter. Wrapped already: once is enough.
    if (!inner || inner.target<LinkedPrepare>())
        return;
    // Both hooks change together: a successful prepare leaves its holds in the table, and only the
    // release wrapper takes them out.
    services.prepareSandbox = LinkedPrepare{inner};
    services.releaseSandbox = LinkedRelease{innerRelease};
}

} // namespace corvane
