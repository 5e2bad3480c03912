#pragma once

// A throw-away home, a project repository and a delivery pointed at it, with its log captured.

#include "GitTestRepo.h"

#include "git/GitDelivery.h"
#include "git/SandboxTarget.h"
#include "support/FakeExecutables.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace corvane {

// Readable failures: QTest prints these through argument-dependent lookup.
inline char *toString(const GitDelivery::SaveOutcome &outcome)
{
    return QTest::toString(outcome.summary());
}
inline char *toString(const GitDelivery::PublishOutcome &outcome)
{
    return QTest::toString(outcome.summary());
}
inline char *toString(const GitDeliveryError &error)
{
    return QTest::toString(error.description());
}

} // namespace corvane

namespace corvane::test {

// A remote-sandbox target; the operations must not touch the host workspace when one is set.
class NoSandbox : public SandboxTarget
{
public:
    std::shared_ptr<const SandboxRunner> runnerFor(const QString &) const override { return nullptr; }
};

struct DeliveryFixture
{
    TestEnvironment environment;
    QTemporaryDir tmp;
    std::unique_ptr<FakeExecutables> fakes; // made on demand; puts its bin folder first on PATH
    std::shared_ptr<QStringList> logs = std::make_shared<QStringList>();

    // The temporary folder with links resolved, so that paths compare equal to git's answers.
    QString root() const { return QFileInfo(tmp.path()).canonicalFilePath(); }
    QString project() const { return root() + "/project"; }
    QString workspace(const QString &key = "CRV-1") const { return root() + "/workspaces/" + key; }
    QString ioRoot() const { return environment.dataDirectory() + "/git-io"; }

    FakeExecutables &fake()
    {
        if (!fakes) {
            fakes = std::make_unique<FakeExecutables>();
            fakes->addShared("docker");
        }
        return *fakes;
    }

    // Records each line as "<level> <message>".
    GitDelivery delivery() const
    {
        GitDelivery d;
        d.projectDirectory = project();
        d.dockerImage = "corvane/git:test";
        d.environment = processEnvironmentMap();
        const auto sink = logs;
        d.log = [sink](LogLevel level, const QString &message) { sink->append(logLevelText(level) + " " + message); };
        return d;
    }

    static Issue issue(const QString &identifier = "CRV-1", const std::optional<QString> &branch = std::nullopt)
    {
        Issue i;
        i.id = identifier;
        i.identifier = identifier;
        i.branchName = branch;
        return i;
    }

    // A workspace cloned from the project and on its task branch.
    QString populated(const GitDelivery &d, const QString &key = "CRV-1", const std::optional<QString> &branch = {})
    {
        QDir().mkpath(workspace(key));
        const auto created = runTask(d.createTaskWorkspace(workspace(key), issue(key, branch)));
        if (!created.ok())
            qFatal("populate failed: %s", qPrintable(created.error().description()));
        logs->clear();
        return workspace(key);
    }

    // A PATH on which the fakes (a git wrapper among them) are the only git: the fakes' folder
    // and a folder of the few tools the fakes themselves use.
    QString pathWithoutGit()
    {
        const QString tools = root() + "/tools";
        QDir().mkpath(tools);
        for (const char *tool : {"cat", "cp", "env", "mkdir", "mktemp", "rm", "sleep"})
            QFile::link(QStandardPaths::findExecutable(tool), tools + "/" + tool);
        return fake().binDirectory() + ":" + tools;
    }

    bool ioIsEmpty() const { return QDir(ioRoot()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }
};

} // namespace corvane::test
