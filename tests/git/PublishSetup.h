#pragma once

// A saved-branch setup whose project has a remote that looks like a hosted one: `remote get-url`
// answers the https URL, while pushes land in a local bare repository through pushInsteadOf.

#include "SaveSetup.h"

namespace corvane::test {

inline const QString token = "tok-3f9a6c1e77b2"; // what no argument list may ever show

inline QString hookPrinting(const QString &line)
{
    return "#!/bin/sh\necho " + FakeExecutables::shellQuote(line) + "\n";
}

struct PublishSetup : SaveSetup
{
    QString bare;
    QString url;

    explicit PublishSetup(const QString &remoteURL = "https://github.com/acme/widget.git")
        : url(remoteURL)
    {
        bare = f.root() + "/remote.git";
        QDir().mkpath(bare);
        git(bare, {"init", "--quiet", "--bare"});
        git(f.project(), {"remote", "add", "origin", url});
        git(f.project(), {"config", "url." + bare + ".pushInsteadOf", url});
        d.settings.push = true;
        d.settings.pullRequest = GitSettings::PullRequest::draft;
        wrapGit();
    }

    // The bare remote accepts push options (GitLab's merge request options) and prints `line`
    // from its post-receive hook, as a hosted server prints a merge request link.
    void acceptPushOptions(const QString &hookLine = {})
    {
        git(bare, {"config", "receive.advertisePushOptions", "true"});
        if (hookLine.isEmpty())
            return;
        writeFile(bare + "/hooks/post-receive", hookPrinting(hookLine).toUtf8());
        QFile::setPermissions(bare + "/hooks/post-receive", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void installGh(const QMap<QString, QString> &variables = {}) { f.fake().addShared("gh", {}, variables); }
    void installGlab(const QMap<QString, QString> &variables = {}) { f.fake().addShared("glab", {}, variables); }

    GitDelivery::PublishOutcome publish(const std::optional<QString> &summary = QString("Did the work."),
                                        const std::optional<QString> &knownLink = std::nullopt)
    {
        return runTask(d.publish(ws, DeliveryFixture::issue("CRV-1"), summary, knownLink));
    }

    QString remoteBranch() const { return revParse(bare, "refs/heads/" + branch); }

    // The recorded git commands in the project repository whose arguments contain `word`.
    QList<QStringList> projectCommands(const QString &word) const
    {
        QList<QStringList> found;
        for (const QStringList &command : gitCommandsIn(*f.fakes, top))
            if (command.contains(word))
                found << command;
        return found;
    }

    // Every argument any fake (git, gh, glab) was started with.
    QStringList allArguments() const
    {
        QStringList arguments;
        for (const char *program : {"git", "gh", "glab"})
            for (const FakeInvocation &call : f.fakes->invocations(program))
                arguments << call.args;
        return arguments;
    }
};

} // namespace corvane::test
