/*
 * Turns the links in a project's configuration into a plan: hosts to allow, variables to pass,
 * shell lines to run first, sources to copy, services to start, notes for the agent and problems.
 * The build step works on data gathered before it: linkedProjects collects the other projects,
 * loadLinkedProjectInfo reads each through a cache, and linkProblems feeds both to build and keeps
 * only the problems. A link that can't be used adds a problem and is skipped, so one pass reports
 * the troubles of several links.
 */
#include "links/LinkPlan.h"

#include "links/LinkedService.h"

#include "agent/ShellQuote.h"
#include "model/SanitizedKey.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/OrchestratorHost.h"
#include "orchestrator/Preflight.h"
#include "workflow/VariableReferences.h"
#include "workflow/WorkflowDefinition.h"

#include <QFileInfo>
#include <QHash>
#include <QUrl>

namespace corvane {

namespace {

// Keeps the place of the first occurrence, so the lists stay in the order the links are met.
void appendOnce(QStringList &list, const QString &value)
{
    if (!list.contains(value))
        list.append(value);
}

// The pointer leads into the caller's list and is valid only while that list is unchanged. With
// two projects of the same name the first wins.
const LinkedProjectInfo *findProject(const QList<LinkedProjectInfo> &others, const QString &name)
{
    for (const LinkedProjectInfo &other : others) {
        if (other.project.name == name)
            return &other;
    }
    return nullptr;
}

// The linked project that a package or service of kind `what` may use, or the problem.
const LinkedProjectInfo *sharedProject(const QString &what, const QString &name, const QString &project,
                                       const QString &self, const QString &where,
                                       const QList<LinkedProjectInfo> &others, QStringList &problems)
{
    // The tests run from self-link to existence to consent, and the first that fails adds one
    // problem and gives null. Callers then skip the link without adding a message of their own.
    const QString prefix = what + u' ' + name + QStringLiteral(": ");
    if (project == self) {
        problems.append(prefix + QStringLiteral("a project can't link to itself"));
        return nullptr;
    }
    const LinkedProjectInfo *linked = findProject(others, project);
    if (!linked) {
        problems.append(prefix + QStringLiteral("project ") + project + QStringLiteral(" isn't in Plindor on this ") + where);
        return nullptr;
    }
    // Consent comes from the other project: its own configuration must list this project by its
    // exact name. Naming a project in a link isn't enough.
    if (!linked->config.links.shareWith.contains(self)) {
        problems.append(prefix + project + QStringLiteral(" doesn't share with ") + self + QStringLiteral(" (add share_with: [")
                        + self + QStringLiteral("] to its WORKFLOW.md)"));
        return nullptr;
    }
    return linked;
}

// The link's own ref wins, then the linked project's configured base, then HEAD, so a ref is there
// even when neither configuration names one.
QString refOf(const std::optional<QString> &own, const LinkedProjectInfo &linked)
{
    if (own)
        return *own;
    return linked.config.git.base.value_or(QStringLiteral("HEAD"));
}

struct CachedConfig
{
    QDateTime modified;
    ServiceConfig config;
};

// One table for the whole process, keyed by workflow path. It has no lock, so its users must stay
// on one thread.
QHash<QString, CachedConfig> &linkedConfigCache()
{
    static QHash<QString, CachedConfig> cache;
    return cache;
}

} // namespace

QString LinkPlan::SourceSpec::agentNote(const QString &path, const QString &commit) const
{
    const QString project = linked.project.name;
    return link.name + QStringLiteral(" is linked to the source of project ") + project + QStringLiteral(" at ") + ref
        + QStringLiteral(" (") + commit.left(10) + QStringLiteral("), read-only at ") + path + QStringLiteral(". ")
        + QStringLiteral("To test against it, copy it somewhere writable (cp -R ") + path + QStringLiteral(" /tmp/") + project
        + QStringLiteral("), install and build it there if it needs a build, ")
        + QStringLiteral("then install it without saving (npm install --no-save /tmp/") + project
        + QStringLiteral(", or a tarball from npm pack). ") + QStringLiteral("Never commit package.json or lockfile changes that point at ")
        + path + QStringLiteral(" or /tmp. If the library itself needs a change, describe exactly what in your hand-off.");
}

QString LinkPlan::SidecarSpec::agentNote(const QString &address, const QString &commit, bool started) const
{
    // The log is named after the sanitized key, not the service name as written, so both texts
    // below must use the key in the path.
    const QString key = sanitizedKey(link.name);
    if (started) {
        return QStringLiteral("The ") + link.name + QStringLiteral(" service (project ") + linked.project.name + QStringLiteral(" at ")
            + ref + QStringLiteral(", ") + commit.left(10) + QStringLiteral(") is running at ") + address + QStringLiteral(" (also in $")
            + link.env + QStringLiteral("). Its output is in .corvane/services/") + key + QStringLiteral(".log.");
    }
    // The variable is set even when the start failed, so the note tells the agent that an address
    // in the environment doesn't mean a running service.
    return QStringLiteral("The ") + link.name + QStringLiteral(" service (project ") + linked.project.name
        + QStringLiteral(") didn't start; see .corvane/services/") + key + QStringLiteral(".log. $") + link.env
        + QStringLiteral(" is set to ") + address + QStringLiteral(" anyway. Mention this in your hand-off if it blocks you.");
}

LinkPlan LinkPlan::build(const ServiceConfig &config, const QString &projectName, SandboxProvider provider,
                         const QList<LinkedProjectInfo> &others, const QMap<QString, QString> &environment)
{
    LinkPlan plan;
    const LinkSettings &links = config.links;
    // Starting from the settings' errors keeps them ahead of the plan's own. They don't stop the
    // build, so the links that did parse are still checked.
    plan.problems = links.errors;
    const QString where = provider == SandboxProvider::host ? QStringLiteral("machine") : QStringLiteral("host");
    QStringList npmLines;
    QStringList gitLines;
    // A URL that yields no allowlist entry adds nothing and raises no problem here.
    const auto allowURL = [&plan](const QString &url) {
        if (const std::optional<QString> entry = allowlistEntry(url))
            appendOnce(plan.allow, *entry);
    };

    for (const PackageLink &package : links.packages) {
        if (package.tokenEnv) {
            // A variable that is missing and one that is empty count the same. The package is then
            // left out altogether: no host, no configuration line and no note.
            if (environment.value(*package.tokenEnv).isEmpty()) {
                plan.problems.append(QStringLiteral("package ") + package.name + QStringLiteral(": ") + *package.tokenEnv
                                     + QStringLiteral(" isn't set (Project → Environment, or Settings → Environment)"));
                continue;
            }
            // Only the name goes into the plan. The value was looked at above just to see that
            // there is one.
            appendOnce(plan.passNames, *package.tokenEnv);
        }
        switch (package.from) {
        case PackageLink::From::registry: {
            QString registry = package.registry.value_or(QString());
            // The final slash is added before the value is used, so the allowlist, the scope line,
            // the token line and the note start from the same text.
            if (!registry.endsWith(u'/'))
                registry += u'/';
            allowURL(registry);
            // For "@acme/ui" the slash is at 5, so the line starts with "@acme:registry=" and
            // covers the whole scope, not just this package.
            const qsizetype slash = package.name.indexOf(u'/');
            if (package.name.startsWith(u'@') && slash > 0)
                npmLines.append(package.name.left(slash) + QStringLiteral(":registry=") + registry);
            const QUrl url(registry);
            if (package.tokenEnv && url.isValid() && !url.host().isEmpty()) {
                // npm looks up tokens by the registry address without its scheme. A registry on
                // host H with port 8443 and path "/team/" gives "//H:8443/team:_authToken=${KEY}"
                // when the variable is KEY. A bare "/" is kept, which gives "//H/:_authToken=".
                QString path = url.path();
                if (path != QStringLiteral("/") && path.endsWith(u'/'))
                    path.chop(1);
                const QString port = url.port() >= 0 ? u':' + QString::number(url.port()) : QString();
                // The text ${...} is written as it stands, and npm puts in the variable's value
                // when it reads the file, so the token itself isn't in the line.
                npmLines.append(QStringLiteral("//") + url.host() + port + path + QStringLiteral(":_authToken=${")
                                + *package.tokenEnv + u'}');
            }
            plan.notes.append(package.name + QStringLiteral(" comes from the registry ") + registry
                              + (package.tokenEnv ? QStringLiteral(" (authentication is set up)") : QString()) + u'.');
            break;
        }
        case PackageLink::From::git: {
            const QString gitURL = package.url.value_or(QString());
            allowURL(gitURL);
            const QUrl url(gitURL);
            if (package.tokenEnv && url.isValid() && !url.host().isEmpty()) {
                // The key holds scheme, host and port but no path, so the helper serves every
                // https repository on that origin, not only this package's.
                const QString origin = QStringLiteral("https://") + url.host()
                    + (url.port() >= 0 ? u':' + QString::number(url.port()) : QString());
                // A helper that starts with "!" is run by git as a shell snippet. The variable is
                // expanded at that moment, inside the sandbox, because the quoting below keeps the
                // dollar sign from the shell that runs the prelude.
                const QString helper = QStringLiteral("!f() { echo username=") + package.username
                    + QStringLiteral("; echo \"password=$") + *package.tokenEnv + QStringLiteral("\"; }; f");
                // Replacing all values leaves one helper per origin however often the prelude
                // runs. Of two packages on the same origin, the later one's helper stays.
                gitLines.append(QStringLiteral("git config --global --replace-all ")
                                + shellQuote(QStringLiteral("credential.") + origin + QStringLiteral(".helper")) + u' '
                                + shellQuote(helper));
            }
            plan.notes.append(package.name + QStringLiteral(" is a git dependency from ") + gitURL
                              + (package.ref ? QStringLiteral(" at ") + *package.ref : QString())
                              + (package.tokenEnv ? QStringLiteral(" (authentication is set up)") : QString()) + u'.');
            break;
        }
        case PackageLink::From::source: {
            const LinkedProjectInfo *linked = sharedProject(QStringLiteral("package"), package.name,
                                                            package.project.value_or(QString()), projectName, where,
                                                            others, plan.problems);
            if (!linked)
                break;
            // This test comes after the sharing checks, so a link that fails those reports that
            // problem and not the lack of a sandbox.
            if (provider == SandboxProvider::host) {
                plan.problems.append(QStringLiteral("package ") + package.name
                                     + QStringLiteral(": source links need a sandbox (Docker or Cloudflare)"));
                break;
            }
            plan.sources.append(SourceSpec{package, *linked, refOf(package.ref, *linked)});
            // The linked project's own allowed hosts join this run's list, so a copy of its source
            // can be installed and built with the hosts that project uses.
            for (const QString &entry : linked->config.sandbox.network.allow)
                appendOnce(plan.allow, entry);
            break;
        }
        }
    }

    for (const ServiceLink &service : links.services) {
        // A service with a URL needs no other project, so the sharing, Docker and preview checks
        // don't apply. Its address is known now and goes into the environment together with its
        // name.
        if (service.url) {
            allowURL(*service.url);
            plan.env.insert(service.env, *service.url);
            appendOnce(plan.passNames, service.env);
            plan.notes.append(QStringLiteral("The ") + service.name + QStringLiteral(" service is at ") + *service.url
                              + QStringLiteral(" (also in $") + service.env
                              + QStringLiteral("). It's a shared environment: don't change or delete data you didn't create."));
            continue;
        }
        const QString project = service.project.value_or(QString());
        const LinkedProjectInfo *linked = sharedProject(QStringLiteral("service"), service.name, project, projectName,
                                                        where, others, plan.problems);
        if (!linked)
            continue;
        const QString prefix = QStringLiteral("service ") + service.name + QStringLiteral(": ");
        // From here each failed requirement ends the service's turn, so a service reports only the
        // first one it misses and further ones show up after that is mended.
        if (provider != SandboxProvider::docker) {
            plan.problems.append(prefix + QStringLiteral("running a linked project next to the agent needs Docker (on Cloudflare, use url: for now)"));
            continue;
        }
        if (config.sandbox.network.mode != SandboxNetworkSettings::Mode::allowlist) {
            plan.problems.append(prefix + QStringLiteral("linked services need sandbox.network.mode: allowlist"));
            continue;
        }
        const PreviewSettings &preview = linked->config.preview;
        // Both settings are required even when the link gives its own port: the command starts the
        // app, and the link's port only replaces the number.
        if (!preview.command || !preview.port) {
            plan.problems.append(prefix + project + QStringLiteral(" has no preview: settings (command and port) to run its app"));
            continue;
        }
        // Two services in one container: the second start would remove the first's.
        const QString suffix = LinkedService::containerSuffix(service.name);
        // Only services already accepted are compared. One that was refused above starts no
        // container and so blocks no name.
        const auto sameContainer = std::find_if(plan.sidecars.cbegin(), plan.sidecars.cend(), [&suffix](const SidecarSpec &other) {
            return LinkedService::containerSuffix(other.link.name) == suffix;
        });
        if (sameContainer != plan.sidecars.cend()) {
            plan.problems.append(prefix + QStringLiteral("its container would be the one of service ") + sameContainer->link.name
                                 + QStringLiteral(" (names of linked services must differ in more than letter case)"));
            continue;
        }
        // Only the name is passed on here. The address isn't known to the plan, so nothing is put
        // into its environment map.
        appendOnce(plan.passNames, service.env);
        // The link's port goes before the preview's: with 3000 in the preview and none in the link
        // the sidecar gets 3000, with 4000 in the link it gets 4000.
        plan.sidecars.append(SidecarSpec{service, *linked, refOf(service.ref, *linked), service.port.value_or(*preview.port)});
    }

    QStringList lines;
    // The npm lines go to a file of their own, which the exported variable makes npm use as the
    // user configuration. The export must come first because the printf line writes to that
    // variable's path.
    if (!npmLines.isEmpty()) {
        lines.append(QStringLiteral("export NPM_CONFIG_USERCONFIG=\"$HOME/.corvane-npmrc\""));
        QStringList quoted;
        for (const QString &line : std::as_const(npmLines))
            quoted.append(shellQuote(line));
        // printf repeats its format for each argument, so every quoted entry becomes one line. The
        // single ">" rewrites the file, so running the prelude again doesn't pile up entries.
        lines.append(QStringLiteral("printf '%s\\n' ") + quoted.join(u' ') + QStringLiteral(" > \"$NPM_CONFIG_USERCONFIG\""));
    }
    lines += gitLines;
    // Without any lines the prelude stays unset, so callers can tell "nothing to run" from a
    // script.
    if (!lines.isEmpty())
        plan.prelude = QStringLiteral("# Plindor links: registry and git authentication (tokens stay in the environment)\n")
            + lines.join(u'\n');
    return plan;
}

std::optional<LinkedProjectInfo> loadLinkedProjectInfo(Orchestrator &, const Project &project)
{
    const QFileInfo file(project.workflowPath);
    // The time is read before the file is loaded. If the file changes in between, the entry
    // carries the older time, and the next call sees a difference and loads again.
    const QDateTime modified = file.lastModified();
    QHash<QString, CachedConfig> &cache = linkedConfigCache();
    auto cached = cache.constFind(project.workflowPath);
    // The cached configuration is joined with the project as passed in, so a change to the
    // project's other data shows at once.
    if (cached != cache.constEnd() && cached->modified == modified)
        return LinkedProjectInfo{project, cached->config};
    const Result<WorkflowDefinition, WorkflowError> workflow = WorkflowDefinition::load(project.workflowPath);
    // A failed load isn't cached, so the next call tries again.
    if (!workflow)
        return std::nullopt;
    // Another project's variables stay with that project: its settings are read without them.
    const ServiceConfig config(workflow.value(), Environment{});
    cache.insert(project.workflowPath, CachedConfig{modified, config});
    return LinkedProjectInfo{project, config};
}

QList<LinkedProjectInfo> linkedProjects(Orchestrator &orchestrator)
{
    QList<LinkedProjectInfo> found;
    OrchestratorHost *host = orchestrator.app();
    if (!host)
        return found;
    for (const Project &project : host->projects()) {
        // The own project is left out by id, not by name. build still tests the name, because a
        // link may name the project itself.
        if (project.id == orchestrator.project().id)
            continue;
        // A project that doesn't load is passed over, so build treats a link to it like one to an
        // unknown project.
        if (std::optional<LinkedProjectInfo> info = loadLinkedProjectInfo(orchestrator, project))
            found.append(std::move(*info));
    }
    return found;
}

QStringList linkProblems(Orchestrator &orchestrator, const ServiceConfig &config)
{
    if (orchestrator.remote)
        return orchestrator.mirrorLinkProblems();
    // Without links build would return just these errors, so the other projects' files needn't be
    // read.
    if (config.links.packages.isEmpty() && config.links.services.isEmpty())
        return config.links.errors;
    // The banner and the editor ask on the GUI thread, and the problems name variables only: what
    // is known of the login shell's PATH now serves.
    return LinkPlan::build(config, orchestrator.project().name, effectiveSandboxProvider(config),
                           linkedProjects(orchestrator), orchestrator.hookEnvironment(LoginEnvironment::knownNow()))
        .problems;
}

} // namespace corvane
