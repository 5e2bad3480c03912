// A terminal on a Cloudflare task planned and opened through the installed target, against the
// fake bridge whose exec channel runs the shell for real.
#include "orchestrator/OrchestratorSubsystems.h"
#include "orchestrator/WorkerRunFixture.h"
#include "sandbox/cloudflare/CloudflareSandbox.h"
#include "support/FakeBridge.h"
#include "support/TestMain.h"
#include "terminal/CloudflareTerminal.h"
#include "terminal/TerminalPlanner.h"

#include <QTest>
#include <QWebSocket>

using namespace corvane;
using namespace corvane::test;

// Runs one takeover from planning to exit, then opens a second shell from the same plan to see how
// a broken channel is reported.
class TestCloudflareTerminal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Keys go in, the shell's output comes back, and its end reaches the terminal with the status.
    void takeOverShellThroughTheBridge()
    {
        // Both shared objects are process-wide, so copies are taken before the install calls and
        // assigned back at the end.
        const OrchestratorSubsystems savedSubsystems = OrchestratorSubsystems::shared();
        const TerminalServices savedTerminal = TerminalServices::shared();
        WorkerRunFixture f;
        FakeBridge fake;
        installCloudflareSandbox();
        installCloudflareTerminal();
        f.host.sandbox.cloudflareBridgeURL = fake.baseURL().toString();
        f.host.global.insert(QStringLiteral("CORVANE_CLOUDFLARE_TOKEN"), fake.token);
        f.writeProject(QStringLiteral("sandbox:\n  provider: cloudflare\n"));
        // The bridge address, the token and the project's provider setting are all in place before
        // the orchestrator is built and its workflow loaded.
        f.orchestrator = std::make_unique<Orchestrator>(f.project, &f.host, true);
        f.orchestrator->reloadWorkflow(true, true);

        // A task off the board whose sandbox still holds its checkout.
        QDir().mkpath(f.env.root() + QStringLiteral("/workspaces/CRV-7"));
        const auto target = projectCloudflareTarget(*f.orchestrator);
        QVERIFY(target.ok());
        // The sandbox name comes from the project's own target, so the folder made below lies in
        // the sandbox that the planner is expected to choose for CRV-7.
        const QString sandbox = target->run(QStringLiteral("CRV-7")).sandbox;
        QVERIFY(QDir().mkpath(fake.hostPath(sandbox, QStringLiteral("/workspace/.git"))));

        std::optional<Result<TerminalPlan, TerminalError>> plan;
        // The closure is a temporary that lives until the end of this full expression. runTask
        // finishes the coroutine within it, so the captured references stay valid across co_await.
        runTask([&]() -> QCoro::Task<> {
            plan.emplace(co_await openTerminal(f.orchestrator.get(), QStringLiteral("CRV-7"), TerminalMode::takeOver));
        }());
        QVERIFY2(plan->ok(), qPrintable(plan->ok() ? QString() : plan->error().message));
        const auto *shell = std::get_if<TerminalPlan::Cloudflare>(&plan->value().kind);
        QVERIFY(shell);
        QVERIFY(fake.sandboxes.contains(sandbox));

        QByteArray output;
        // The outer optional says whether the handler has run, the inner one carries the exit
        // status, which may be absent.
        std::optional<std::optional<int>> finished;
        const auto opened = shell->open(100, 30, [&output](const QByteArray &bytes) { output += bytes; });
        QVERIFY2(opened.ok(), qPrintable(opened.ok() ? QString() : opened.error()));
        const std::shared_ptr<RemoteTerminalProcess> process = opened.value();
        process->setFinishHandler([&finished](std::optional<int> status, std::optional<QString>) { finished = status; });
        // The terminal may echo the typed line, which holds the unevaluated $((6*7)). Only a shell
        // that ran it prints typed-42, and the folder name after it shows where the shell started.
        process->send("echo typed-$((6*7)) in $(basename \"$PWD\")\n");
        QVERIFY2(waitUntil([&] { return output.contains("typed-42 in workspace"); }, 20000), output.constData());
        process->send("exit 3\n");
        QVERIFY(waitUntil([&] { return finished.has_value(); }, 20000));
        QCOMPARE(*finished, std::optional<int>(3));

        // What the bridge recorded is checked too: the 100 columns and the working folder must
        // have travelled in the start message.
        const FakeBridge::Exec &exec = fake.execs.last();
        QCOMPARE(exec.sandbox, sandbox);
        QCOMPARE(exec.start.value(QStringLiteral("pty")).toObject().value(QStringLiteral("cols")).toInt(), 100);
        QCOMPARE(exec.start.value(QStringLiteral("cwd")).toString(), QStringLiteral("/workspace"));

        // A shell whose channel breaks reports -1 beside the reason, as a sandbox error does.
        std::optional<std::pair<std::optional<int>, std::optional<QString>>> broken;
        // Counted before the second open, so that the wait below cannot take the first shell's
        // socket for the new one. With one socket so far, it waits for a second that is also not
        // null.
        const qsizetype socketsBefore = fake.execSockets.size();
        const auto second = shell->open(100, 30, [](const QByteArray &) {});
        QVERIFY(second.ok());
        second.value()->setFinishHandler([&broken](std::optional<int> status, std::optional<QString> failure) {
            broken.emplace(status, failure);
        });
        QVERIFY(waitUntil([&] { return fake.execSockets.size() > socketsBefore && fake.execSockets.last(); }, 20000));
        // abort drops the connection at once without a closing handshake, so no exit status comes
        // from the shell.
        fake.execSockets.last()->abort();
        QVERIFY(waitUntil([&] { return broken.has_value(); }, 20000));
        QCOMPARE(broken->first, std::optional<int>(-1));
        QVERIFY(broken->second.has_value());

        TerminalServices::shared() = savedTerminal;
        OrchestratorSubsystems::shared() = savedSubsystems;
    }
};

// The channel and the shell need an event loop but no windows, so the variant with a
// QCoreApplication is enough.
PLINDOR_TEST_MAIN(TestCloudflareTerminal)
#include "tst_cloudflareterminal.moc"
