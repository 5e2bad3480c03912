/*
 * Builds images and runs single docker actions: removing a container and asking whether an image
 * exists. A build writes its Dockerfile into a folder derived from the tag, starts a shell there,
 * and passes the output on line by line as it arrives. The two short actions go through
 * runDockerLine with a time limit instead, and quote the name they are given because it becomes
 * part of a shell line.
 */
#include "sandbox/docker/DockerOperations.h"

#include "model/StoreFile.h"

#include "agent/ShellQuote.h"
#include "git/DataDirectory.h"
#include "process/ChildEnvironment.h"
#include "process/LineEventStream.h"
#include "process/LineProcess.h"
#include "process/LoginShell.h"
#include "process/LoginShellPath.h"
#include "sandbox/docker/DockerCommand.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace corvane {

QString imageBuildFolder(const QString &tag)
{
    QString name = tag;
    // "corvane-agent:latest" becomes the folder name "corvane-agent-latest".
    name.replace(u':', u'-');
    return dataDirectory() + QStringLiteral("/docker/") + name;
}

// Debian's engine package comes without buildx, and its legacy builder knows no --progress
// (and prints plain lines anyway); it would also keep the container of a failed step.
QString imageBuildLine(const QString &tag)
{
    const QString target = QStringLiteral(" -t ") + shellQuote(tag) + QStringLiteral(" .");
    return QStringLiteral("if docker buildx version >/dev/null 2>&1; then docker build --progress=plain") + target
        + QStringLiteral("; else docker build --force-rm") + target + QStringLiteral("; fi");
}

bool writeDockerfile(const QString &folder, const QString &dockerfile)
{
    const QString path = folder + QStringLiteral("/Dockerfile");
    const QByteArray text = dockerfile.toUtf8();
    // A file that cannot be read, or differs in any byte, falls through to being written anew.
    if (const auto existing = readRegularFile(path, StoreFileRead{QStringLiteral("Dockerfile"), 4 * 1024 * 1024, true});
        existing.ok() && existing->bytes == text)
        return true;
    QDir().mkpath(folder);
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves the earlier Dockerfile as it was.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

QCoro::Task<bool> buildImage(QString tag, QString dockerfile, std::function<void(const QString &)> onLine)
{
    const QString folder = imageBuildFolder(tag);
    writeDockerfile(folder, dockerfile); // a build without it fails with docker's own reason
    const LoginEnvironment login = co_await loginEnvironment();
    auto process = std::make_shared<LineProcess>(QStringLiteral("/bin/bash"), shellArguments(imageBuildLine(tag)), folder,
                                                 childEnvironment(login));
    const auto started = process->start();
    if (!started.ok()) {
        onLine(QStringLiteral("failed to start docker: ") + started.error().description());
        co_return false;
    }
    // Stays empty until an exit event arrives; an empty status compares unequal to 0, so a stream
    // that ends without one counts as a failed build.
    std::optional<qint32> status;
    LineEventStream events = process->events();
    for (;;) {
        auto next = events.next();
        const std::optional<LineEvent> event = co_await next;
        if (!event)
            break;
        // The exit event does not end the loop, only the end of the stream does, so lines that
        // come after it still reach the caller.
        if (event->kind == LineEvent::Kind::Exit)
            status = event->status;
        else
            onLine(event->text());
    }
    co_return status == 0;
}

QCoro::Task<ShellResult> removeContainer(QString name)
{
    auto removal = runDockerLine(QStringLiteral("docker rm -f ") + shellQuote(name), 20000);
    co_return co_await removal;
}

QCoro::Task<bool> dockerImageExists(QString image)
{
    // The output is thrown away because the exit code alone gives the answer.
    auto inspect = runDockerLine(QStringLiteral("docker image inspect ") + shellQuote(image) + QStringLiteral(" >/dev/null 2>&1"), 10000);
    const ShellResult result = co_await inspect;
    co_return !dockerFailed(result);
}

} // namespace corvane
