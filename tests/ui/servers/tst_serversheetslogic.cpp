#include "model/Issue.h"
#include "support/TestMain.h"
#include "ui/servers/ServerSheetsLogic.h"
#include "workflow/ServiceConfig.h"

#include <QTest>

using namespace corvane;

class ServerSheetsLogicTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void maskedRepositoryURL_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::newRow("token and user") << "https://ana:tok@github.com/a/b.git" << "https://•••@github.com/a/b.git";
        QTest::newRow("token only") << "https://x-access-token@gitlab.com/a/b" << "https://•••@gitlab.com/a/b";
        QTest::newRow("at sign in the path stays") << "https://github.com/a/b@v1" << "https://github.com/a/b@v1";
        QTest::newRow("ssh url with a password") << "ssh://git:pw@host:22/a.git" << "ssh://•••@host:22/a.git";
        QTest::newRow("ssh url's user stays") << "SSH://git@host:22/a.git" << "SSH://git@host:22/a.git";
        QTest::newRow("short ssh form is left") << "git@github.com:a/b.git" << "git@github.com:a/b.git";
    }
    void maskedRepositoryURL()
    {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        QCOMPARE(corvane::maskedRepositoryURL(url), shown);
    }

    void checkLines_data()
    {
        QTest::addColumn<ShellResult>("status");
        QTest::addColumn<ShellResult>("revList");
        QTest::addColumn<QString>("changes");
        QTest::addColumn<QString>("pushed");
        QTest::newRow("one and one") << ShellResult{0, " M a\n", {}, false} << ShellResult{0, "1\n", {}, false}
                                     << "1 uncommitted change: the server gets only what's pushed" << "1 commit not pushed yet";
        QTest::newRow("two and three") << ShellResult{0, " M a\n?? b\n", {}, false} << ShellResult{0, "3", {}, false}
                                       << "2 uncommitted changes: the server gets only what's pushed" << "3 commits not pushed yet";
        // git that can't run: no output counts as no change, the upstream is unknown.
        QTest::newRow("no git") << ShellResult{127, {}, "not found", false} << ShellResult{127, {}, {}, false}
                                << "No uncommitted changes" << "The branch has no upstream: push it first (git push -u origin HEAD)";
        QTest::newRow("timed out count") << ShellResult{0, {}, {}, false} << ShellResult{0, "0", {}, true} << "No uncommitted changes"
                                         << "The branch has no upstream: push it first (git push -u origin HEAD)";
        QTest::newRow("pushed") << ShellResult{0, {}, {}, false} << ShellResult{0, " 0\n", {}, false} << "No uncommitted changes"
                                << "The branch is pushed";
    }
    void checkLines()
    {
        QFETCH(ShellResult, status);
        QFETCH(ShellResult, revList);
        QFETCH(QString, changes);
        QFETCH(QString, pushed);
        QCOMPARE(uncommittedCheck(status).text, changes);
        QCOMPARE(pushedCheck(revList).text, pushed);
        QCOMPARE(pushedCheck(revList).ok, pushed == u"The branch is pushed");
        // The origin line: none, and a tracked workflow file with local edits.
        std::optional<QString> origin;
        QCOMPARE(originCheck(ShellResult{2, {}, "No such remote", false}, &origin).text,
                 QStringLiteral("The repository has no origin remote: push it to GitHub or GitLab first, then enter its URL."));
        QVERIFY(!origin);
        QCOMPARE(workflowCommittedCheck("WORKFLOW.md", ShellResult{0, "WORKFLOW.md\n", {}, false}, ShellResult{0, " M WORKFLOW.md\n", {}, false})
                     .text,
                 QStringLiteral("WORKFLOW.md isn't committed: commit and push it, or the server won't have it"));
    }

    void openTasksInNaturalOrderAndLocalBoard()
    {
        ServiceConfig config;
        config.tracker.kind = QStringLiteral("local");
        config.tracker.terminalStates = {QStringLiteral("Done")};
        QList<Issue> board;
        for (const auto &[identifier, state] : {std::pair{"WEB-10", "Todo"}, {"WEB-9", "todo"}, {"web-11", "DONE"}, {"WEB-2", "Review"}}) {
            Issue issue;
            issue.identifier = QString::fromLatin1(identifier);
            issue.state = QString::fromLatin1(state);
            board << issue;
        }
        QStringList order;
        for (const Issue &issue : openTasks(board, &config))
            order << issue.identifier;
        QCOMPARE(order, (QStringList{"WEB-2", "WEB-9", "WEB-10"}));
        QVERIFY(openTasks(board, nullptr).isEmpty());
        QVERIFY(movesLocalBoard(&config));
        QVERIFY(movesLocalBoard(nullptr));
        config.tracker.kind = QStringLiteral("github");
        QVERIFY(!movesLocalBoard(&config));
        QCOMPARE(workflowInRepository("/r/web", "/r/web/config/WORKFLOW.md"), std::optional<QString>("config/WORKFLOW.md"));
        QCOMPARE(workflowInRepository("/r/web", "/r/webby/WORKFLOW.md"), std::nullopt);
    }

    void secretEditRules()
    {
        SecretEdit newVariable;
        SecretEditForm form{"  ", "v", {}, "123456", false};
        QVERIFY(!secretEditCanSave(newVariable, form)); // a blank name
        form.name = " NPM ";
        QCOMPARE(secretEntryName(newVariable, form.name), QStringLiteral("NPM"));
        QVERIFY(secretEditCanSave(newVariable, form));
        form.value = "   "; // spaces count as a value
        QVERIFY(secretEditCanSave(newVariable, form));
        form.code = "12345";
        QVERIFY(!secretEditCanSave(newVariable, form));
        SecretEdit removal{QUuid::createUuid(), SecretEdit::Kind::login, "shop", "shopper", true};
        QVERIFY(secretEditCanSave(removal, SecretEditForm{{}, {}, {}, "123456", false}));
        QVERIFY(!secretEditCanSave(removal, SecretEditForm{{}, {}, {}, "123456", true}));
        SecretEdit unnamed{QUuid::createUuid(), SecretEdit::Kind::login, "shop", "", false};
        QCOMPARE(secretEditTitle(unnamed), QStringLiteral("Add Test Login"));
        QCOMPARE(originsFromText(" a ,, b,"), (QStringList{"a", "b"}));
    }
};

PLINDOR_TEST_MAIN(ServerSheetsLogicTest)
#include "tst_serversheetslogic.moc"
