#include "WorkspaceDoubles.h"

#include "support/FakeExecutables.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

using VariableMap = QMap<QString, QString>;

// A workspace directory under the root.
struct HookFixture : ManagerFixture
{
    Workspace workspace;

    HookFixture()
    {
        workspace = {manager.root + QStringLiteral("/CRV-7"), QStringLiteral("CRV-7"), false};
        QDir().mkpath(workspace.path);
    }

    ShellResult runHook(const QString &script, const std::optional<Issue> &issue = std::nullopt,
                        const std::optional<QString> &check = std::nullopt, qint64 timeoutMs = 20000,
                        const std::optional<HookSandboxRequest> &sandbox = std::nullopt)
    {
        const QString hook = check ? QStringLiteral("check") : QStringLiteral("before_run");
        return runTask(manager.runHook(hook, script, workspace, issue, timeoutMs, sandbox, check));
    }
};

QMap<QString, QString> parseEnvironment(const QString &text)
{
    QMap<QString, QString> environment;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        environment.insert(line.left(equals), line.mid(equals + 1));
    }
    return environment;
}

QMap<QString, QString> roduvizeVariables(const QMap<QString, QString> &environment)
{
    QMap<QString, QString> result;
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        if (it.key().startsWith(QLatin1String("RODUVIZE_")))
            result.insert(it.key(), it.value());
    }
    return result;
}

// Records the arguments that the Docker placement hands to the shared sandbox arguments.
struct SandboxArgumentsDouble
{
    struct Call
    {
        const SandboxAttachment *attachment;
        bool offline;
    };
    std::shared_ptr<QList<Call>> calls = std::make_shared<QList<Call>>();

    SandboxRunArguments function() const
    {
        return [calls = calls](const ServiceConfig &, const SandboxAttachment *attachment, bool offline) {
            calls->append({attachment, offline});
            return QStringList{QStringLiteral("--cap-drop"), QStringLiteral("ALL"), QStringLiteral("--network"),
                               QStringLiteral("none")};
        };
    }
};

// An attachment the code under test only passes along; never looked into.
std::shared_ptr<const SandboxAttachment> opaqueAttachment()
{
    auto owner = std::make_shared<int>(0);
    return std::shared_ptr<const SandboxAttachment>(owner, reinterpret_cast<const SandboxAttachment *>(owner.get()));
}

} // namespace

class TestHookRunner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void outcomeLines_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<std::optional<QString>>("check");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("outcomeLine");

        const std::optional<QString> hook;
        const std::optional<QString> check(QStringLiteral("lint"));
        QTest::newRow("stderr on success still completes")
            << "echo noise >&2" << hook << 0
            << "info action=hook outcome=completed hook=before_run issue_identifier=CRV-7";
        QTest::newRow("stdout is the reason when stderr is blank")
            << "printf 'boom\\n'; echo '  ' >&2; exit 3" << hook << 3
            << "error action=hook outcome=failed hook=before_run issue_identifier=CRV-7 exit=3 reason=boom";
        QTest::newRow("line breaks of the reason")
            << "echo one >&2; echo two >&2; exit 1" << hook << 1
            << "error action=hook outcome=failed hook=before_run issue_identifier=CRV-7 exit=1 reason=one ⏎ two";
        QTest::newRow("no output leaves the reason empty")
            << "exit 2" << hook << 2
            << "error action=hook outcome=failed hook=before_run issue_identifier=CRV-7 exit=2 reason=";
        QTest::newRow("only the last 600 characters")
            << "printf 'x%.0s' $(seq 100); printf 'y%.0s' $(seq 600); exit 1" << hook << 1
            << "error action=hook outcome=failed hook=before_run issue_identifier=CRV-7 exit=1 reason="
                   + QString(600, QLatin1Char('y'));
        QTest::newRow("a failed check is a warning")
            << "exit 1" << check << 1
            << "warning action=hook outcome=failed hook=check check=lint issue_identifier=CRV-7 exit=1 reason=";
    }

    void outcomeLines()
    {
        QFETCH(QString, script);
        QFETCH(std::optional<QString>, check);
        QFETCH(int, exitCode);
        QFETCH(QString, outcomeLine);
        HookFixture fixture;
        const ShellResult result = fixture.runHook(script, std::nullopt, check);
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY(!result.timedOut);
        const QString label = check ? QStringLiteral("hook=check check=lint") : QStringLiteral("hook=before_run");
        QCOMPARE(*fixture.logs.lines,
                 (QStringList{QStringLiteral("info action=hook_start ") + label
                                  + QStringLiteral(" issue_identifier=CRV-7 placement=host"),
                              outcomeLine}));
    }

    void timeOutStopsTheScript()
    {
        HookFixture fixture;
        QElapsedTimer timer;
        timer.start();
        const ShellResult result = fixture.runHook(QStringLiteral("sleep 30"), makeIssue(QStringLiteral("CRV-7")),
                                                   QStringLiteral("lint\nfast"), 300);
        QVERIFY(result.timedOut);
        QVERIFY(timer.elapsed() < 15000);
        QCOMPARE(fixture.logs.lines->last(),
                 QStringLiteral("error action=hook outcome=timed_out hook=check check=lint ⏎ fast "
                                "issue_identifier=CRV-7 timeout_ms=300"));
    }

    void environmentOfAHostScript_data()
    {
        QTest::addColumn<std::optional<Issue>>("issue");
        QTest::addColumn<VariableMap>("expected");

        const QMap<QString, QString> common{
            {QStringLiteral("RODUVIZE_WORKSPACE_KEY"), QStringLiteral("CRV-7")},
            {QStringLiteral("RODUVIZE_HOOK"), QStringLiteral("before_run")},
            {QStringLiteral("RODUVIZE_OWN"), QStringLiteral("project value")},
        };
        QTest::newRow("no issue: no issue variables") << std::optional<Issue>() << common;

        Issue labelled = makeIssue(QStringLiteral("CRV-7"));
        labelled.labels = {QStringLiteral("ui"), QStringLiteral("api")};
        QMap<QString, QString> withIssue = common;
        withIssue.insert({
            {QStringLiteral("RODUVIZE_ISSUE_ID"), QStringLiteral("id-CRV-7")},
            {QStringLiteral("RODUVIZE_ISSUE_IDENTIFIER"), QStringLiteral("CRV-7")},
            {QStringLiteral("RODUVIZE_ISSUE_TITLE"), QStringLiteral("Title of CRV-7")},
            {QStringLiteral("RODUVIZE_ISSUE_STATE"), QStringLiteral("In Progress")},
            {QStringLiteral("RODUVIZE_ISSUE_LABELS"), QStringLiteral("ui,api")},
            // The branch git delivery saves: the key in lower case.
            {QStringLiteral("RODUVIZE_ISSUE_BRANCH"), QStringLiteral("roduvize/crv-7")},
        });
        QTest::newRow("issue without a branch name") << std::optional(labelled) << withIssue;

        Issue branched = makeIssue(QStringLiteral("CRV-7"));
        branched.branchName = QStringLiteral(" feature/Login \n");
        withIssue[QStringLiteral("RODUVIZE_ISSUE_LABELS")] = QString();
        withIssue[QStringLiteral("RODUVIZE_ISSUE_BRANCH")] = QStringLiteral("feature/Login");
        QTest::newRow("issue with a branch name, no labels") << std::optional(branched) << withIssue;
    }

    void environmentOfAHostScript()
    {
        QFETCH(std::optional<Issue>, issue);
        QFETCH(VariableMap, expected);
        HookFixture fixture;
        fixture.manager.environment.insert(QStringLiteral("RODUVIZE_HOOK"), QStringLiteral("from the project"));
        fixture.manager.environment.insert(QStringLiteral("RODUVIZE_OWN"), QStringLiteral("project value"));
        expected.insert(QStringLiteral("RODUVIZE_WORKSPACE"), fixture.workspace.path);
        expected.insert(QStringLiteral("RODUVIZE_WORKFLOW_DIR"), fixture.manager.workflowDirectory);

        const ShellResult result = fixture.runHook(QStringLiteral("env; echo \"cwd=$(pwd -P)\""), issue);
        QCOMPARE(result.exitCode, 0);
        const QMap<QString, QString> seen = parseEnvironment(result.stdout);
        QCOMPARE(roduvizeVariables(seen), expected);
        // The login shell's profile does not get to replace the computed PATH: it comes first, and
        // what the profile added follows it.
        const QString computed = fixture.manager.environment.value(QStringLiteral("PATH"));
        const QString path = seen.value(QStringLiteral("PATH"));
        QVERIFY2(path == computed || path.startsWith(computed + QLatin1Char(':')), qPrintable(path));
        QCOMPARE(seen.value(QStringLiteral("cwd")), QFileInfo(fixture.workspace.path).canonicalFilePath());
        const QString identifier = issue ? issue->identifier : fixture.workspace.key;
        QCOMPARE(fixture.logs.lines->first(),
                 QStringLiteral("info action=hook_start hook=before_run issue_identifier=") + identifier
                     + QStringLiteral(" placement=host"));
    }

    void dockerPlacement_data()
    {
        QTest::addColumn<bool>("isCheck");
        QTest::addColumn<bool>("network");
        QTest::addColumn<bool>("attached");
        QTest::addColumn<bool>("passesAttachment");
        QTest::addColumn<bool>("offline");

        QTest::newRow("hook, no attachment") << false << false << false << false << true;
        QTest::newRow("hook joins the run's network") << false << false << true << true << true;
        QTest::newRow("check without network") << true << false << true << false << true;
        QTest::newRow("check with network") << true << true << true << true << false;
        QTest::newRow("check with network, no attachment") << true << true << false << false << false;
    }

    void dockerPlacement()
    {
        QFETCH(bool, isCheck);
        QFETCH(bool, network);
        QFETCH(bool, attached);
        QFETCH(bool, passesAttachment);
        QFETCH(bool, offline);

        FakeExecutables fakes;
        fakes.addScript(QStringLiteral("docker"), QStringLiteral("echo container output; exit 0"));
        HookFixture fixture;
        SandboxArgumentsDouble sandboxArguments;
        fixture.manager.sandboxRunArguments = sandboxArguments.function();
        const auto attachment = opaqueAttachment();
        if (attached)
            fixture.manager.sandbox = attachment;
        fixture.manager.environment = scriptBaseEnvironment(fakes.binDirectory());
        const QMap<QString, QString> secrets{
            {QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("sk-ant-credential-value")},
            {QStringLiteral("PROJECT_TOKEN"), QStringLiteral("project-token-value")},
            {QStringLiteral("PASSED_TOKEN"), QStringLiteral("passed-token-value")},
            {QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("Ada Author")},
            {QStringLiteral("RODUVIZE_OWN"), QStringLiteral("own-value")},
        };
        fixture.manager.environment.insert(secrets);

        ServiceConfig config;
        config.docker.image = QStringLiteral("corvane-agent:latest");
        config.browser.enabled = true;
        config.docker.passEnv = {QStringLiteral("PASSED_TOKEN"), QStringLiteral("ANTHROPIC_API_KEY"),
                                 QStringLiteral("NOT_SET_ANYWHERE"), QStringLiteral("PASSED_TOKEN")};
        config.docker.extraArgs = {QStringLiteral("--ulimit"), QStringLiteral("nofile=1024")};

        const std::optional<QString> check = isCheck ? std::optional(QStringLiteral("tests")) : std::nullopt;
        const ShellResult result = fixture.runHook(QStringLiteral("make test"), makeIssue(QStringLiteral("CRV-7")),
                                                   check, 20000, HookSandboxRequest{config, network});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.stdout, QStringLiteral("container output\n"));

        QCOMPARE(sandboxArguments.calls->size(), 1);
        QCOMPARE(sandboxArguments.calls->first().attachment, passesAttachment ? attachment.get() : nullptr);
        QCOMPARE(sandboxArguments.calls->first().offline, offline);

        const QList<FakeInvocation> runs = fakes.invocations(QStringLiteral("docker"));
        QCOMPARE(runs.size(), 1);
        QStringList expected{
            "run", "--rm", "--init",
            "--label", "com.corvane.managed=true", "--label", "com.corvane.role=hook",
            "--label", runs.first().args.value(8),
            "-v", fixture.workspace.path + ":/workspace", "-w", "/workspace",
            "--cap-drop", "ALL", "--network", "none",
        };
        QVERIFY(runs.first().args.value(8).startsWith(QLatin1String("com.corvane.instance=")));
        if (isCheck)
            expected << "--label" << "com.corvane.check=true" << "--ulimit" << "nofile=1024";
        // Sorted, each once, only names the environment holds, no credential.
        QStringList names{"GIT_AUTHOR_NAME", "PASSED_TOKEN"};
        if (isCheck)
            names << "RODUVIZE_CHECK";
        names << "RODUVIZE_HOOK" << "RODUVIZE_ISSUE_BRANCH" << "RODUVIZE_ISSUE_ID" << "RODUVIZE_ISSUE_IDENTIFIER"
              << "RODUVIZE_ISSUE_LABELS" << "RODUVIZE_ISSUE_STATE" << "RODUVIZE_ISSUE_TITLE" << "RODUVIZE_OWN"
              << "RODUVIZE_WORKSPACE" << "RODUVIZE_WORKSPACE_KEY";
        for (const QString &name : std::as_const(names))
            expected << "-e" << name;
        expected << "--entrypoint" << "bash"
                 << (isCheck ? "corvane-agent-browser:latest" : "corvane-agent:latest") << "-lc" << "make test";
        QCOMPARE(runs.first().args, expected);

        // Values reach the container only through docker's own environment.
        const QString argv = runs.first().args.join(QLatin1Char('\n'));
        for (const QString &value : secrets)
            QVERIFY2(!argv.contains(value), qPrintable(value));
        QCOMPARE(runs.first().env.value(QStringLiteral("PASSED_TOKEN")), QStringLiteral("passed-token-value"));
        QCOMPARE(runs.first().env.value(QStringLiteral("RODUVIZE_WORKSPACE")), QStringLiteral("/workspace"));
        QVERIFY(!runs.first().env.contains(QStringLiteral("RODUVIZE_WORKFLOW_DIR")));
        QVERIFY(fixture.logs.lines->first().endsWith(QLatin1String(" placement=sandbox")));
    }

    void dockerPlacementNeedsItsHardening()
    {
        FakeExecutables fakes;
        fakes.addScript(QStringLiteral("docker"), QStringLiteral("exit 0"));
        HookFixture fixture;
        fixture.manager.environment = scriptBaseEnvironment(fakes.binDirectory());
        const ShellResult result = fixture.runHook(QStringLiteral("true"), std::nullopt, std::nullopt, 20000,
                                                   HookSandboxRequest{ServiceConfig{}, false});
        QVERIFY(result.exitCode != 0);
        QVERIFY(fakes.invocations(QStringLiteral("docker")).isEmpty());
    }

    void remoteSandboxPlacement()
    {
        HookFixture fixture;
        auto target = std::make_shared<FakeSandboxTarget>();
        target->result = {0, "out\xff\n", QByteArray(700, 'e') + "tail  \n"};
        fixture.manager.cloudflare = target;
        fixture.manager.environment.insert(QStringLiteral("PROJECT_TOKEN"), QStringLiteral("project-token-value"));
        fixture.manager.environment.insert(QStringLiteral("RODUVIZE_OWN"), QStringLiteral("own"));

        // The remote sandbox wins over a Docker request.
        const ShellResult result = fixture.runHook(QStringLiteral("npm test"), std::nullopt, std::nullopt, 90500,
                                                   HookSandboxRequest{ServiceConfig{}, false});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.stdout, QStringLiteral("out\uFFFD\n"));
        QCOMPARE(result.stderr, QString(593, QLatin1Char('e')) + QStringLiteral("tail"));
        QCOMPARE(target->runs.size(), 1);
        const SandboxCall &call = target->runs.first();
        QCOMPARE(call.sandbox, QStringLiteral("CRV-7"));
        QCOMPARE(call.argv, (QStringList{"bash", "-lc", "npm test"}));
        QCOMPARE(call.cwd, QStringLiteral("/workspace"));
        QVERIFY(!call.hadInput);
        QCOMPARE(call.timeoutSeconds, 91);
        QCOMPARE(call.env, (QMap<QString, QString>{
                               {"RODUVIZE_WORKSPACE", "/workspace"},
                               {"HOME", "/home/node"},
                               {"RODUVIZE_WORKSPACE_KEY", "CRV-7"},
                               {"RODUVIZE_HOOK", "before_run"},
                               {"RODUVIZE_OWN", "own"},
                           }));
        QCOMPARE(fixture.logs.lines->first(),
                 QStringLiteral("info action=hook_start hook=before_run issue_identifier=CRV-7 placement=cloudflare"));
    }

    void remoteSandboxFailureIsNeverATimeOut()
    {
        HookFixture fixture;
        auto target = std::make_shared<FakeSandboxTarget>();
        target->result = {-1, {}, "bridge connection failed: socket closed"};
        fixture.manager.cloudflare = target;
        const ShellResult result = fixture.runHook(QStringLiteral("sleep 100"), std::nullopt, std::nullopt, 1);
        QCOMPARE(result.exitCode, -1);
        QVERIFY(!result.timedOut);
        QCOMPARE(target->runs.first().timeoutSeconds, 1);
        QCOMPARE(fixture.logs.lines->last(),
                 QStringLiteral("error action=hook outcome=failed hook=before_run issue_identifier=CRV-7 exit=-1 "
                                "reason=bridge connection failed: socket closed"));
    }

    void beforeRunHookOrRefresh_data()
    {
        QTest::addColumn<std::optional<QString>>("script");
        QTest::addColumn<bool>("manage");
        QTest::addColumn<QStringList>("deliveryCalls");
        QTest::addColumn<QString>("error"); // empty for success

        const std::optional<QString> none;
        QTest::newRow("no hook: delivery refreshes the base") << none << true << QStringList{"refresh"} << "";
        QTest::newRow("no hook, unmanaged: nothing") << none << false << QStringList{} << "";
        QTest::newRow("the hook replaces the refresh")
            << std::optional<QString>("true") << true << QStringList{} << "";
        QTest::newRow("failing hook: its stderr")
            << std::optional<QString>("echo 'no such file' >&2; exit 1") << true << QStringList{}
            << "before_run hook failed: no such file";
        QTest::newRow("failing hook without output")
            << std::optional<QString>("exit 1") << true << QStringList{} << "before_run hook failed: ";
        QTest::newRow("timed-out hook")
            << std::optional<QString>("echo partial; sleep 30") << true << QStringList{}
            << "before_run hook failed: timed out";
    }

    void beforeRunHookOrRefresh()
    {
        QFETCH(std::optional<QString>, script);
        QFETCH(bool, manage);
        QFETCH(QStringList, deliveryCalls);
        QFETCH(QString, error);
        HookFixture fixture;
        const auto delivery = fixture.delivery;
        delivery->manage = manage;
        fixture.manager.hooks.beforeRun = script;
        // Only the time-out row needs a short limit; a login shell can start slowly on a busy machine.
        fixture.manager.hooks.timeoutMs = error.endsWith(QStringLiteral("timed out")) ? 500 : 20000;

        const auto result = awaitResult(fixture.manager.beforeRun(fixture.workspace, makeIssue(QStringLiteral("CRV-7"))));
        QCOMPARE(result.ok(), error.isEmpty());
        if (!result.ok())
            QCOMPARE(result.error().text(), error);
        QStringList calls = delivery->calls;
        for (QString &call : calls)
            call = call.section(QLatin1Char(' '), 0, 0);
        QCOMPARE(calls, deliveryCalls);
    }

    void afterRun()
    {
        HookFixture fixture;
        fixture.manager.hooks.afterRun = QStringLiteral("echo cleaning; exit 4");
        runTask(fixture.manager.afterRun(fixture.workspace, makeIssue(QStringLiteral("CRV-7"))));
        QCOMPARE(fixture.logs.matching(QStringLiteral("outcome=failed")).size(), 1);

        fixture.logs.lines->clear();
        QVERIFY(QDir(fixture.workspace.path).removeRecursively());
        runTask(fixture.manager.afterRun(fixture.workspace, makeIssue(QStringLiteral("CRV-7"))));
        QVERIFY(fixture.logs.lines->isEmpty());
    }
};

PLINDOR_TEST_MAIN(TestHookRunner)
#include "tst_hookrunner.moc"
