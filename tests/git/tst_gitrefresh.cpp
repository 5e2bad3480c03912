/*
 * Checks refreshBase, which brings a workspace's origin/<base> ref up to the project's own base
 * branch without touching the task branch or the working tree. On the host the project packs the
 * missing objects for the workspace; in docker mode it writes a bundle that a container fetches.
 * The cases read the outcome from the log records and refs, since the task's result is not looked
 * at: a move logs completed, a failure logs a warning, and a refresh with nothing to do stays
 * silent. The workspace must be populated first and the project changed afterwards, or there is
 * nothing to bring over.
 */
#include "DeliveryFixture.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString completed = "info action=git_refresh outcome=completed issue_identifier=CRV-1 base=main";

} // namespace

class TestGitRefresh : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void baseThatMovedIsFetched_data()
    {
        // missingTrackingRefIsCreated_data calls this function for its rows, so a change to the
        // column or the rows affects that test too.
        QTest::addColumn<bool>("dockerized");
        QTest::newRow("host") << false;
        QTest::newRow("docker") << true;
    }
    void baseThatMovedIsFetched()
    {
        QFETCH(bool, dockerized);
        DeliveryFixture f;
        const QString first = initRepository(f.project());
        f.fake();
        GitDelivery d = f.delivery();
        d.dockerized = dockerized;
        const QString ws = f.populated(d);
        const QString task = commitFile(ws, "agent.txt", "work"); // the agent's own commit
        writeFile(ws + "/dirty.txt", "uncommitted");
        const QString moved = commitFile(f.project(), "b.txt", "b");
        git(f.project(), {"tag", "v2"});
        // Installed after the workspace was populated, and the docker record is cleared, so that
        // the commands checked below come from the refresh alone.
        installGitWrapper(f.fake());
        f.fake().clearInvocations("docker");

        runTask(d.refreshBase(ws, DeliveryFixture::issue()));
        QCOMPARE(*f.logs, QStringList({completed}));
        QCOMPARE(revParse(ws, "refs/remotes/origin/main"), moved);
        QCOMPARE(revParse(ws, "HEAD"), task); // task branch, index and tree as they were
        QVERIFY(QFile::exists(ws + "/dirty.txt"));
        // The tag points at the very commit that is brought over, which git would normally fetch
        // along with it. It must not appear in the workspace.
        QCOMPARE(revParse(ws, "refs/tags/v2"), QString());
        QVERIFY(!QFile::exists(ws + "/.git/FETCH_HEAD"));

        const QString top = QFileInfo(f.project()).canonicalFilePath();
        if (dockerized) {
            // Only what the workspace lacks travels, and the workspace is mounted writable.
            const QStringList bundle = gitCommandsIn(f.fake(), top).last();
            // Index 2 is the path of the bundle file and is left out of the comparison. The ^
            // entry excludes what the workspace already has: it stands at the first commit, so
            // only the commit that added b.txt is packed.
            QCOMPARE(bundle.mid(0, 2), QStringList({"bundle", "create"}));
            QCOMPARE(bundle.mid(3), QStringList({"refs/heads/main", "^" + first}));
            const QStringList docker = f.fake().invocations("docker").value(0).args;
            QVERIFY(docker.contains(ws + ":/workspace"));
            // The plus sign lets the tracking ref move even when the new commit does not descend
            // from the old one.
            QCOMPARE(docker.mid(docker.size() - 6),
                     QStringList({"fetch", "--quiet", "--no-tags", "--no-write-fetch-head", "/io/refresh.bundle",
                                  "+refs/heads/main:refs/remotes/origin/main"}));
            QVERIFY(f.ioIsEmpty());
        } else {
            // No git in the workspace: the project packs what it lacks.
            QVERIFY(gitCommandsIn(f.fake(), ws).isEmpty());
            const QStringList packing = gitCommandsIn(f.fake(), top).last();
            QCOMPARE(packing.mid(0, 3), QStringList({"pack-objects", "--revs", "--quiet"}));
            // Moving the ref is not enough: fsck confirms that everything reachable from it has
            // arrived, which a pack with too little in it would fail.
            QCOMPARE(gitRun(ws, {"fsck", "--no-progress", "--connectivity-only"}).exitCode, 0);
            QVERIFY(f.ioIsEmpty());
        }

        // Up to date now: no command in the workspace, nothing logged.
        f.logs->clear();
        f.fake().clearInvocations("git");
        f.fake().clearInvocations("docker");
        runTask(d.refreshBase(ws, DeliveryFixture::issue()));
        QVERIFY(f.logs->isEmpty());
        QVERIFY(gitCommandsIn(f.fake(), ws).isEmpty());
        QVERIFY(f.fake().invocations("docker").isEmpty());
    }

    void missingTrackingRefIsCreated_data()
    {
        baseThatMovedIsFetched_data();
    }
    void missingTrackingRefIsCreated()
    {
        QFETCH(bool, dockerized);
        DeliveryFixture f;
        initRepository(f.project());
        f.fake();
        GitDelivery d = f.delivery();
        d.dockerized = dockerized;
        const QString ws = f.populated(d);
        // The base itself has not moved and its objects are already in the workspace; only the ref
        // is gone. The refresh still has to notice this and log it as completed.
        git(ws, {"update-ref", "-d", "refs/remotes/origin/main"});
        runTask(d.refreshBase(ws, DeliveryFixture::issue()));
        QCOMPARE(*f.logs, QStringList({completed}));
        QCOMPARE(revParse(ws, "refs/remotes/origin/main"), revParse(f.project(), "main"));
    }

    void rewoundBase_data()
    {
        QTest::addColumn<bool>("dockerized");
        QTest::addColumn<bool>("followed");
        // The project goes from the second commit back to the first, which the workspace already
        // contains. On the host the ref is simply set back. In docker mode main without the second
        // commit's history leaves no commit to bundle, so the ref stays at the second one and
        // nothing is logged.
        QTest::newRow("host follows") << false << true;
        QTest::newRow("docker keeps its ref") << true << false;
    }
    void rewoundBase()
    {
        QFETCH(bool, dockerized);
        QFETCH(bool, followed);
        DeliveryFixture f;
        const QString first = initRepository(f.project());
        const QString second = commitFile(f.project(), "b.txt", "b");
        f.fake();
        GitDelivery d = f.delivery();
        d.dockerized = dockerized;
        const QString ws = f.populated(d);
        git(f.project(), {"reset", "--quiet", "--hard", first});

        runTask(d.refreshBase(ws, DeliveryFixture::issue()));
        QCOMPARE(revParse(ws, "refs/remotes/origin/main"), followed ? first : second);
        QCOMPARE(*f.logs, followed ? QStringList({completed}) : QStringList());
        QVERIFY(f.ioIsEmpty());
    }

    void rewrittenBaseBundlesTheWholeHistory()
    {
        DeliveryFixture f;
        initRepository(f.project());
        f.fake();
        GitDelivery d = f.delivery();
        d.dockerized = true;
        const QString ws = f.populated(d);
        installGitWrapper(f.fake());
        // The workspace's idea of the base is a commit the project never had.
        const QString stranger = commitFile(ws, "x.txt", "x");
        git(ws, {"update-ref", "refs/remotes/origin/main", stranger});
        runTask(d.refreshBase(ws, DeliveryFixture::issue()));
        QCOMPARE(*f.logs, QStringList({completed}));
        QCOMPARE(revParse(ws, "refs/remotes/origin/main"), revParse(f.project(), "main"));
        const QStringList bundle = gitCommandsIn(f.fake(), QFileInfo(f.project()).canonicalFilePath()).last();
        QCOMPARE(bundle.mid(3), QStringList({"refs/heads/main"}));
    }

    void linksInTheWorkspaceAreNotFollowed_data()
    {
        QTest::addColumn<QString>("link");
        // The rows cover the places a refresh writes to: the folder for the new pack and the
        // folders leading to the tracking ref.
        QTest::newRow("pack folder") << "objects/pack";
        QTest::newRow("tracking ref folder") << "refs/remotes/origin";
        QTest::newRow("refs") << "refs/remotes";
    }
    void linksInTheWorkspaceAreNotFollowed()
    {
        QFETCH(QString, link);
        DeliveryFixture f;
        initRepository(f.project());
        f.fake();
        GitDelivery d = f.delivery();
        const QString ws = f.populated(d);
        commitFile(f.project(), "b.txt", "b");
        const QString outside = f.root() + "/outside";
        QDir().mkpath(outside);
        const QString planted = ws + "/.git/" + link;
        // The real folder has to go first, because a link cannot be created over an existing
        // entry. QFile::link takes the target first and the name of the link second.
        QVERIFY(QDir(planted).removeRecursively());
        QVERIFY(QFile::link(outside, planted));

        runTask(d.refreshBase(ws, DeliveryFixture::issue()));
        QCOMPARE(f.logs->size(), 1);
        // The reason is left open because it differs with the link. What counts is one warning and
        // an outside folder that stays empty.
        QVERIFY2(f.logs->first().startsWith("warning action=git_refresh outcome=failed issue_identifier=CRV-1 base=main reason="),
                 qPrintable(f.logs->first()));
        QVERIFY(QDir(outside).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        QVERIFY(f.ioIsEmpty());
    }

    void stopsSilently_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("workspace without .git") << "no .git";
        QTest::newRow("project not a repository") << "no project";
        QTest::newRow("unsafe base name") << "unsafe base";
        QTest::newRow("base missing in the project") << "missing base";
        QTest::newRow("remote sandbox placement") << "cloudflare";
    }
    void stopsSilently()
    {
        QFETCH(QString, situation);
        DeliveryFixture f;
        initRepository(f.project());
        commitFile(f.project(), "b.txt", "b");
        f.fake();
        GitDelivery d = f.delivery();
        QString ws = f.workspace();
        QDir().mkpath(ws);
        if (situation != "no .git") {
            git(f.project(), {"branch", "side"});
            ws = f.populated(d);
            // Puts the tracking ref one commit behind, so a refresh that did not stop would move
            // it and be noticed. HEAD~1 exists only because of the second commit made above.
            git(ws, {"update-ref", "refs/remotes/origin/main", "HEAD~1"});
        }
        if (situation == "no project")
            d.projectDirectory = f.root();
        else if (situation == "unsafe base")
            d.settings.base = "side/../main";
        else if (situation == "missing base")
            d.settings.base = "develop";
        else if (situation == "cloudflare")
            d.cloudflare = std::make_shared<NoSandbox>();
        const QString before = revParse(ws, "refs/remotes/origin/main");
        installGitWrapper(f.fake());

        runTask(d.refreshBase(ws, DeliveryFixture::issue()));
        QVERIFY(f.logs->isEmpty());
        // Only the workspace has to stay free of git commands; lookups in the project are allowed,
        // as a missing base can be found out only there.
        QVERIFY(gitCommandsIn(f.fake(), ws).isEmpty());
        QCOMPARE(revParse(ws, "refs/remotes/origin/main"), before);
    }

    void failedFetches_data()
    {
        QTest::addColumn<bool>("dockerized");
        QTest::addColumn<QList<GitRule>>("rules");
        QTest::addColumn<bool>("withDocker");
        QTest::addColumn<QString>("record");
        QTest::newRow("host: git vanished")
            << false << QList<GitRule>{{"refs/heads/main^{commit}", GitRule::Action::VanishAfter, ""}} << true
            << "warning action=git_refresh outcome=failed issue_identifier=CRV-1 base=main reason=git is not installed";
        // A log record has to stay on one line, so each line break in git's output becomes a
        // visible return sign with a space on both sides.
        QTest::newRow("host: several lines")
            << false << QList<GitRule>{{"pack-objects", GitRule::Action::Fail, "error: one\nfatal: two"}} << true
            << "warning action=git_refresh outcome=failed issue_identifier=CRV-1 base=main reason=error: one \u23CE fatal: two";
        QTest::newRow("host: time-out")
            << false << QList<GitRule>{{"pack-objects", GitRule::Action::Hang, ""}} << true
            << "warning action=git_refresh outcome=failed issue_identifier=CRV-1 base=main reason=";
        // Failures while the bundle is being made are logged without the base field, unlike the
        // host failures and the missing docker CLI. The records are compared whole, so the
        // difference matters.
        QTest::newRow("docker: bundle fails")
            << true << QList<GitRule>{{"bundle create", GitRule::Action::Fail, "fatal: disk\nfull"}} << true
            << "warning action=git_refresh outcome=failed issue_identifier=CRV-1 reason=fatal: disk \u23CE full";
        QTest::newRow("docker: git vanished for the bundle")
            << true << QList<GitRule>{{"refs/heads/main^{commit}", GitRule::Action::VanishAfter, ""}} << true
            << "warning action=git_refresh outcome=failed issue_identifier=CRV-1 reason=git is not installed";
        QTest::newRow("docker: no docker")
            << true << QList<GitRule>{} << false
            << "warning action=git_refresh outcome=failed issue_identifier=CRV-1 base=main reason=docker CLI not found";
    }
    void failedFetches()
    {
        QFETCH(bool, dockerized);
        QFETCH(QList<GitRule>, rules);
        QFETCH(bool, withDocker);
        QFETCH(QString, record);
        DeliveryFixture f;
        initRepository(f.project());
        f.fake();
        // Populates the workspace with a working git and in host mode for all rows. The delivery
        // under test is created later, once the failing wrapper is in place.
        GitDelivery setup = f.delivery();
        const QString ws = f.populated(setup);
        commitFile(f.project(), "b.txt", "b");
        const QString before = revParse(ws, "refs/remotes/origin/main");

        installGitWrapper(f.fake(), rules);
        if (!withDocker)
            QFile::remove(f.fake().pathOf("docker"));
        GitDelivery d = f.delivery();
        d.environment.insert("PATH", f.pathWithoutGit());
        d.dockerized = dockerized;
        // With no base set, main may be looked up once more to choose the default, and a git that
        // vanishes after the first match would then be gone too early.
        d.settings.base = "main"; // so that the only lookup of main is the project commit's
        // value(0) is used because the row without docker has an empty rule list, on which first()
        // must not be called.
        if (rules.value(0).action == GitRule::Action::Hang)
            d.timeouts.transfer = 1000;
        runTask(d.refreshBase(ws, DeliveryFixture::issue()));
        QCOMPARE(*f.logs, QStringList({record}));
        // After any failure the tracking ref is where it was and no bundle or pack is left in the
        // exchange folder, so a later refresh starts from the same state.
        QCOMPARE(revParse(ws, "refs/remotes/origin/main"), before);
        QVERIFY(f.ioIsEmpty());
    }
};

QTEST_GUILESS_MAIN(TestGitRefresh)
#include "tst_gitrefresh.moc"
