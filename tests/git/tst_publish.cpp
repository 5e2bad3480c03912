/*
 * Runs whole hand-offs against local repositories and fake gh and glab commands. Each test commits
 * in the workspace, calls publish() and compares the outcome, then looks at the commands that were
 * recorded and at the branch on the remote. A hand-off first saves the branch into the project
 * repo, then counts its commits beyond the base, then pushes, and last opens or finds a pull or
 * merge request. A step that can't go on ends the hand-off with its own outcome, so several tests
 * check that no push was recorded. Settings, environment and fakes have to be in place before
 * publish() is called.
 */
#include "PublishSetup.h"

#include "support/ScriptedHttpServer.h"

#include <QJsonObject>
#include <QTest>

using namespace corvane;
using namespace corvane::test;
using Outcome = GitDelivery::PublishOutcome;

namespace {

// There is no plus sign in front, so git itself refuses the push when the remote branch isn't an
// ancestor of ours.
const QString pushedRef = "refs/heads/" + branch + ":refs/heads/" + branch;
const QString mrLink = "https://gitlab.example.com/group/app/-/merge_requests/7";

// Gives the values of the push options in the order they were passed, without the option's name;
// other arguments are left out.
QStringList pushOptionsOf(const QStringList &push)
{
    QStringList options;
    for (const QString &argument : push)
        if (argument.startsWith("--push-option="))
            options << argument.mid(QString("--push-option=").size());
    return options;
}

} // namespace

class TestPublish : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void saveDecidesFirst()
    {
        PublishSetup s;
        // The workspace has no commit of its own yet, so the save finds nothing and its reason
        // becomes the text of the skipped outcome.
        QCOMPARE(s.publish(), Outcome::skipped("no commits beyond main"));
        // Commits are counted only after a save, so no rev-list in the project shows that the
        // hand-off stopped before that.
        QVERIFY(s.projectCommands("rev-list").isEmpty());

        commitFile(s.ws, "a.txt", "1");
        QCOMPARE(s.save().kind, GitDelivery::SaveOutcome::Kind::saved);
        // Moves the project's copy of the branch to a commit the workspace doesn't have, so the
        // next save can't simply move it forward.
        git(s.f.project(), {"update-ref", "refs/heads/" + branch, looseCommit(s.f.project(), s.saved())});
        commitFile(s.ws, "a.txt", "2");
        // The workspace's commits are not lost: they are kept under the ref that the text names,
        // which ends in the time stamp.
        QCOMPARE(s.publish(), Outcome::failed(branch + " diverged from the saved copy (kept as refs/corvane/saved/" + branch
                                              + "/" + stamp + "); resolve it manually"));

        // Git runs pack-objects on the sending side of a fetch, so failing it breaks the transfer
        // out of the workspace, and git's own message ends up in the outcome.
        s.wrapGit({{"pack-objects", GitRule::Action::Fail, "fatal: gone"}});
        commitFile(s.ws, "a.txt", "3");
        QCOMPARE(s.publish(), Outcome::failed("git fetch from the workspace failed: fatal: gone"));
        QVERIFY(s.projectCommands("push").isEmpty());
    }

    void countingAndThePushSetting()
    {
        PublishSetup s;
        s.d.settings.push = false;
        const QString first = commitFile(s.ws, "a.txt", "1");
        commitFile(s.ws, "a.txt", "2");
        // With pushing switched off the hand-off ends after the save and the count, before the
        // remote's URL is even looked up.
        QCOMPARE(s.publish(), Outcome::savedOnly(branch));
        QVERIFY(s.projectCommands("get-url").isEmpty());
        QVERIFY(s.projectCommands("push").isEmpty());

        // The remote's base already holds the whole branch: nothing to publish, even unpushed.
        git(s.f.project(), {"update-ref", "refs/remotes/origin/main", s.saved()});
        // Pushing is still off, so getting this outcome and not savedOnly shows that the count is
        // judged before the push setting.
        QCOMPARE(s.publish(), Outcome::skipped(branch + " has no commits beyond main"));

        // A count that git could not make is a failure, not an empty branch.
        s.wrapGit({{"rev-list", GitRule::Action::Fail, "fatal: bad object\nfatal: really"}});
        QCOMPARE(s.publish(), Outcome::failed("git rev-list failed: fatal: bad object \u23CE fatal: really"));
        // A short limit, since the hanging rev-list below ends only when this runs out.
        s.d.timeouts.query = 300;
        s.wrapGit({{"rev-list", GitRule::Action::Hang, {}}});
        QCOMPARE(s.publish(), Outcome::failed("git rev-list failed: timed out"));
        Q_UNUSED(first);
    }

    void remoteSetting_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<Outcome>("outcome");
        // Git could read a name with a leading hyphen as an option, so it is a failure. A
        // well-formed name the project doesn't know only skips the publishing.
        QTest::newRow("leading hyphen") << "-origin" << Outcome::failed("invalid remote name \"-origin\"");
        QTest::newRow("unknown remote") << "upstream" << Outcome::skipped("the project repo has no \"upstream\" remote");
    }
    void remoteSetting()
    {
        QFETCH(QString, remote);
        QFETCH(Outcome, outcome);
        PublishSetup s;
        s.d.settings.remote = remote;
        commitFile(s.ws, "a.txt", "1");
        QCOMPARE(s.publish(), outcome);
        QVERIFY(s.projectCommands("push").isEmpty());
        QVERIFY(s.remoteBranch().isEmpty());
    }

    void rejectedPushes()
    {
        PublishSetup s;
        commitFile(s.ws, "a.txt", "1");
        // Someone else's commit is on the remote branch: never overwritten.
        git(s.bare, {"fetch", "--quiet", s.f.project(), "main:refs/heads/" + branch});
        // A commit made in the remote itself, so the workspace's branch doesn't contain it and
        // pushing over it would not be a fast-forward.
        const QString theirs = looseCommit(s.bare, s.remoteBranch());
        git(s.bare, {"update-ref", "refs/heads/" + branch, theirs});
        QCOMPARE(s.publish(), Outcome::failed("origin/" + branch + " has commits Plindor didn't make; not force-pushing"));
        QCOMPARE(s.remoteBranch(), theirs);
        // One push only: the rejection is final and isn't followed by a second try.
        QCOMPARE(s.projectCommands("push").size(), 1);
        // A plus sign before a refspec forces a push just as the option does, so the loop looks
        // for both.
        const QStringList push = s.projectCommands("push").first();
        for (const QString &argument : push)
            QVERIFY2(!argument.startsWith("+") && !argument.startsWith("--force"), qPrintable(argument));

        // Any other failure keeps the tail of git's complaint on one line.
        git(s.f.project(), {"config", "url." + s.f.root() + "/missing.git.pushInsteadOf", s.url});
        // Removes the rewrite that led pushes to the bare repository. Only the one to missing.git
        // is left, so the push now fails because there is no repository, not because it was
        // rejected.
        git(s.f.project(), {"config", "--unset", "url." + s.bare + ".pushInsteadOf"});
        const Outcome failed = s.publish();
        QCOMPARE(failed.kind, Outcome::Kind::failed);
        // Git's exact words differ between versions, so only the prefix, the missing path and the
        // joining of lines are checked.
        QVERIFY2(failed.text.startsWith("git push failed: ") && failed.text.contains("missing.git")
                     && failed.text.contains(" \u23CE ") && !failed.text.contains('\n'),
                 qPrintable(failed.text));
    }

    void gitHubPullRequest()
    {
        PublishSetup s;
        s.d.environment.insert("GH_TOKEN", token);
        // A line of progress comes before the link, so the link has to be picked out of the
        // output.
        s.installGh({{"create_output", "Creating pull request\nhttps://github.com/acme/widget/pull/5"}});
        // Commits already on the remote's base are not the task's.
        const QString onRemote = commitFile(s.ws, "a.txt", "1", "already upstream");
        git(s.f.project(), {"fetch", "--quiet", s.ws, branch + ":refs/remotes/origin/main"});
        commitFile(s.ws, "a.txt", "2", "second");
        const QString tip = commitFile(s.ws, "a.txt", "3", "third");

        QCOMPARE(s.publish(), Outcome::pullRequest("https://github.com/acme/widget/pull/5", true, branch));
        QCOMPARE(s.remoteBranch(), tip);
        QCOMPARE(s.projectCommands("push").size(), 1);
        const QStringList push = s.projectCommands("push").first();
        // The four arguments skipped here are two -c settings, there because a token is set. The
        // first one, checked below, empties git's list of credential helpers, so a stored login
        // can't step in for the token.
        QCOMPARE(push.mid(4), QStringList({"push", "--porcelain", "--no-verify", "origin", pushedRef}));
        QCOMPARE(push.mid(0, 2), QStringList({"-c", "credential.helper="}));

        const QList<FakeInvocation> gh = s.f.fake().invocations("gh");
        // One run lists the open pull requests and, as that finds none, a second one creates it.
        QCOMPARE(gh.size(), 2);
        QCOMPARE(gh[0].args, QStringList({"pr", "list", "--repo", "acme/widget", "--head", branch, "--state", "open",
                                          "--json", "url", "--limit", "1"}));
        QCOMPARE(gh[1].args.mid(0, 10), QStringList({"pr", "create", "--repo", "acme/widget", "--head", branch, "--base",
                                                     "main", "--title", "CRV-1: "}));
        // The ten arguments compared above, then the body file option with its path, then the
        // draft flag make thirteen.
        QCOMPARE(gh[1].args.size(), 13);
        QCOMPARE(gh[1].args.at(12), "--draft");
        QCOMPARE(gh[1].cwd, s.top);
        QCOMPARE(gh[1].env.value("GH_PROMPT_DISABLED"), "1");
        QCOMPARE(gh[1].env.value("GH_TOKEN"), token);
        // The record of gh's second run, the creation. The fake's own copy is read because the
        // scratch file is gone by now, as the ioIsEmpty() check below confirms.
        const QString record = s.f.fake().recordDirectory() + "/gh/2";
        QFile body(record + ".body");
        QVERIFY(body.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(body.readAll());
        QVERIFY2(text.startsWith("## Summary\n\nDid the work.\n\n## Commits\n\n- "), qPrintable(text));
        // The commits are listed newest first, third before second, and a rule closes the list.
        QVERIFY(text.contains(" third\n- ") && text.contains(" second\n\n---\n"));
        QVERIFY(!text.contains("already upstream"));
        QFile mode(record + ".mode");
        QVERIFY(mode.open(QIODevice::ReadOnly));
        // Only the owner may read or write the body file while gh uses it.
        QCOMPARE(mode.readAll().trimmed(), "600");
        QVERIFY(s.f.ioIsEmpty());
        // Command lines can be seen by other processes on the machine, so the token must not be in
        // any recorded argument; gh got it through its environment.
        QVERIFY(!s.allArguments().join('\n').contains(token));
        Q_UNUSED(onRemote);

        // The next hand-off finds the open pull request and leaves it as it is.
        s.installGh({{"list_output", "[{\"url\":\"https://github.com/acme/widget/pull/5\"}]"}});
        // Forgets the two runs above, so that the count below covers this hand-off alone.
        s.f.fake().clearInvocations("gh");
        commitFile(s.ws, "a.txt", "4");
        QCOMPARE(s.publish(), Outcome::pullRequest("https://github.com/acme/widget/pull/5", false, branch));
        // The single run is the listing: nothing is created and the body isn't written again.
        QCOMPARE(s.f.fake().invocations("gh").size(), 1);
    }

    void enterpriseHostFromGhHost()
    {
        PublishSetup s("https://git.corp.example/acme/widget.git");
        // The host in GH_HOST is treated as GitHub although its name doesn't say so. Case doesn't
        // matter: GIT.Corp.Example matches git.corp.example in the URL.
        s.d.environment.insert("GH_HOST", "GIT.Corp.Example");
        s.installGh({{"create_output", "https://git.corp.example/acme/widget/pull/1"}});
        commitFile(s.ws, "a.txt", "1");
        QCOMPARE(s.publish(), Outcome::pullRequest("https://git.corp.example/acme/widget/pull/1", true, branch));
        // Index 3 is the value after the repo option. It carries the host in front, which the
        // github.com cases do without.
        QCOMPARE(s.f.fake().invocations("gh").first().args.at(3), "git.corp.example/acme/widget");
    }

    void gitLabMergeRequest_data()
    {
        QTest::addColumn<std::optional<QString>>("known");
        QTest::addColumn<bool>("created");
        QTest::newRow("new link") << std::optional<QString>() << true;
        // The server answers both rows with the same link; only its being known beforehand turns
        // an opened merge request into an updated one.
        QTest::newRow("link of an earlier hand-off") << std::optional<QString>(mrLink) << false;
    }
    void gitLabMergeRequest()
    {
        QFETCH(std::optional<QString>, known);
        QFETCH(bool, created);
        PublishSetup s("https://gitlab.example.com/group/app.git");
        // The spaces stand for the indent a server gives its reply; the link in the outcome must
        // come without them.
        s.acceptPushOptions("  " + mrLink);
        s.installGlab();
        const QString tip = commitFile(s.ws, "a.txt", "1");

        const Outcome outcome = s.publish(QString("Did the work."), known);
        QCOMPARE(outcome, Outcome::pullRequest(mrLink, created, branch));
        QCOMPARE(outcome.summary().startsWith(created ? "opened PR" : "updated PR"), true);
        QCOMPARE(s.remoteBranch(), tip);
        const QStringList push = s.projectCommands("push").first();
        // Built with the delivery's own functions, so the test checks that the push carries this
        // body and these options, not how they are worded. The one commit appears with seven
        // digits of its hash.
        const QString body = s.d.pullRequestBody(DeliveryFixture::issue("CRV-1"), branch, QString("Did the work."),
                                                 {{revParse(s.f.project(), tip).left(7), "change"}}, 1);
        QCOMPARE(pushOptionsOf(push), s.d.mergeRequestPushOptions(DeliveryFixture::issue("CRV-1"), "main", body));

        const QList<FakeInvocation> glab = s.f.fake().invocations("glab");
        QCOMPARE(glab.size(), 1);
        // After the push the same body is also written through glab, to the merge request whose
        // number, 7, is read from the link.
        QCOMPARE(glab[0].args, QStringList({"mr", "update", "7", "--repo", "gitlab.example.com/group/app",
                                            "--description", body}));
        QVERIFY(s.f.logs->contains("info action=gitlab_mr_description outcome=completed via=glab"));
    }

    void gitLabWithoutMergeRequest()
    {
        // Options accepted, but the server names no merge request.
        PublishSetup s("https://gitlab.example.com/group/app.git");
        s.acceptPushOptions();
        commitFile(s.ws, "a.txt", "1");
        // The branch has arrived, so the missing link is only a note on a pushed outcome and not a
        // failure.
        QCOMPARE(s.publish(), Outcome::pushed(branch, QString("GitLab didn't return a merge request link")));

        // A server that refuses push options gets the branch in a second, plain push; the
        // provider setting makes any host a GitLab one.
        PublishSetup t("https://code.example.org/group/app.git");
        t.d.settings.provider = GitHost::gitlab;
        const QString tip = commitFile(t.ws, "a.txt", "1");
        QCOMPARE(t.publish(), Outcome::pushed(branch, QString("the server doesn't accept merge-request push options; "
                                                              "open the MR in GitLab")));
        QCOMPARE(t.remoteBranch(), tip);
        const QList<QStringList> pushes = t.projectCommands("push");
        QCOMPARE(pushes.size(), 2);
        // The first push carries four options and is refused as a whole. The second sends the same
        // refspec without them, and that is how the branch gets there.
        QCOMPARE(pushOptionsOf(pushes[0]).size(), 4);
        QCOMPARE(pushes[1], QStringList({"push", "--porcelain", "--no-verify", "origin", pushedRef}));
    }

    void otherHosts_data()
    {
        QTest::addColumn<GitSettings::PullRequest>("mode");
        QTest::addColumn<Outcome>("outcome");
        QTest::newRow("draft") << GitSettings::PullRequest::draft
                               << Outcome::pushed(branch, QString("remote isn't GitHub or GitLab; open the pull request there"));
        // With pull requests switched off there is nothing left for the user to do, so the outcome
        // has no note.
        QTest::newRow("off") << GitSettings::PullRequest::off << Outcome::pushed(branch);
    }
    void otherHosts()
    {
        QFETCH(GitSettings::PullRequest, mode);
        QFETCH(Outcome, outcome);
        PublishSetup s("https://code.example.org/acme/widget.git");
        s.d.settings.pullRequest = mode;
        s.d.environment.insert("GH_TOKEN", token);
        const QString tip = commitFile(s.ws, "a.txt", "1");
        QCOMPARE(s.publish(), outcome);
        QCOMPARE(s.remoteBranch(), tip);
        // GH_TOKEN is set, yet no -c setting comes before the push: the token isn't offered to a
        // host that isn't known as GitHub.
        QCOMPARE(s.projectCommands("push").first(), QStringList({"push", "--porcelain", "--no-verify", "origin", pushedRef}));
    }

    void gitLabDescriptionOverRest()
    {
        ScriptedHttpServer server;
        server.on("PUT", "/api/v4/projects/group%2Fapp/merge_requests/3", ScriptedResponse::json(QJsonObject()));
        const QString link = "https://127.0.0.1/group/app/-/merge_requests/3";
        PublishSetup s("https://127.0.0.1/group/app.git");
        s.d.settings.provider = GitHost::gitlab;
        s.d.environment.insert("GITLAB_TOKEN", token);
        s.d.gitLabApi = {"http", server.port()};
        s.acceptPushOptions(link);
        s.installGlab();
        commitFile(s.ws, "a.txt", "1");

        QCOMPARE(s.publish(), Outcome::pullRequest(link, true, branch));
        QCOMPARE(server.requestCount(), 1);
        QCOMPARE(server.lastRequest().header("PRIVATE-TOKEN"), token.toUtf8());
        QVERIFY(server.lastRequest().json().object().value("description").toString().startsWith("## Summary"));
        // The fake glab is installed but idle, since a token sends the description over REST.
        QVERIFY(s.f.fake().invocations("glab").isEmpty());
        QVERIFY(s.f.logs->contains("info action=gitlab_mr_description outcome=completed status=200"));
        // The token reached git only through its environment.
        const QStringList push = s.projectCommands("push").first();
        QCOMPARE(push.mid(0, 3), QStringList({"-c", "credential.helper=", "-c"}));
        QVERIFY(!s.allArguments().join('\n').contains(token));
    }
};

QTEST_GUILESS_MAIN(TestPublish)
#include "tst_publish.moc"
