#pragma once

#include "model/Project.h"
#include "workflow/LinkSettings.h"
#include "workflow/SandboxSettings.h"
#include "workflow/ServiceConfig.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

class Orchestrator;

// Another local project as links see it: the project and its parsed WORKFLOW.md.
struct LinkedProjectInfo
{
    Project project;
    ServiceConfig config;
};

// What a run needs of the projects and services it links to, and what keeps it from running.
// Secrets never enter a plan: the prelude names token variables, the sandbox resolves them.
struct LinkPlan
{
    // A package taken from another project's source, copied in read-only.
    struct SourceSpec
    {
        PackageLink link;
        LinkedProjectInfo linked;
        QString ref;

        QString agentNote(const QString &path, const QString &commit) const;
    };
    // Another project's app run next to the agent.
    struct SidecarSpec
    {
        ServiceLink link;
        LinkedProjectInfo linked;
        QString ref;
        int port = 0;

        QString agentNote(const QString &address, const QString &commit, bool started) const;
    };

    QStringList allow;
    QMap<QString, QString> env;
    QStringList passNames;
    std::optional<QString> prelude;
    QList<SourceSpec> sources;
    QList<SidecarSpec> sidecars;
    QStringList notes;
    QStringList problems; // the settings' errors first, then the plan's own, in the order met

    // Pure: depends only on its arguments.
    static LinkPlan build(const ServiceConfig &config, const QString &projectName, SandboxProvider provider,
                          const QList<LinkedProjectInfo> &others, const QMap<QString, QString> &environment);
};

// The other local projects whose WORKFLOW.md reads and parses, in the application's order.
QList<LinkedProjectInfo> linkedProjects(Orchestrator &orchestrator);
// One project's info, cached per workflow file until the file changes; absent when its
// WORKFLOW.md cannot be read or parsed.
std::optional<LinkedProjectInfo> loadLinkedProjectInfo(Orchestrator &orchestrator, const Project &project);
// The problems of a configuration's links as the orchestrator's preflight and the workflow
// editor see them.
QStringList linkProblems(Orchestrator &orchestrator, const ServiceConfig &config);

} // namespace corvane
