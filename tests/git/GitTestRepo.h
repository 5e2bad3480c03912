#pragma once

// Real git repositories for the git delivery tests, set up with the git of this machine.

#include "support/FakeExecutables.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace corvane::test {

struct GitRun
{
    int exitCode = -1;
    QString out; // trimmed
    QString err;
};

// The environment of setup commands: a fixed identity, no system configuration.
inline QProcessEnvironment gitSetupEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("GIT_AUTHOR_NAME", "Test");
    env.insert("GIT_AUTHOR_EMAIL", "test@example.com");
    env.insert("GIT_COMMITTER_NAME", "Test");
    env.insert("GIT_COMMITTER_EMAIL", "test@example.com");
    env.insert("GIT_CONFIG_NOSYSTEM", "1");
    return env;
}

// The git of this machine, found before any fake is put on PATH.
inline QString realGit()
{
    static const QString path = QStandardPaths::findExecutable("git");
    return path;
}

// Setup commands run the real git directly, so that wrappers record only the code under test.
inline GitRun gitRun(const QString &directory, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.setProcessEnvironment(gitSetupEnvironment());
    process.start(realGit(), QStringList{"-C", directory} + arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()).trimmed(), QString::fromUtf8(process.readAllStandardError())};
}

// Runs a setup command that must succeed; gives its trimmed standard output.
inline QString git(const QString &directory, const QStringList &arguments, const QByteArray &input = {})
{
    const GitRun result = gitRun(directory, arguments, input);
    if (result.exitCode != 0)
        qFatal("git %s in %s failed: %s", qPrintable(arguments.join(' ')), qPrintable(directory), qPrintable(result.err));
    return result.out;
}

inline void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The local board of a project's repository with one issue, CRV-1 "Fix the login" in Todo,
// committed with whatever else the repository holds (its WORKFLOW.md).
inline void commitWorkflowWithOneIssue(const QString &repository)
{
    writeFile(repository + "/.roduvize/board.json",
              "{\"prefix\": \"CRV\", \"next_number\": 2, \"issues\": [{\"id\": \"issue-1\", \"identifier\": \"CRV-1\", "
              "\"title\": \"Fix the login\", \"description\": \"\", \"state\": \"Todo\", \"labels\": [], "
              "\"blocked_by\": [], \"comments\": [], \"created_at\": \"2026-01-01T00:00:00Z\", "
              "\"updated_at\": \"2026-01-01T00:00:00Z\"}]}\n");
    git(repository, {"add", "-A"});
    git(repository, {"commit", "--quiet", "-m", "workflow"});
}

// A new repository on `branch` with one commit; `objectFormat` may be "sha256".
inline QString initRepository(const QString &path, const QString &branch = "main", const QString &objectFormat = {})
{
    QDir().mkpath(path);
    QStringList init{"init", "--quiet", "-b", branch};
    if (!objectFormat.isEmpty())
        init << "--object-format=" + objectFormat;
    git(path, init);
    writeFile(path + "/README", "hello\n");
    git(path, {"add", "README"});
    git(path, {"commit", "--quiet", "-m", "first"});
    return git(path, {"rev-parse", "HEAD"});
}

// Commits a change of `file` on the current branch; gives the new commit id.
inline QString commitFile(const QString &repository, const QString &file, const QByteArray &content,
                          const QString &message = "change")
{
    writeFile(repository + "/" + file, content);
    git(repository, {"add", "--", file});
    git(repository, {"commit", "--quiet", "-m", message});
    return git(repository, {"rev-parse", "HEAD"});
}

inline QString revParse(const QString &repository, const QString &revision)
{
    const GitRun result = gitRun(repository, {"rev-parse", "--verify", "--quiet", revision});
    return result.exitCode == 0 ? result.out : QString();
}

// This process's environment as a map, as the delivery's `environment` takes it.
inline QMap<QString, QString> processEnvironmentMap()
{
    QMap<QString, QString> map;
    const QProcessEnvironment env = gitSetupEnvironment();
    for (const QString &key : env.keys())
        map.insert(key, env.value(key));
    return map;
}

// What a wrapped git does when its joined arguments contain a pattern.
struct GitRule
{
    enum class Action {
        Hang,        // sleeps until stopped (a time-out)
        Fail,        // prints `text` on standard error and exits 1
        VanishAfter, // runs, then removes the wrapper itself: later commands find no git
        RunBefore,   // runs the bash line `text` first, then the command
    };
    QString pattern;
    Action action = Action::Fail;
    QString text;
};

// Installs `git` as a recording wrapper around the real one that applies the first matching rule.
inline void installGitWrapper(FakeExecutables &fakes, const QList<GitRule> &rules = {})
{
    QString body = "args=\"$*\"\n";
    const QString real = FakeExecutables::shellQuote(realGit());
    for (const GitRule &rule : rules) {
        body += "if [[ \"$args\" == *" + FakeExecutables::shellQuote(rule.pattern) + "* ]]; then\n";
        switch (rule.action) {
        case GitRule::Action::Hang:
            body += "  fake_sleep 60; exit 1\n";
            break;
        case GitRule::Action::Fail:
            body += "  printf '%s\\n' " + FakeExecutables::shellQuote(rule.text) + " >&2; exit 1\n";
            break;
        case GitRule::Action::VanishAfter:
            body += "  " + real + " \"$@\"; status=$?; rm -f \"$0\"; exit $status\n";
            break;
        case GitRule::Action::RunBefore:
            body += "  " + rule.text + "\n";
            break;
        }
        body += "fi\n";
    }
    body += "exec " + real + " \"$@\"\n";
    fakes.addScript("git", body);
}

// The recorded git commands (arguments after the hardening arguments) run with -C `directory`.
inline QList<QStringList> gitCommandsIn(const FakeExecutables &fakes, const QString &directory)
{
    QList<QStringList> commands;
    for (const FakeInvocation &call : fakes.invocations("git")) {
        const qsizetype c = call.args.indexOf("-C");
        if (c >= 0 && c + 1 < call.args.size() && call.args.at(c + 1) == directory)
            commands << call.args.mid(c + 2);
    }
    return commands;
}

} // namespace corvane::test
