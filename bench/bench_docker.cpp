// What a Docker run costs before the agent says anything: the agent container command (the
// stale container's removal, then docker run with the hardening, limits, user and labels)
// from its start to the agent's first line, against a bare "docker run --rm" of the same image
// doing nothing. The engine cannot pull, so the image is a base imported from this machine's
// own programs (the tests' script makes it).
#include "BenchSupport.h"

#include "agent/AgentLaunchContext.h"
#include "platform/Paths.h"
#include "sandbox/docker/AgentContainer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

using namespace corvane;

namespace {

const QString image = QStringLiteral("plindor-test-base:latest");

bool engineAnswers()
{
    QProcess info;
    info.start(QStringLiteral("docker"), {QStringLiteral("info"), QStringLiteral("--format"), QStringLiteral("{{.ServerVersion}}")});
    return info.waitForFinished(15000) && info.exitStatus() == QProcess::NormalExit && info.exitCode() == 0;
}

bool makeImage()
{
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    script.start(QStringLiteral(PLINDOR_BASE_IMAGE_SCRIPT), {image});
    return script.waitForFinished(300000) && script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
}

// Seconds from the start of `program` to its first line on standard output (then the rest of
// the run is waited for, uncounted), or to its exit. Nothing when it fails or prints no line.
std::optional<double> timedRun(const QString &program, const QStringList &arguments, bool toFirstLine)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    process.closeWriteChannel();
    std::optional<double> seconds;
    while (toFirstLine && !seconds && process.waitForReadyRead(60000)) {
        if (process.canReadLine())
            seconds = double(timer.nsecsElapsed()) / 1e9;
    }
    const bool finished = process.waitForFinished(60000);
    if (!toFirstLine && finished)
        seconds = double(timer.nsecsElapsed()) / 1e9;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return std::nullopt;
    }
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!engineAnswers()) {
        std::printf("docker: skipped, no Docker engine answers (make bench starts a private one when run as root)\n");
        return 0;
    }
    if (!makeImage()) {
        std::printf("docker: skipped, the base image could not be made\n");
        return 0;
    }
    QTemporaryDir data;
    Paths::setDataDirectoryOverride(data.path() + QStringLiteral("/share/Corvane"));
    QTemporaryDir workspace;

    AgentLaunchContext context;
    context.projectName = QStringLiteral("Bench");
    context.workspace = Workspace{workspace.path(), QStringLiteral("BENCH-1")};
    context.issue.id = context.issue.identifier = QStringLiteral("BENCH-1");
    context.config.docker.image = image;
    const QString line = agentContainerCommand({QStringLiteral("echo"), QStringLiteral("ready")}, context, {});

    bool failed = false;
    const auto ours = [&]() -> double {
        const std::optional<double> seconds = timedRun(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), line}, true);
        failed = failed || !seconds;
        return seconds.value_or(0);
    };
    const auto peer = [&]() -> std::optional<double> {
        return timedRun(QStringLiteral("docker"), {QStringLiteral("run"), QStringLiteral("--rm"), image, QStringLiteral("true")},
                        false);
    };
    bench::compareWithPeer(QStringLiteral("docker: agent container launch to its first line, ours vs docker run doing nothing"),
                           9, ours, peer);
    if (failed) {
        std::fprintf(stderr, "docker: an agent container run failed; its times are not meaningful\n");
        return 1;
    }
    return 0;
}
