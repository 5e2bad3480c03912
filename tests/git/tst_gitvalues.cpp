/*
 * Checks the small values that git deliveries are built from: name rules, branch choice, time
 * stamps, error and outcome texts, failure details and instance ids. Most tests are tables: a slot
 * ending in _data fills named rows, and Qt Test runs the slot without that ending once per row,
 * where QFETCH reads the columns by name. The inputs are literals written next to the expected
 * result. Two tests depend on the process environment or the data directory, and each makes a
 * TestEnvironment before asking for the value it checks.
 */
#include "git/DataDirectory.h"
#include "git/GitDelivery.h"
#include "git/GitNames.h"
#include "platform/Clock.h"
#include "support/TestEnvironment.h"

#include <QTest>

#include <ctime>

using namespace corvane;
using Outcome = GitDelivery::SaveOutcome;
using Publish = GitDelivery::PublishOutcome;

class TestGitValues : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void remoteNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("origin") << "origin" << true;
        QTest::newRow("underscore dot digit") << "up_stream.2" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("leading hyphen") << "-origin" << false;
        QTest::newRow("slash") << "a/b" << false;
        // A pattern that ends in a dollar sign also matches just before a final line feed, so this
        // row fails if the check doesn't cover the whole string.
        QTest::newRow("line break") << "origin\n" << false;
        QTest::newRow("non-ascii") << "orígin" << false;
        // The two length rows fix the limit from both sides: 100 characters pass, 101 don't.
        QTest::newRow("100 characters") << QString(100, 'r') << true;
        QTest::newRow("101 characters") << QString(101, 'r') << false;
    }
    void remoteNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(isSafeRemoteName(name), safe);
    }

    void taskBranchNames()
    {
        Issue issue;
        // White space round the issue's own branch name is dropped, while its case and its slash
        // are kept.
        issue.branchName = QStringLiteral("  feature/x \n");
        QCOMPARE(taskBranchName(&issue, "CRV-12"), "feature/x");
        // A name of nothing but white space counts as no name, just as the unset one below does.
        // Both fall back to the prefix and the identifier in lower case, so CRV-12 ends in crv-12.
        issue.branchName = QStringLiteral(" \t");
        QCOMPARE(taskBranchName(&issue, "CRV-12"), "roduvize/crv-12");
        issue.branchName.reset();
        QCOMPARE(taskBranchName(&issue, "CRV-12"), "roduvize/crv-12");
        // The issue pointer may be null; the identifier alone is then enough to build the name.
        QCOMPARE(taskBranchName(nullptr, "Ab-3"), "roduvize/ab-3");
        QVERIFY(isSafeRefName(taskBranchName(nullptr, "Ab-3")));
    }

    void protectedBranches_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("base"); // empty: no base
        QTest::addColumn<bool>("isProtected");
        QTest::newRow("Main") << "Main" << "" << true;
        QTest::newRow("RELEASE") << "RELEASE" << "" << true;
        // The slash belongs to the protected prefix: Release/2.1 is caught whatever its case, but
        // releases/2.1 and mainline only begin like a protected name and stay free.
        QTest::newRow("release version") << "Release/2.1" << "" << true;
        QTest::newRow("hotfix") << "hotfix/login" << "" << true;
        QTest::newRow("releases/") << "releases/2.1" << "" << false;
        QTest::newRow("prefix of a protected name") << "mainline" << "" << false;
        QTest::newRow("base in other case") << "Feature/Base" << "feature/base" << true;
        QTest::newRow("other than base") << "feature/x" << "feature/base" << false;
    }
    void protectedBranches()
    {
        QFETCH(QString, name);
        QFETCH(QString, base);
        QFETCH(bool, isProtected);
        // An empty column becomes nullopt here, so the function gets either a real base or none,
        // not an empty one.
        QCOMPARE(isProtectedBranch(name, base.isEmpty() ? std::nullopt : std::optional(base)), isProtected);
    }

    void checkTaskBranchTestsSafetyFirst()
    {
        QCOMPARE(checkTaskBranch("main", std::nullopt).error(), GitDeliveryError::protectedBranch("main"));
        // This name breaks two rules: it starts with the protected release/ and it holds two dots,
        // which git forbids in a ref. Getting the unsafe error shows which check comes first.
        QCOMPARE(checkTaskBranch("release/1..2", std::nullopt).error(), GitDeliveryError::unsafeBranch("release/1..2"));
        // The base protects the branch although the case differs, and the error quotes the name
        // that was asked for, not the base's spelling.
        QCOMPARE(checkTaskBranch("feature/x", QStringLiteral("Feature/X")).error(),
                 GitDeliveryError::protectedBranch("feature/x"));
        QCOMPARE(checkTaskBranch("feature/x", QStringLiteral("main")).value(), "feature/x");
    }

    void saveStampIsUtcWhateverTheLocalZone()
    {
        test::TestEnvironment environment;
        // Auckland is 13 hours ahead of UTC in January, so a stamp made from local time would read
        // 20260201-123005. The C library keeps the zone it has read, hence the tzset call after
        // the change.
        environment.setVariable("TZ", QStringLiteral("Pacific/Auckland"));
        ::tzset();
        ManualClock clock(QDateTime(QDate(2026, 1, 31), QTime(23, 30, 5), Qt::UTC));
        QCOMPARE(saveStamp(clock), "20260131-233005");
        // Drops the Auckland zone for the tests that follow; without the second tzset the C
        // library could go on using it.
        environment.setVariable("TZ", std::nullopt);
        ::tzset();
    }

    void errorDescriptions_data()
    {
        QTest::addColumn<GitDeliveryError>("error");
        QTest::addColumn<QString>("description");
        QTest::newRow("unsafe workspace") << GitDeliveryError::unsafeWorkspace(".git/refs is not a plain directory")
                                          << "workspace git directory failed safety checks: .git/refs is not a plain directory";
        QTest::newRow("unsafe branch") << GitDeliveryError::unsafeBranch("a b") << "refusing unsafe branch name \"a b\"";
        QTest::newRow("protected") << GitDeliveryError::protectedBranch("main")
                                   << "refusing to use protected branch \"main\" as a task branch";
        QTest::newRow("not a repository") << GitDeliveryError::notARepository("/p") << "/p is not a git repository";
        // The %1 has to come through untouched: command output is data and must not be treated as
        // a template for QString::arg.
        QTest::newRow("command") << GitDeliveryError::command("git clone failed: x %1") << "git clone failed: x %1";
        QTest::newRow("empty command") << GitDeliveryError::command("") << "";
    }
    void errorDescriptions()
    {
        QFETCH(GitDeliveryError, error);
        QFETCH(QString, description);
        QCOMPARE(error.description(), description);
    }

    void summaries_data()
    {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("expected");
        // Forty digits, of which a summary shows the first eight. A shorter value such as abc is
        // shown whole.
        const QString sha = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
        QTest::newRow("saved") << Outcome::saved("feature/x", sha, true).summary() << "saved feature/x @ 01234567";
        QTest::newRow("already saved") << Outcome::saved("feature/x", sha, false).summary()
                                       << "feature/x already saved @ 01234567";
        QTest::newRow("short sha whole") << Outcome::saved("b", "abc", true).summary() << "saved b @ abc";
        QTest::newRow("nothing") << Outcome::nothingToSave(Outcome::Reason::nothingBeyondBase, "no commits beyond main").summary()
                                 << "nothing to save (no commits beyond main)";
        QTest::newRow("diverged") << Outcome::diverged("b", "refs/corvane/saved/b/20260101-000000").summary()
                                  << "b diverged from the saved copy; kept as refs/corvane/saved/b/20260101-000000";
        QTest::newRow("failed") << Outcome::failed("boom").summary() << "save failed: boom";
        QTest::newRow("pr opened") << Publish::pullRequest("https://h/1", true, "b").summary() << "opened PR for b: https://h/1";
        QTest::newRow("pr updated") << Publish::pullRequest("https://h/1", false, "b").summary() << "updated PR for b: https://h/1";
        // A missing note and an empty one differ: without a note the text stops after the branch,
        // while an empty note still gets its brackets.
        QTest::newRow("pushed") << Publish::pushed("b").summary() << "pushed b";
        QTest::newRow("pushed empty note") << Publish::pushed("b", QString()).summary() << "pushed b ()";
        QTest::newRow("pushed note") << Publish::pushed("b", QStringLiteral("no token")).summary() << "pushed b (no token)";
        QTest::newRow("saved only") << Publish::savedOnly("b").summary() << "saved b in the project repo (push disabled)";
        QTest::newRow("skipped") << Publish::skipped("why").summary() << "not published: why";
        QTest::newRow("publish failed") << Publish::failed("x").summary() << "publish failed: x";
    }
    void summaries()
    {
        QFETCH(QString, summary);
        QFETCH(QString, expected);
        QCOMPARE(summary, expected);
    }

    void outcomesCompareByCaseAndPayload()
    {
        QVERIFY(Outcome::saved("b", "a", true) != Outcome::saved("b", "a", false));
        // Both carry the text x, so only the kind of outcome, and here its type of result, can
        // tell them apart.
        QVERIFY(Outcome::nothingToSave(Outcome::Reason::nothingNew, "x") != Outcome::failed("x"));
        QVERIFY(Publish::pushed("b") != Publish::pushed("b", QString()));
        QCOMPARE(Outcome::diverged("b", "r"), Outcome::diverged("b", "r"));
    }

    void failureDetails()
    {
        // Error text is preferred over output. It is trimmed at both ends, but the line break
        // inside it stays.
        QCOMPARE(failureDetail(ShellResult{1, " out \n", "  err\nline2 \n", false}), "err\nline2");
        // Error text that is blank after trimming doesn't count, so the output is used instead.
        QCOMPARE(failureDetail(ShellResult{1, " out \n", " \n", false}), "out");
        QCOMPARE(failureDetail(ShellResult{0, {}, {}, true}), "");
        // Of these 700 characters the last 600 are kept, which drops exactly the 100 a's at the
        // front.
        const QString long_ = QString(100, 'a') + QString(600, 'b');
        QCOMPARE(failureDetail(ShellResult{1, {}, long_, false}), QString(600, 'b'));
        // Each line feed turns into a return sign with a space on both sides, the final one too,
        // which is why the result ends in a space.
        QCOMPARE(oneLine("a\nb\n"), QStringLiteral("a \u23CE b \u23CE "));
    }

    void instanceIds()
    {
        QCOMPARE(fnv1a64Hex("a"), "af63dc4c8601ec8c");
        QCOMPARE(fnv1a64Hex(""), "cbf29ce484222325");
        QCOMPARE(fnv1a64Hex("k0"), "8be0e07b562230e"); // below 2^60: no leading zero
        QCOMPARE(instanceID("/Users/dev/Library/Application Support/Corvane"), "93ec749956185ed7");
        // The path is cleaned before it is hashed: the single dot, the x/.. pair and the last
        // slash vanish, so this spelling shares its id with the one above.
        QCOMPARE(instanceID("/Users/dev/Library/./Application Support/x/../Corvane/"), "93ec749956185ed7");

        // Must exist before dataDirectory() is called, which then answers with this environment's
        // folder.
        test::TestEnvironment environment;
        QCOMPARE(dataDirectory(), environment.dataDirectory());
        QVERIFY(QFileInfo(environment.dataDirectory()).isDir());
        QCOMPARE(instanceID(), instanceID(environment.dataDirectory()));
    }
};

QTEST_GUILESS_MAIN(TestGitValues)
#include "tst_gitvalues.moc"
