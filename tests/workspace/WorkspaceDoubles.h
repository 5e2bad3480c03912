#pragma once

// Stand-ins for git delivery and a remote sandbox target, with a log recorder, for the
// workspace manager's tests.

#include "workspace/WorkspaceDelivery.h"
#include "workspace/WorkspaceManager.h"
#include "workspace/WorkspaceSandboxTarget.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QStringList>

#include <functional>
#include <optional>
#include <memory>

namespace corvane::test {

// Every line a manager (or a delivery) logs, as "<level> <message>".
struct LogRecorder
{
    std::shared_ptr<QStringList> lines = std::make_shared<QStringList>();

    WorkspaceManager::LogFunction function() const
    {
        return [lines = lines](LogLevel level, const QString &message) {
            lines->append(logLevelText(level) + QLatin1Char(' ') + message);
        };
    }
    QStringList matching(const QString &fragment) const
    {
        return lines->filter(fragment);
    }
};

// Git delivery whose answers the test sets; it records what it was asked.
class FakeDelivery final : public WorkspaceDelivery
{
public:
    bool manage = true;
    bool save = true;
    // Populating runs `populate` (by default it makes a .git folder), then fails with
    // `populateError` when that is set.
    std::optional<QString> populateError;
    std::function<void(const QString &workspace)> populate = [](const QString &workspace) {
        QDir().mkpath(workspace + QStringLiteral("/.git"));
    };
    GitDelivery::SaveOutcome saveOutcome = GitDelivery::SaveOutcome::saved(QStringLiteral("roduvize/crv-1"),
                                                                          QStringLiteral("0123456789abcdef"), true);
    SandboxProbe probe{SandboxProbe::Answer::present, {}};

    mutable QStringList calls; // "populate <path>", "refresh <path>", "save <path>", "probe <key>"
    LogRecorder logs;

    bool managesWorkspace() const override { return manage; }
    bool savesBranch() const override { return save; }

    QCoro::Task<Result<void, QString>> createTaskWorkspace(QString workspace, Issue) const override
    {
        calls.append(QStringLiteral("populate ") + workspace);
        populate(workspace);
        if (populateError)
            co_return *populateError;
        co_return {};
    }
    QCoro::Task<> refreshBase(QString workspace, Issue) const override
    {
        calls.append(QStringLiteral("refresh ") + workspace);
        co_return;
    }
    QCoro::Task<GitDelivery::SaveOutcome> saveTaskBranch(QString workspace, std::optional<Issue>) const override
    {
        calls.append(QStringLiteral("save ") + workspace);
        co_return saveOutcome;
    }
    QCoro::Task<SandboxProbe> probeSandboxRepository(QString workspaceKey) const override
    {
        calls.append(QStringLiteral("probe ") + workspaceKey);
        co_return probe;
    }
    void log(LogLevel level, const QString &message) const override { logs.function()(level, message); }
};

// One command a fake sandbox was asked to run.
struct SandboxCall
{
    QString sandbox;
    QStringList argv;
    QString cwd;
    QMap<QString, QString> env;
    bool hadInput = false;
    int timeoutSeconds = 0;
};

// A remote sandbox target whose sandboxes answer every command with `result`.
class FakeSandboxTarget final : public WorkspaceSandboxTarget
{
public:
    SandboxRunResult result{0, {}, {}};
    mutable QList<SandboxCall> runs;
    mutable QStringList destroyed;

    std::shared_ptr<const SandboxRunner> runnerFor(const QString &workspaceKey) const override
    {
        return std::make_shared<Runner>(this, workspaceKey);
    }
    QCoro::Task<> destroySandbox(QString workspaceKey) const override
    {
        destroyed.append(workspaceKey);
        co_return;
    }

private:
    class Runner final : public SandboxRunner
    {
    public:
        Runner(const FakeSandboxTarget *target, QString sandbox) : m_target(target), m_sandbox(std::move(sandbox)) {}
        QCoro::Task<SandboxRunResult> run(QStringList argv, QString cwd, QMap<QString, QString> env,
                                          std::optional<QByteArray> input, int timeoutSeconds) const override
        {
            m_target->runs.append({m_sandbox, argv, cwd, env, input.has_value(), timeoutSeconds});
            co_return m_target->result;
        }

    private:
        const FakeSandboxTarget *m_target;
        QString m_sandbox;
    };
};

// Runs a task to completion and hands back its value, also for values that cannot be
// default-constructed.
template<typename T>
T awaitResult(QCoro::Task<T> &&task)
{
    std::optional<T> value;
    QCoro::waitFor([&]() -> QCoro::Task<> { value.emplace(co_await std::move(task)); }());
    return std::move(*value);
}

inline Issue makeIssue(const QString &identifier)
{
    Issue issue;
    issue.id = QStringLiteral("id-") + identifier;
    issue.identifier = identifier;
    issue.title = QStringLiteral("Title of ") + identifier;
    issue.state = QStringLiteral("In Progress");
    return issue;
}

// A minimal environment for scripts: the system's programs, plus `extraPath` first.
inline QMap<QString, QString> scriptBaseEnvironment(const QString &extraPath = {})
{
    QString path = QStringLiteral("/usr/bin:/bin");
    if (!extraPath.isEmpty())
        path = extraPath + QLatin1Char(':') + path;
    return {{QStringLiteral("PATH"), path}, {QStringLiteral("HOME"), QDir::tempPath()}};
}

inline void writeTextFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// A manager over a temporary root whose scripts run on the host with a minimal environment,
// with git delivery stood in by a FakeDelivery and its log recorded.
struct ManagerFixture
{
    QTemporaryDir temp;
    LogRecorder logs;
    std::shared_ptr<FakeDelivery> delivery = std::make_shared<FakeDelivery>();
    WorkspaceManager manager;

    explicit ManagerFixture(const QString &rootBelowTemp = QStringLiteral("root"))
    {
        manager.root = temp.filePath(rootBelowTemp);
        manager.workflowDirectory = temp.filePath(QStringLiteral("project"));
        manager.environment = scriptBaseEnvironment();
        manager.log = logs.function();
        manager.git = delivery;
        manager.hooks.timeoutMs = 20000;
    }
};

} // namespace corvane::test
