#include "orchestrator/OrchestratorSubsystems.h"
#include "orchestrator/WorkerRunFixture.h"
#include "orchestrator/WorkerSnapshot.h"
#include "sandbox/cloudflare/CloudflareBridge.h"
#include "sandbox/cloudflare/CloudflareRelay.h"
#include "sandbox/cloudflare/CloudflareSandbox.h"
#include "support/FakeBridge.h"
#include "support/ScriptedHttpServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

// A worker run of an issue in a Cloudflare sandbox against the fake bridge: the workspace is
// populated in the sandbox, the before_run hook runs there, the fake agent calls the model through the
// relay with the placeholder, its commit is saved into the project and the run gives its
// sandbox route back.
class TestCloudflareRun : public QObject
{
    Q_OBJECT

    // The project's bridge and a model gateway whose key stays on this machine.
    static void configure(WorkerRunFixture &f, const FakeBridge &fake, const QString &modelBase)
    {
        installCloudflareSandbox();
        f.host.sandbox.cloudflareBridgeURL = fake.baseURL().toString();
        f.host.global.insert(QStringLiteral("CORVANE_CLOUDFLARE_TOKEN"), fake.token);
        f.host.gateway.enabledByDefault = true;
        f.host.gateway.baseURL = modelBase;
        f.host.gateway.authHeader = QStringLiteral("x-api-key");
        f.host.gatewayKey = QStringLiteral("real-gateway-key-123");
    }

private Q_SLOTS:
    void workerRunInASandbox()
    {
        const OrchestratorSubsystems savedSubsystems = OrchestratorSubsystems::shared();
        WorkerRunFixture f;
        FakeBridge fake;
        fake.deniedReply = R"({"denied":["tracker.example.com","cdn.example.com:8443"]})";
        ScriptedHttpServer model;
        model.on("POST", "/llm/v1/messages", ScriptedResponse::json(QJsonObject{{"ok", true}}));
        configure(f, fake, model.baseUrl().toString() + QStringLiteral("/llm"));

        f.writeProject(QStringLiteral("sandbox:\n  provider: cloudflare\nhooks:\n  before_run: echo ran > hook.txt\n"));
        f.installAgent(agentTurn(1));
        f.writeTurn(1,
                    QStringLiteral("env > agent-env.txt\n"
                                   "curl -s -o model-answer.txt -X POST -H \"x-api-key: $ANTHROPIC_API_KEY\" "
                                   "-H 'content-type: application/json' -d '{}' \"$ANTHROPIC_BASE_URL/v1/messages\"\n")
                        + WorkerRunFixture::commitScript("feature.txt", "Add feature"),
                    QStringLiteral("Human Review"));
        const bool ran = f.runOnce();
        OrchestratorSubsystems::shared() = savedSubsystems;
        QVERIFY(ran);

        const RunRecord run = f.lastRun();
        QVERIFY2(!run.error, qPrintable(run.error.value_or(QString()) + u'\n' + f.host.logs.join(u'\n')));
        QCOMPARE(run.outcome, RunRecord::Outcome::succeeded);
        QCOMPARE(fake.sandboxes.size(), 1);
        const QString sandbox = *fake.sandboxes.begin();
        const QString inSandbox = fake.hostPath(sandbox, "/workspace");

        QCOMPARE(QFile(inSandbox + "/hook.txt").exists(), true);
        QVERIFY(QFile(inSandbox + "/model-answer.txt").exists());
        QCOMPARE(model.requestCount(), 1);
        QCOMPARE(model.lastRequest().header("x-api-key"), QByteArray("real-gateway-key-123"));
        QFile env(inSandbox + "/agent-env.txt");
        QVERIFY(env.open(QIODevice::ReadOnly));
        const QByteArray agentEnvironment = env.readAll();
        QVERIFY(agentEnvironment.contains("ANTHROPIC_API_KEY=avezrbw-htycn-abbwxbfbgh"));
        QVERIFY(!agentEnvironment.contains("real-gateway-key-123"));

        const QString branch = git(inSandbox, {"rev-parse", "--abbrev-ref", "HEAD"}).trimmed();
        QCOMPARE(revParse(f.repo, "refs/heads/" + branch), revParse(inSandbox, "HEAD"));
        QVERIFY(!QFile(f.env.root() + "/workspaces/CRV-1/feature.txt").exists()); // nothing ran on the host

        QCOMPARE(CloudflareRelay::shared().activeRoutes(), 0);
        QStringList calls;
        for (const FakeBridge::Call &call : fake.calls)
            calls.append(QString::fromUtf8(call.method + ' ' + call.path));
        // The route is in place before the sandbox that calls it exists.
        QCOMPARE(calls.first(), "POST v1/sandboxes/" + sandbox);
        QCOMPARE(calls.last(), "GET v1/sandboxes/" + sandbox + "/denied");
        QVERIFY(fake.relayConnections >= 1);
        QCOMPARE(run.blockedHosts, std::optional(QStringList({"tracker.example.com", "cdn.example.com:8443"})));
        QVERIFY2(f.host.logs.contains("warning action=egress_blocked where=cloudflare issue_identifier=CRV-1 "
                                      "hosts=tracker.example.com,cdn.example.com:8443 hint=add_to_sandbox.network.allow"),
                 qPrintable(f.host.logs.join(u'\n')));
    }

    // The sandbox's allowlist: "*" in open mode, the effective list otherwise.
    void allowlistOfTheSandbox_data()
    {
        QTest::addColumn<QString>("network");
        QTest::addColumn<QStringList>("allow");
        QTest::newRow("open") << "  network:\n    mode: open\n    allow: [api.example.com]\n" << QStringList{"*"};
        QTest::newRow("allowlist") << "  network:\n    use_defaults: false\n    allow: [api.example.com]\n"
                                   << QStringList{"api.example.com"};
    }

    void allowlistOfTheSandbox()
    {
        QFETCH(QString, network);
        QFETCH(QStringList, allow);
        const OrchestratorSubsystems savedSubsystems = OrchestratorSubsystems::shared();
        WorkerRunFixture f;
        FakeBridge fake;
        configure(f, fake, QStringLiteral("http://127.0.0.1:9/llm"));
        fake.createRefusal = std::make_pair(409, QByteArray("enough\n"));
        f.writeProject(QStringLiteral("sandbox:\n  provider: cloudflare\n") + network);
        f.installAgent(agentTurn(1));
        const bool ran = f.runOnce(30000);
        OrchestratorSubsystems::shared() = savedSubsystems;
        QVERIFY(ran);
        QCOMPARE(fake.calls.size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(fake.calls.first().body).object();
        QCOMPARE(body.value("allow").toVariant().toStringList(), allow);
    }

    void setupFailuresEndTheRun_data()
    {
        QTest::addColumn<int>("situation"); // 0 create refused, 1 wrong token, 2 bridge down, 3 relay refused
        QTest::addColumn<QString>("error");
        QTest::newRow("create refused") << 0 << "Cloudflare sandbox setup failed: bridge returned 409: quota reached";
        QTest::newRow("401") << 1 << "Cloudflare relay connection failed: bridge connection failed: relay: ";
        QTest::newRow("bridge down") << 2 << "Cloudflare relay connection failed: bridge connection failed: relay: ";
        QTest::newRow("relay refused") << 3 << "Cloudflare relay connection failed: bridge connection failed: relay: ";
    }

    void setupFailuresEndTheRun()
    {
        QFETCH(int, situation);
        QFETCH(QString, error);
        const OrchestratorSubsystems savedSubsystems = OrchestratorSubsystems::shared();
        WorkerRunFixture f;
        FakeBridge fake;
        configure(f, fake, QStringLiteral("http://127.0.0.1:9/llm"));
        if (situation == 0)
            fake.createRefusal = std::make_pair(409, QByteArray("quota reached\n"));
        if (situation == 1)
            fake.token = QStringLiteral("the-bridge-expects-another-token-0000");
        if (situation == 2)
            fake.stop();
        if (situation == 3)
            fake.refuseRelay = true;
        f.writeProject(QStringLiteral("sandbox:\n  provider: cloudflare\n"));
        f.installAgent(agentTurn(1));
        const bool ran = f.runOnce(30000);
        OrchestratorSubsystems::shared() = savedSubsystems;
        QVERIFY(ran);
        const RunRecord run = f.lastRun();
        QCOMPARE(run.outcome, RunRecord::Outcome::failed);
        QVERIFY2(run.error && run.error->startsWith(error), qPrintable(run.error.value_or(QString())));
        QCOMPARE(CloudflareRelay::shared().activeRoutes(), 0);
        // No sandbox is asked for before the relay can serve it.
        if (situation != 0)
            QVERIFY(fake.sandboxes.isEmpty() && fake.calls.isEmpty());
    }

    // Without a bridge the preparation fails on the configuration message alone, before the
    // relay is asked for anything (the dispatch check would have held such a run back; settings
    // changed since then land here).
    void missingBridgeFailsOnTheConfigurationMessage()
    {
        const OrchestratorSubsystems savedSubsystems = OrchestratorSubsystems::shared();
        const WorkerServices savedWorker = WorkerServices::shared();
        WorkerRunFixture f;
        installCloudflareSandbox();
        Orchestrator orchestrator(f.project, &f.host, true);
        auto snapshot = std::make_shared<WorkerSnapshot>();
        snapshot->config.sandbox.provider = SandboxProvider::cloudflare;
        Issue issue;
        issue.id = QStringLiteral("issue-1");
        issue.identifier = QStringLiteral("CRV-1");
        auto entry = std::make_shared<RunningEntry>(issue, std::nullopt, RunnerKind::claudeCode, SandboxProvider::cloudflare,
                                                    QDateTime::currentDateTimeUtc());
        const std::optional<WorkerResult> result =
            runTask(WorkerServices::shared().prepareSandbox(QPointer<Orchestrator>(&orchestrator), entry, snapshot));
        OrchestratorSubsystems::shared() = savedSubsystems;
        WorkerServices::shared() = savedWorker;
        QVERIFY(result);
        QCOMPARE(result->message, std::optional<QString>(QStringLiteral("Cloudflare sandbox: set the bridge URL (Settings → Sandbox, or "
                                                 "sandbox.cloudflare.bridge_url in corvaned.yaml).")));
        QCOMPARE(result->outcome, RunRecord::Outcome::failed);
        QCOMPARE(CloudflareRelay::shared().activeRoutes(), 0);
        QVERIFY(!entry->cloudflare);
    }
};

#include "support/TestMain.h"
PLINDOR_TEST_MAIN(TestCloudflareRun)
#include "tst_cloudflarerun.moc"
