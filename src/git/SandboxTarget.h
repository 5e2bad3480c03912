#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace corvane {

// What git delivery needs of a remote sandbox that holds a task's workspace (a Cloudflare
// sandbox reached through the user's bridge). The sandbox client implements these; delivery
// only runs one-shot commands through them.

// The result of one command in a sandbox. Exit status -1 means no status came back; the
// reason is then in `stderr`.
struct SandboxRunResult
{
    qint32 exitCode = -1;
    QByteArray stdout;
    QByteArray stderr;

    // The end of the error output, as failure texts quote it.
    QString stderrTail() const { return QString::fromUtf8(stderr.right(600)).trimmed(); }
};

// One task's sandbox.
class SandboxRunner
{
public:
    virtual ~SandboxRunner() = default;

    // Runs `argv` in `cwd` with exactly `env`, writes `input` (when given) to its standard input,
    // stops it after `timeoutSeconds`. Never fails: problems come back as exit status -1.
    virtual QCoro::Task<SandboxRunResult> run(QStringList argv, QString cwd, QMap<QString, QString> env,
                                              std::optional<QByteArray> input, int timeoutSeconds) const = 0;
};

// The full commit id of `revision` in the sandbox's /workspace repository, or nothing when it
// does not resolve, the sandbox does not answer, or the answer is not a full object id.
QCoro::Task<std::optional<QString>> resolveSandboxCommit(std::shared_ptr<const SandboxRunner> runner, QString revision);

// Whether a sandbox's /workspace holds a git repository.
struct SandboxRepositoryState
{
    enum class Answer { present, absent, unreachable };
    Answer answer = Answer::unreachable;
    QString message; // unreachable: why

    friend bool operator==(const SandboxRepositoryState &, const SandboxRepositoryState &) = default;
};

// Asks the sandbox with one directory test. A sandbox whose container is not running has no
// repository; one that gave no exit status is unreachable, with its bridge's words.
QCoro::Task<SandboxRepositoryState> probeSandboxRepository(std::shared_ptr<const SandboxRunner> runner);

// Where a project's sandboxes live; gives the sandbox of a task by its workspace key.
class SandboxTarget
{
public:
    virtual ~SandboxTarget() = default;
    virtual std::shared_ptr<const SandboxRunner> runnerFor(const QString &workspaceKey) const = 0;
};

} // namespace corvane
