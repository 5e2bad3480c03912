/*
 * Tests how the git block is read, when the workspace is managed for the user, and which strings
 * pass as ref names, revisions and full commit IDs. GitSettings::parse takes the block, a flag for
 * whether it was declared, and the after_create hook, and the two parse tables vary these inputs
 * separately. The hook matters because it is compared with the stock clone script when
 * manage_workspace isn't readable from the block. The remaining slots call the smaller helpers
 * directly.
 */
#include "ConfigFixtures.h"
#include "support/TestMain.h"
#include "workflow/GitSettings.h"
#include "workflow/RefNames.h"

#include <QTest>

using namespace corvane;
using corvane::test::json;
using PR = GitSettings::PullRequest;

class TestGitSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("block"); // empty: no git key
        QTest::addColumn<bool>("push");
        QTest::addColumn<PR>("pullRequest");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("base"); // null: absent
        QTest::addColumn<std::optional<GitHost>>("provider");
        QTest::addColumn<bool>("save");

        QTest::newRow("no block: save, no push, no pull request")
            << QString() << false << PR::off << "origin" << QString() << std::optional<GitHost>() << true;
        // The text "null" is a JSON null that is present, unlike the null QString above, so the
        // defaults of a declared block apply.
        QTest::newRow("null block is declared: push and draft")
            << "null" << true << PR::draft << "origin" << QString() << std::optional<GitHost>() << true;
        QTest::newRow("off with push false: no push")
            << R"({"pull_request": "off", "push": false})" << false << PR::off << "origin" << QString()
            << std::optional<GitHost>() << true;
        // A pull request needs its branch on the remote, so push stays on in spite of "no". In the
        // row above, with pull requests off, push false is obeyed.
        QTest::newRow("ready with push false still pushes")
            << R"({"pull_request": "Ready", "push": "no"})" << true << PR::ready << "origin" << QString()
            << std::optional<GitHost>() << true;
        QTest::newRow("integer 2 is draft") << R"({"pull_request": 2})" << true << PR::draft << "origin" << QString()
                                            << std::optional<GitHost>() << true;
        // 0 turns pull requests off but says nothing about push, which keeps the declared block's
        // default of on.
        QTest::newRow("integer 0 is off, push defaults on")
            << R"({"pull_request": 0})" << true << PR::off << "origin" << QString() << std::optional<GitHost>() << true;
        QTest::newRow("boolean word false is off") << R"({"pull_request": "NO"})" << true << PR::off << "origin"
                                                   << QString() << std::optional<GitHost>() << true;
        // Anything that can't be read as a mode ends as draft, not off. An empty remote falls back
        // to origin, and a base of only spaces counts as absent.
        QTest::newRow("array, double and unknown words are draft")
            << R"({"pull_request": [1], "remote": "", "base": "  "})" << true << PR::draft << "origin" << QString()
            << std::optional<GitHost>() << true;
        // Trimming differs by field: " upstream " and " dev " lose their spaces, while the next
        // row shows " github" matching no provider because of its leading space.
        QTest::newRow("provider lowercased, not trimmed; base and remote trimmed")
            << R"({"provider": "GitLab", "remote": " upstream ", "base": " dev ", "save": "off"})" << true << PR::draft
            << "upstream" << "dev" << std::optional<GitHost>(GitHost::gitlab) << false;
        QTest::newRow("provider with a leading space is none of them")
            << R"({"provider": " github", "pull_request": 1.5})" << true << PR::draft << "origin" << QString()
            << std::optional<GitHost>() << true;
    }

    void parse()
    {
        QFETCH(QString, block);
        // Held in a local variable because parse() gets a pointer to the value inside it.
        const std::optional<JSONValue> value =
            block.isNull() ? std::nullopt : std::optional(json(block.toUtf8().constData()));
        const GitSettings git = GitSettings::parse(value ? &*value : nullptr, value.has_value(), std::nullopt);
        QCOMPARE(git.declared, value.has_value());
        QTEST(git.push, "push");
        QTEST(git.pullRequest, "pullRequest");
        QTEST(git.remote, "remote");
        QFETCH(QString, base);
        // A null QString in the column stands for an absent base, so it is turned into nullopt
        // before comparing.
        QCOMPARE(git.base, base.isNull() ? std::nullopt : std::optional(base));
        QTEST(git.provider, "provider");
        QTEST(git.save, "save");
    }

    void manageWorkspaceFollowsTheAfterCreateHook_data()
    {
        QTest::addColumn<QString>("block");
        QTest::addColumn<QString>("afterCreate"); // null: no hook
        QTest::addColumn<bool>("manage");
        const QString stock = stockCloneScript();
        QTest::newRow("no hook") << "{}" << QString() << true;
        // Rebuilds the stock script's two lines with indents, blank lines and a comment around
        // them. These are stripped before the comparison, so the hook still counts as stock.
        QTest::newRow("stock hook with blank, comment and indented lines")
            << "{}" << "\n# made by the wizard\n   " + stock.section('\n', 0, 0) + "\n\n\t" + stock.section('\n', 1, 1) + " \n"
            << true;
        // One command more and the hook is no longer the stock one, so the workspace is left to
        // the hook.
        QTest::newRow("stock hook plus a third command") << "{}" << stock + "\nnpm ci" << false;
        // A readable setting decides by itself, whatever the hook holds: the same hook as in the
        // row above now gives true.
        QTest::newRow("set to true wins") << R"({"manage_workspace": "on"})" << stock + "\nnpm ci" << true;
        // "perhaps" is treated as if it weren't set, so the hook decides, and "make" isn't the
        // stock script.
        QTest::newRow("an unreadable setting is ignored") << R"({"manage_workspace": "perhaps"})" << "make" << false;
        QTest::newRow("set to false wins") << R"({"manage_workspace": 0})" << QString() << false;
    }

    void manageWorkspaceFollowsTheAfterCreateHook()
    {
        QFETCH(QString, block);
        QFETCH(QString, afterCreate);
        const JSONValue value = json(block.toUtf8().constData());
        const auto hook = afterCreate.isNull() ? std::nullopt : std::optional(afterCreate);
        QTEST(GitSettings::parse(&value, true, hook).manageWorkspace, "manage");
    }

    void stockScriptIsTheCloneOf85Characters()
    {
        // The rows above build their hooks from stockCloneScript() itself and would follow a
        // change to it. The fixed length is what notices one.
        QCOMPARE(stockCloneScript().size(), 85);
        // Lines are trimmed, then empty ones and those starting with # are dropped. The rest is
        // joined with newlines and has none at the end.
        QCOMPARE(scriptCommandLines(QStringLiteral("  a  \n\n#x\n\t b\n")), QStringLiteral("a\nb"));
    }

    void rawValues()
    {
        // Raw values match exactly and in lower case. "Ready" and "GitLab" work in a block only
        // because parse() lowercases them first.
        QCOMPARE(gitHostFromRawValue(QStringLiteral("none")), GitHost::none);
        QVERIFY(!gitHostFromRawValue(QStringLiteral("GitHub")));
        QCOMPARE(GitSettings::pullRequestFromRawValue(QStringLiteral("ready")), PR::ready);
        QVERIFY(!GitSettings::pullRequestFromRawValue(QStringLiteral("Ready")));
    }

    void refNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safeRef");
        QTest::addColumn<bool>("safeRevision");
        QTest::addColumn<bool>("fullCommit");
        const QString hex40(40, 'a');
        QTest::newRow("two words") << "feature/add-login" << true << true << false;
        // The rules on dots and .lock hold for each part between slashes, not just for the name as
        // a whole.
        QTest::newRow("component starting with a dot") << "a/.b" << false << false << false;
        QTest::newRow(".lock component") << "a.lock/b" << false << false << false;
        QTest::newRow("two dots") << "a..b" << false << false << false;
        // Git would take a name like this on its command line for an option.
        QTest::newRow("leading hyphen") << "-x" << false << false << false;
        QTest::newRow("leading slash") << "/x" << false << false << false;
        QTest::newRow("trailing slash") << "x/" << false << false << false;
        QTest::newRow("trailing dot") << "x." << false << false << false;
        QTest::newRow("at sign") << "@" << false << false << false;
        // Git itself allows an at sign inside a name, so the check is stricter than Git here.
        QTest::newRow("at sign inside") << "a@b" << false << false << false;
        QTest::newRow("space") << "a b" << false << false << false;
        QTest::newRow("non-ASCII letter") << "caf\u00e9" << false << false << false;
        // 200 characters is the longest name accepted; the next row is one over.
        QTest::newRow("200 letters") << QString(200, 'a') << true << true << false;
        QTest::newRow("201 letters") << QString(201, 'a') << false << false << false;
        QTest::newRow("abbreviated commit") << "abcdef1" << true << true << false;
        QTest::newRow("full commit") << hex40 << true << true << true;
        // A full commit ID is exactly 40 or 64 lower-case hex digits, the lengths of SHA-1 and
        // SHA-256. In capitals, or one digit short as in the last row, the text still passes as a
        // ref name and revision.
        QTest::newRow("upper-case commit is only a ref name") << hex40.toUpper() << true << true << false;
        QTest::newRow("64 hex") << QString(64, 'f') << true << true << true;
        QTest::newRow("63 hex") << QString(63, 'f') << true << true << false;
    }

    void refNames()
    {
        QFETCH(QString, name);
        // Each name goes through all three checks, so a row also shows how they relate: in this
        // table a full commit ID passes the other two as well.
        QTEST(isSafeRefName(name), "safeRef");
        QTEST(isSafeRevision(name), "safeRevision");
        QTEST(isFullCommitID(name), "fullCommit");
    }
};

PLINDOR_TEST_MAIN(TestGitSettings)
#include "tst_gitsettings.moc"
