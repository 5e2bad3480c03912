#pragma once

#include "sandbox/docker/EgressProxy.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <functional>

namespace corvane::test {

// Answers the egress side's docker commands from a function of their arguments and records
// them, with their input, in order. `hold` makes a command wait until `releaseHeld` is called.
struct ScriptedDocker
{
    std::function<ShellResult(const QStringList &)> answer;
    QList<QStringList> calls;
    QList<QByteArray> inputs;
    std::function<bool(const QStringList &)> hold;
    std::optional<SharedResult<bool>> gate;

    // The runner is a plain function handing out a coroutine of its own: a held command may
    // outlive the proxy that holds the runner, and must not read anything of it when it resumes.
    void install(EgressProxy &proxy)
    {
        proxy.dockerRunner = [this](QStringList arguments, std::optional<QByteArray> input) {
            return respond(this, std::move(arguments), std::move(input));
        };
    }
    static QCoro::Task<ShellResult> respond(ScriptedDocker *self, QStringList arguments, std::optional<QByteArray> input)
    {
        self->calls << arguments;
        self->inputs << input.value_or(QByteArray());
        if (self->hold && self->hold(arguments)) {
            if (!self->gate)
                self->gate = SharedResult<bool>();
            const SharedResult<bool> waitFor = *self->gate;
            co_await waitFor;
        }
        co_return self->answer(arguments);
    }
    void releaseHeld()
    {
        if (gate) {
            auto opened = *gate;
            gate.reset();
            opened.set(true);
        }
    }
    QList<QStringList> callsOf(const QString &first, const QString &second = {}) const
    {
        QList<QStringList> found;
        for (const QStringList &call : calls) {
            if (call.value(0) == first && (second.isEmpty() || call.value(1) == second))
                found << call;
        }
        return found;
    }
};

inline ShellResult failure(const QString &text)
{
    return ShellResult{1, {}, text, false};
}

inline ShellResult output(const QString &text)
{
    return ShellResult{0, text, {}, false};
}

// A stand-in for the proxy's end of a lease: takes each routes document, files it as a line
// under `folder`/lines, and says it holds it (the app numbers its documents 1, 2, ... on each
// lease). `before`, shell text, runs first. Each lease it serves is counted in `folder`/leases,
// and each that it saw end (its input closed) in `folder`/ends.
inline QStringList leaseStandIn(const QString &folder, const QString &before = {})
{
    const QString script = QStringLiteral("echo >> \"$0/leases\"; ") + (before.isEmpty() ? QString() : before + QStringLiteral("; "))
        + QStringLiteral("n=0; while IFS= read -r line; do n=$((n+1)); printf '%s\\n' \"$line\" >> \"$0/lines\"; "
                         "printf '{\"id\":%d,\"ok\":true}\\n' \"$n\"; done; echo >> \"$0/ends\"");
    return {QStringLiteral("/bin/sh"), QStringLiteral("-c"), script, folder};
}

// A data directory whose proxy has written its authority, and a scripted engine on which the
// proxy starts and answers: what the egress tests and the terminal tests attach through.
struct ScriptedEgressProxy
{
    QTemporaryDir dir;
    EgressProxy proxy{dir.path(), QProcessEnvironment()};
    ScriptedDocker docker;
    // Where the lease stand-in files what it was handed: not in the data directory, which must
    // never hold a real credential.
    QTemporaryDir leaseFolder;
    QString runningLabel; // empty: no container
    bool started = true;
    QString decisionLog;  // what `logs --since` reads back
    QString publishedPorts = QStringLiteral("7880/tcp -> 127.0.0.1:55001\n");

    ScriptedEgressProxy()
    {
        proxy.instance = QStringLiteral("inst1");
        proxy.proxyImage = QStringLiteral("corvane-agent:latest");
        proxy.subnet = QStringLiteral("172.30.16.0/20");
        proxy.leaseCommand = leaseStandIn(leaseFolder.path());
        QDir().mkpath(proxy.egressFolder() + QStringLiteral("/ca"));
        for (const char *name : {"/ca/ca.pem", "/ca/bundle.pem"}) {
            QFile file(proxy.egressFolder() + QLatin1String(name));
            file.open(QIODevice::WriteOnly);
        }
        docker.answer = [this](const QStringList &call) {
            const QString verb = call.value(0);
            if (verb == QLatin1String("inspect") && call.value(2).contains(QLatin1String("\t")))
                return runningLabel.isEmpty() ? failure(QStringLiteral("No such object"))
                                              : output(QStringLiteral("true\tT1\t") + runningLabel + QLatin1Char('\n'));
            if (verb == QLatin1String("inspect") && call.value(2) == QLatin1String("{{.State.StartedAt}}"))
                return output(QStringLiteral("T1\n"));
            if (verb == QLatin1String("inspect"))
                return output(started ? QStringLiteral("true") : QStringLiteral("false"));
            if (verb == QLatin1String("logs") && call.value(1) == QLatin1String("--since"))
                return output(decisionLog);
            if (verb == QLatin1String("logs"))
                return started ? output(QStringLiteral(R"({"t":1,"event":"started","version":9})"))
                               : failure(QStringLiteral("Error: EACCES /ca/ca-key.pem"));
            if (verb == QLatin1String("run")) {
                for (const QString &word : call) {
                    if (word.startsWith(QLatin1String("com.corvane.egress=")))
                        runningLabel = word.mid(19);
                }
                return output(QStringLiteral("c0ffee\n"));
            }
            if (verb == QLatin1String("port"))
                return output(publishedPorts);
            return ShellResult{};
        };
        docker.install(proxy);
    }

    // The routes documents the proxy was handed, in order, as the lease carried them.
    QList<QByteArray> leaseLines() const { return fileLines(QStringLiteral("/lines")); }
    // How many leases were opened, and how many of them the stand-in saw end.
    qsizetype leasesOpened() const { return fileLines(QStringLiteral("/leases")).size(); }
    qsizetype leasesEnded() const { return fileLines(QStringLiteral("/ends")).size(); }

private:
    QList<QByteArray> fileLines(const QString &name) const
    {
        QFile file(leaseFolder.path() + name);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> lines = file.readAll().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
};

} // namespace corvane::test
