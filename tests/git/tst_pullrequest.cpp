/*
 * Checks the step that opens a GitHub pull request, called directly so that no save or push takes
 * part. It lists the open pull requests with gh and creates one if the listing gives no link, then
 * reads the new link from gh's output. GhSetup installs a fake gh whose answers come from the
 * variables a test passes in. When the step can't be tried at all the outcome is a pushed branch
 * with advice for the user; when the creation goes wrong it is a failure.
 */
#include "DeliveryFixture.h"

#include "process/ChildEnvironment.h"
#include "process/LoginShellPath.h"
#include "support/LoginProfile.h"
#include "support/TestMain.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;
using Outcome = GitDelivery::PublishOutcome;

namespace {

using Variables = QMap<QString, QString>;

const QString remote = "git@github.com:acme/widget.git";
const QString branch = "roduvize/crv-1";
const QString created = "https://github.com/acme/widget/pull/9";

struct GhSetup
{
    DeliveryFixture f;
    GitDelivery d;

    explicit GhSetup(const Variables &gh)
    {
        f.fake().addShared("gh", {}, gh);
        d = f.delivery();
    }

    Outcome open(const Issue &issue = DeliveryFixture::issue("CRV-1"), const QString &url = remote)
    {
        return runTask(d.openGitHubPullRequest(issue, branch, "main", "the body", url, f.root(), {}));
    }
    QList<FakeInvocation> calls() const { return f.fakes->invocations("gh"); }
};

} // namespace

class TestPullRequest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void withoutPullRequest()
    {
        GhSetup s({});
        // Three path parts are not an owner and a repository. The plain http address below has the
        // right two, but its scheme isn't accepted.
        QCOMPARE(s.open(DeliveryFixture::issue(), "https://github.com/acme/tools/widget"),
                 Outcome::pushed(branch, QString("couldn't parse the GitHub repository from the remote URL")));
        QCOMPARE(s.open(DeliveryFixture::issue(), "http://github.com/acme/widget"),
                 Outcome::pushed(branch, QString("couldn't parse the GitHub repository from the remote URL")));
        // The URL is parsed before gh is run, so neither address leads to a call.
        QVERIFY(s.calls().isEmpty());

        s.d.environment.insert("PATH", s.f.root());
        QCOMPARE(s.open(), Outcome::pushed(branch, QString("install the GitHub CLI (gh) to open PRs")));
    }

    void listingThatFindsNothing_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("output");
        // The exit status is looked at first: this output names a pull request, but a failed
        // listing isn't believed.
        QTest::newRow("failed") << "1" << "[{\"url\":\"https://github.com/acme/widget/pull/1\"}]";
        QTest::newRow("not json") << "0" << "no pull requests";
        QTest::newRow("not an array") << "0" << "{\"url\":\"https://github.com/acme/widget/pull/1\"}";
        QTest::newRow("empty array") << "0" << "[]";
        QTest::newRow("no url") << "0" << "[{\"number\":1}]";
    }
    void listingThatFindsNothing()
    {
        QFETCH(QString, status);
        QFETCH(QString, output);
        GhSetup s({{"list_status", status}, {"list_output", output}, {"create_output", created}});
        // No usable listing is treated like an empty one and doesn't end the step; it goes on to
        // create.
        QCOMPARE(s.open(), Outcome::pullRequest(created, true, branch));
        QCOMPARE(s.calls().size(), 2);
    }

    void creation_data()
    {
        QTest::addColumn<Variables>("gh");
        QTest::addColumn<Outcome>("outcome");
        // Two lines hold an https link. The later one wins, with the spaces round it removed, and
        // the lines of plain words are passed over.
        QTest::newRow("last url line") << Variables{{"create_output", "https://x/1\nWarning\n  " + created + "  \nbye"}}
                                       << Outcome::pullRequest(created, true, branch);
        // An http address isn't taken for the link. Without one the creation counts as failed even
        // though gh reported success, and its output becomes the reason.
        QTest::newRow("no url line") << Variables{{"create_output", "http://x/1\ndone"}}
                                     << Outcome::failed("gh pr create failed: http://x/1 \u23CE done");
        // A failed status outweighs the link that was printed, and the error text is preferred
        // over the output.
        QTest::newRow("failed") << Variables{{"create_output", created}, {"create_status", "1"},
                                                          {"create_error", "GraphQL: no\ncommits between"}}
                                << Outcome::failed("gh pr create failed: GraphQL: no \u23CE commits between");
        QTest::newRow("timed out") << Variables{{"create_output", created}, {"create_sleep", "30"}}
                                   << Outcome::failed("gh pr create failed: timed out");
    }
    void creation()
    {
        QFETCH(Variables, gh);
        QFETCH(Outcome, outcome);
        GhSetup s(gh);
        if (gh.contains("create_sleep"))
            s.d.timeouts.openPullRequest = 500;
        QCOMPARE(s.open(), outcome);
        // The scratch folder is removed on every way out, the failure and the timeout included.
        QVERIFY(s.f.ioIsEmpty());
    }

    void createArguments_data()
    {
        QTest::addColumn<GitSettings::PullRequest>("mode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expectedTitle");
        QTest::newRow("draft") << GitSettings::PullRequest::draft << "Fix it" << "CRV-1: Fix it";
        QTest::newRow("ready, line feeds") << GitSettings::PullRequest::ready << "Fix\nit" << "CRV-1: Fix \u23CE it";
        // The secret is set in the redactor below; titles leave the machine, so it has to be
        // masked there too.
        QTest::newRow("secret") << GitSettings::PullRequest::ready << "leak hunter2-secret" << "CRV-1: leak [redacted]";
        // The title is cut to 200 characters: 7 for the identifier, colon and space, and 193 of
        // the 300 z's.
        QTest::newRow("long") << GitSettings::PullRequest::ready << QString(300, 'z') << "CRV-1: " + QString(193, 'z');
    }
    void createArguments()
    {
        QFETCH(GitSettings::PullRequest, mode);
        QFETCH(QString, title);
        QFETCH(QString, expectedTitle);
        GhSetup s({{"create_output", created}});
        s.d.settings.pullRequest = mode;
        s.d.redactor.values = {"hunter2-secret"};
        Issue issue = DeliveryFixture::issue("CRV-1");
        issue.title = title;
        QCOMPARE(s.open(issue, "https://github.com/acme/widget"), Outcome::pullRequest(created, true, branch));
        // Call 0 is the listing, call 1 the creation.
        const QStringList args = s.calls().at(1).args;
        QCOMPARE(args.mid(0, 11), QStringList({"pr", "create", "--repo", "acme/widget", "--head", branch, "--base", "main",
                                               "--title", expectedTitle, "--body-file"}));
        QVERIFY(args.at(11).endsWith("/body.md"));
        // The draft flag comes last, so a ready pull request has one argument fewer.
        QCOMPARE(args.size(), mode == GitSettings::PullRequest::draft ? 13 : 12);
        QFile body(s.f.fakes->recordDirectory() + "/gh/2.body");
        QVERIFY(body.open(QIODevice::ReadOnly));
        QCOMPARE(body.readAll(), "the body");
    }

    // A gh that only the user's profile puts on PATH, with the application started without it:
    // the environment deliveries get (the child environment's) finds it once the login shell's
    // folders are read, where without them the pull request is left to the user.
    void ghThatOnlyTheProfilePutsOnPath()
    {
        GhSetup s({{"create_output", created}});
        // Takes the fake's folder off PATH. The environment is built anew below, because the one
        // the delivery already holds was made before this.
        s.f.fakes->leavePath();
        // A real gh would be found instead of the fake, which would spoil the first expectation
        // and run the real command.
        if (findExecutable("gh", childEnvironment(LoginEnvironment::knownNow())))
            QSKIP("a gh installed on this machine comes first");
        s.d.environment = childEnvironment(LoginEnvironment::knownNow());
        QCOMPARE(s.open(), Outcome::pushed(branch, QString("install the GitHub CLI (gh) to open PRs")));

        // The profile appends to PATH, so folders already on it keep their precedence.
        const LoginProfile profile(s.f.environment.home(),
                                   "PATH=\"$PATH:" + s.f.fakes->binDirectory().toUtf8() + "\"\nexport PATH\n");
        profile.settle(); // as a run does before it builds its environment
        // Asked again after the profile was read; the environment built earlier doesn't have the
        // added folder.
        s.d.environment = childEnvironment(LoginEnvironment::knownNow());
        QCOMPARE(s.open(), Outcome::pullRequest(created, true, branch));
        QCOMPARE(s.calls().size(), 2);
    }

    void noScratchDirectory()
    {
        GhSetup s({{"create_output", created}});
        // A plain file at this path keeps a folder from being made there.
        writeFile(s.f.ioRoot(), "a file where the folder belongs");
        QCOMPARE(s.open(), Outcome::failed("could not create a scratch directory"));
        // The listing needs no scratch folder and has run by then; the creation, which needs one
        // for the body file, was never started.
        QCOMPARE(s.calls().size(), 1);
    }
};

PLINDOR_TEST_MAIN(TestPullRequest)
#include "tst_pullrequest.moc"
