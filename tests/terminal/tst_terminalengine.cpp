// Docker terminals on a real engine (DOCKER_HOST, as make test exports it): skipped when none
// answers. The image is made from this machine's own programs, node included for the proxy.
#include "git/DataDirectory.h"
#include "terminal/PtyProcess.h"
#include "terminal/TerminalPlanner.h"
#include "orchestrator/OrchestratorFixture.h"
#include "sandbox/docker/EgressProxy.h"
#include "sandbox/docker/EngineProcess.h"
#include "support/TestMain.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// Both workflows name this tag as their docker image, and the take-over test also gives it to the
// proxy, so the image has to carry node as well as a shell.
const QString image = QStringLiteral("plindor-test-node:1");

// Runs the docker client to its end and hands back exit code, output and errors without judging
// them; each caller decides whether a failure matters.
EngineRun engine(const QStringList &arguments)
{
    return runToEnd(QStringLiteral("docker"), arguments);
}

// The plan's program on a pseudo-terminal, as the terminal host runs it.
struct Shell
{
    PtyProcess process;
    QByteArray output;
    // Two levels: the outer optional stays empty while the program runs, the inner one is the exit
    // status, which may be absent. After "exit 3" it holds an optional holding 3.
    std::optional<std::optional<int>> ended;

    explicit Shell(const TerminalPlan::Local &local)
    {
        // Both signals are connected before start, so early output or a quick exit isn't lost. The
        // lambdas capture this, so a Shell has to stay where it was built.
        QObject::connect(&process, &PtyProcess::output, [this](const QByteArray &bytes) { output += bytes; });
        QObject::connect(&process, &PtyProcess::finished, [this](std::optional<int> status) { ended = status; });
        // The empty third field is the environment; the loop below fills it with NAME=value
        // strings from the plan's map.
        PtyProcess::Launch launch{local.executable, local.args, {}, local.cwd, 120, 32};
        for (auto it = local.environment.cbegin(); it != local.environment.cend(); ++it)
            launch.environment << it.key() + u'=' + it.value();
        // A constructor can't fail the test, so a failed start is just logged; the waitFor that
        // follows then runs out and fails the check.
        const auto failed = process.start(launch);
        if (failed)
            qWarning() << *failed;
    }
    bool waitFor(const QByteArray &text, int timeoutMs = 60000)
    {
        // Searches everything received since the start, so text that arrived before the call
        // counts too.
        return waitUntil([&] { return output.contains(text); }, timeoutMs);
    }
};

} // namespace

class TerminalEngineTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void inspectSeesTheWorkspaceReadOnlyAndOffline();
    void takeOverWritesAndJoinsTheSandboxNetwork();
    void cleanupTestCase();

private:
    // Its path also yields the instance label by which cleanupTestCase finds the networks, so it
    // has to outlive the tests.
    QTemporaryDir m_data;
    // Empty until the take-over test makes it. It is a member so that cleanup can still remove the
    // container when that test returns early on a failed check.
    std::unique_ptr<EgressProxy> m_proxy;
};

void TerminalEngineTest::initTestCase()
{
    // A skip here skips the whole class, so a machine without an engine reports no failures.
    if (engine({QStringLiteral("info"), QStringLiteral("--format"), QStringLiteral("{{.ServerVersion}}")}).exitCode != 0)
        QSKIP("no Docker engine answers (start one with scripts/test-docker-engine.sh and export its DOCKER_HOST)");
    const EngineRun made = runToEnd(QStringLiteral(PLINDOR_TEST_DATA_DIR "/../sandbox/docker/make-base-image.sh"),
                                    {image, QStringLiteral("node"), QStringLiteral("stat")}, {}, {}, 180000);
    // Once an engine has answered, an image that can't be built is a failure, not a skip.
    QVERIFY2(made.exitCode == 0, qPrintable(made.err));
}

void TerminalEngineTest::cleanupTestCase()
{
    if (m_proxy) {
        // The proxy container goes first, because Docker refuses to remove a network that still
        // has a container attached.
        engine({QStringLiteral("rm"), QStringLiteral("-f"), m_proxy->proxyName()});
        // A released group retires its network on its own time: take every network of this
        // test's instance, retired or not.
        const QString networks = engine({QStringLiteral("network"), QStringLiteral("ls"), QStringLiteral("-q"),
                                         QStringLiteral("--filter"),
                                         QStringLiteral("label=com.corvane.instance=") + instanceID(m_data.path())})
                                     .out;
        // One id per line; dropping empty parts means an empty list runs no command. Results are
        // ignored, since a network may have retired by itself in the meantime.
        for (const QString &network : networks.split(u'\n', Qt::SkipEmptyParts))
            engine({QStringLiteral("network"), QStringLiteral("rm"), network});
    }
}

void TerminalEngineTest::inspectSeesTheWorkspaceReadOnlyAndOffline()
{
    QTemporaryDir root;
    ProjectFixture fixture(QStringLiteral("workspace:\n  root: ") + root.path() + QStringLiteral("\ndocker:\n  enabled: true\n  image: ")
                           + image + u'\n');
    fixture.tracker->issues = {makeIssue(QStringLiteral("1"))};
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    // The workspace folder is made by hand because opening a terminal is refused while the task
    // has none.
    QDir().mkpath(root.filePath(QStringLiteral("CRV-1")));
    QFile seen(root.filePath(QStringLiteral("CRV-1/seen.txt")));
    QVERIFY(seen.open(QIODevice::WriteOnly));
    seen.write("from the host\n");
    seen.close();

    // The worker's run isn't finished first, as it is in the take-over test: inspect opens without
    // waiting for the agent.
    const auto plan = awaitResult(openTerminal(orchestrator.get(), QStringLiteral("CRV-1"), TerminalMode::inspect));
    QVERIFY2(plan.ok(), qPrintable(plan.ok() ? QString() : plan.error().message));
    Shell shell(*plan->local());
    // Typing starts after the prompt has shown, when the shell inside the container is ready to
    // read.
    QVERIFY2(shell.waitFor("sandbox (inspect)"), shell.output.constData());
    // The semicolons let the line go on after touch fails, and status 3 can't be mistaken for the
    // 1 of a failed touch.
    shell.process.write("cat seen.txt; touch made.txt; ls /sys/class/net | tr '\\n' ' '; echo; exit 3\r");
    QVERIFY2(waitUntil([&] { return shell.ended.has_value(); }, 60000), shell.output.constData());
    QCOMPARE(*shell.ended, std::optional<int>(3));
    QVERIFY(shell.output.contains("from the host"));
    QVERIFY2(shell.output.contains("Read-only file system"), shell.output.constData());
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("CRV-1/made.txt"))));
    // tr puts the interface names on one line with a space after each, and the terminal turns the
    // newline into \r\n.
    QVERIFY2(shell.output.contains("lo \r\n") || shell.output.contains("lo\r\n"), shell.output.constData());

    runTask(closeTerminal(orchestrator.get(), *plan));
    // With -a stopped containers are listed too, so an empty answer means the container is gone
    // and not merely stopped.
    QCOMPARE(engine({QStringLiteral("ps"), QStringLiteral("-aq"), QStringLiteral("--filter"),
                     QStringLiteral("name=") + *plan->container})
                 .out.trimmed(),
             QString());
}

void TerminalEngineTest::takeOverWritesAndJoinsTheSandboxNetwork()
{
    m_proxy = std::make_unique<EgressProxy>(m_data.path(), QProcessEnvironment());
    m_proxy->proxyImage = image;
    TerminalServices services;
    services.egress = m_proxy.get();

    QTemporaryDir root;
    ProjectFixture fixture(QStringLiteral("workspace:\n  root: ") + root.path() + QStringLiteral("\ndocker:\n  enabled: true\n  image: ")
                           + image + QStringLiteral("\nsandbox:\n  network:\n    allow: [example.test]\n    use_defaults: false\n"));
    fixture.tracker->issues = {makeIssue(QStringLiteral("1"))};
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    // A take-over waits for the agent's run to end; without this the awaitResult below would have
    // nothing to wake it.
    for (const auto &run : *fixture.worker.runs)
        run.release.markFinished();
    fixture.settle();
    QDir().mkpath(root.filePath(QStringLiteral("CRV-1")));

    const auto plan = awaitResult(openTerminal(orchestrator.get(), QStringLiteral("CRV-1"), TerminalMode::takeOver, services));
    QVERIFY2(plan.ok(), qPrintable(plan.ok() ? QString() : plan.error().message));
    QVERIFY(plan->attachment);
    QVERIFY(orchestrator->heldIssues().contains(QStringLiteral("id-1")));
    Shell shell(*plan->local());
    QVERIFY2(shell.waitFor("sandbox (take over)"), shell.output.constData());
    // The template joins the addresses of every network the container is on, so a second network
    // would make the text differ from the single address in the plan.
    const QString address = engine({QStringLiteral("inspect"), QStringLiteral("-f"),
                                    QStringLiteral("{{range .NetworkSettings.Networks}}{{.IPAddress}}{{end}}"),
                                    *plan->container})
                                .out.trimmed();
    QCOMPARE(address, plan->attachment->ip);
    // The && prints the proxy only if the write worked. An echo of the typed line shows
    // "via=$HTTPS_PROXY", so the match below needs the expanded value.
    shell.process.write("touch made.txt && echo \"via=$HTTPS_PROXY\"; exit 0\r");
    QVERIFY2(waitUntil([&] { return shell.ended.has_value(); }, 60000), shell.output.constData());
    QVERIFY(QFileInfo::exists(root.filePath(QStringLiteral("CRV-1/made.txt"))));
    QVERIFY2(shell.output.contains(("via=" + plan->attachment->proxyURL()).toUtf8()), shell.output.constData());

    // Closing gets the same services as opening, since the proxy in them is where the address has
    // to be given back.
    runTask(closeTerminal(orchestrator.get(), *plan, services));
    fixture.settle();
    QVERIFY(!m_proxy->sessions.contains(plan->attachment->ip));
    QVERIFY(orchestrator->heldIssues().isEmpty());
}

PLINDOR_TEST_MAIN(TerminalEngineTest)
#include "tst_terminalengine.moc"
