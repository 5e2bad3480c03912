#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>

namespace corvane {

// A failure of the link runtime (snapshots and service containers): one sentence for the user.
struct LinkError
{
    QString message;
    QString description() const { return message; }
};

// The code of linked projects at a commit, exported once into `links/` of the data directory
// and reused by every later run that asks for the same commit.
namespace LinkSnapshots {

struct Snapshot
{
    QString dir; // the snapshot folder on the host
    QString sha; // the full commit id it holds
    friend bool operator==(const Snapshot &, const Snapshot &) = default;
};

// Resolves `ref` in the repository and gives that commit's snapshot, exporting it when no
// complete one exists; a complete folder is never replaced. Prunes the project's older ones.
QCoro::Task<Result<Snapshot, LinkError>> exportSnapshot(QString repository, QString name, QString ref);

// Keeps the current snapshot and the newest `keep` − 1 others; spares every folder in use.
void prune(const QString &name, const QString &current, int keep);

// Snapshot folders a live run has mounted or copied from; pruning leaves them alone. Counted,
// so two runs on one snapshot each take and give back their own hold.
void retain(const QString &dir);
void release(const QString &dir);
bool inUse(const QString &dir);

// "<data directory>/links/<key of the project name>".
QString projectFolder(const QString &name);

// The command channel of a remote sandbox, as far as copying linked code needs it.
class SandboxChannel
{
public:
    struct RunResult
    {
        int exitCode = 0;
        QByteArray stdoutData;
        QString stderrTail;
    };
    virtual ~SandboxChannel() = default;
    // Runs `argv` in the sandbox; a transport failure is a result with a non-zero exit code.
    virtual QCoro::Task<RunResult> run(QStringList argv, QString workingDirectory, QByteArray input, int timeoutSeconds) = 0;
};

// Makes `target` in the sandbox a read-only copy of the snapshot, unless it already holds
// that commit. Archives of 200 MB or more are refused.
QCoro::Task<Result<void, LinkError>> copyIntoSandbox(Snapshot snapshot, std::shared_ptr<SandboxChannel> sandbox, QString target);

inline constexpr qint64 maxArchiveBytes = 209715200;

} // namespace LinkSnapshots
} // namespace corvane
