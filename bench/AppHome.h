#pragma once

#include "app/ProjectsFile.h"
#include "model/Project.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

namespace corvane::bench {

// A home for the application program with its data folder (as XDG_DATA_HOME/Corvane) holding
// `projects` projects, each with its folder and a WORKFLOW.md of a local board.
inline void prepareAppHome(const QString &root, int projects)
{
    static const char *workflow = "---\ntracker:\n  kind: Local\n  provider:\n    path: .roduvize/board.json\n"
                                  "    prefix: APP\nagent:\n  max_concurrent_agents: 2\n---\nWork on {{ issue.identifier }}.\n";
    const QString data = root + QStringLiteral("/share/Corvane");
    QDir().mkpath(data);
    QList<Project> list;
    for (int i = 0; i < projects; ++i) {
        Project project;
        project.name = QStringLiteral("Project %1").arg(i);
        project.repoPath = root + QStringLiteral("/repos/p%1").arg(i);
        project.workflowPath = project.repoPath + QStringLiteral("/WORKFLOW.md");
        QDir().mkpath(project.repoPath);
        QFile file(project.workflowPath);
        if (file.open(QIODevice::WriteOnly))
            file.write(workflow);
        list << project;
    }
    ProjectsFile::save(data + QStringLiteral("/projects.json"), list, {});
}

// This process's environment with every folder of the application program below `root`.
inline QProcessEnvironment appHomeEnvironment(const QString &root)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), root);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/share"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("/state"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    return environment;
}

} // namespace corvane::bench
