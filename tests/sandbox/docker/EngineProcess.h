#pragma once

#include <QDateTime>
#include <QDeadlineTimer>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QThread>

namespace corvane::test {

// A program run to its end for the engine tests: exit code (-1 on a crash or time-out) and output.
struct EngineRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

inline EngineRun runToEnd(const QString &program, const QStringList &arguments, const QString &directory = {},
                          const QMap<QString, QString> &extra = {}, int timeoutMs = 60000)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        environment.insert(it.key(), it.value());
    process.setProcessEnvironment(environment);
    if (!directory.isEmpty())
        process.setWorkingDirectory(directory);
    process.start(program, arguments);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {-1, {}, QStringLiteral("timed out")};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// Why a command run into a container of the engine does not reach that container's files, or
// nothing when it does. An engine started from inside a chroot (a throw-away copy of a root)
// starts containers, but `docker exec` there joins the mount namespace at its real root, never
// at the container's: the kernel gives a joining process the namespace's root, which the chroot
// never moved. The tests whose path runs `docker exec` cannot pass on such an engine.
inline QString dockerExecProblem(const QString &image)
{
    // A file only the container's own /tmp holds.
    const QString marker = QStringLiteral("/tmp/plindor-exec-probe-") + QString::number(QDateTime::currentMSecsSinceEpoch());
    const EngineRun started = runToEnd(QStringLiteral("docker"),
                                       {QStringLiteral("run"), QStringLiteral("-d"), image, QStringLiteral("sh"),
                                        QStringLiteral("-c"), QStringLiteral("touch ") + marker
                                            + QStringLiteral(" && echo probe-ready && sleep 60")});
    const QString container = started.out.trimmed();
    if (started.exitCode != 0 || container.isEmpty())
        return {}; // the test itself says what is wrong
    // The container's first command may not have run yet (on a busy machine, for a good while):
    // its log says when the file is there, without `docker exec`.
    const QDeadlineTimer deadline(60000);
    bool ready = false;
    while (!ready && !deadline.hasExpired()) {
        ready = runToEnd(QStringLiteral("docker"), {QStringLiteral("logs"), container}).out.contains(QStringLiteral("probe-ready"));
        if (!ready)
            QThread::msleep(100);
    }
    // Only a command that ran and did not find the file says so: an exec that failed or took too
    // long on a busy machine proves nothing, and the test itself then says what is wrong.
    const QString seen = ready ? runToEnd(QStringLiteral("docker"), {QStringLiteral("exec"), container, QStringLiteral("sh"),
                                                                     QStringLiteral("-c"),
                                                                     QStringLiteral("if [ -e ") + marker
                                                                         + QStringLiteral(" ]; then echo reached; else echo missing; fi")},
                                          {}, {}, 180000)
                                     .out.trimmed()
                               : QString();
    runToEnd(QStringLiteral("docker"), {QStringLiteral("rm"), QStringLiteral("-f"), container});
    if (seen != u"missing")
        return {};
    return QStringLiteral("`docker exec` does not reach the container's files on this engine (one started from inside "
                          "a chroot joins the mount namespace at its real root), and this test's path runs it");
}

} // namespace corvane::test
