#include "agent/AgentLaunchContext.h"
#include "git/DeliveryFixture.h"
#include "sandbox/cloudflare/CloudflareSandbox.h"
#include "sandbox/cloudflare/RelayRoute.h"
#include "support/FakeBridge.h"
#include "Awaited.h"

#include <QJsonArray>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

class TestCloudflareSandbox : public QObject
{
    Q_OBJECT

    static AgentLaunchContext context()
    {
        AgentLaunchContext ctx;
        ctx.projectName = QStringLiteral("Demo");
        ctx.issue.identifier = QStringLiteral("CRV-1");
        ctx.credentials.anthropicAPIKey = QStringLiteral("sk-ant-real");
        ctx.credentials.claudeOAuthToken = QStringLiteral("oauth-real");
        ctx.credentials.openAIAPIKey = QStringLiteral("sk-openai-real");
        return ctx;
    }

    static ResolvedGateway gateway(const QString &authHeader, const QString &key)
    {
        ResolvedGateway g;
        g.baseURL = QStringLiteral("https://gw.example/llm");
        g.apiKey = key;
        g.authHeader = authHeader;
        g.wireAPI = QStringLiteral("chat");
        return g;
    }

    static void verifyNoSecret(const QMap<QString, QString> &environment)
    {
        for (const QString &value : environment)
            for (const char *secret : {"sk-ant-real", "oauth-real", "sk-openai-real", "gw-key"})
                QVERIFY2(!value.contains(QLatin1String(secret)), qPrintable(value));
    }

    // Delivery of a project with one commit, its workspaces in the target's sandboxes.
    static GitDelivery sandboxDelivery(DeliveryFixture &f, const CloudflareTarget &target)
    {
        initRepository(f.project());
        commitFile(f.project(), "README.md", "hello\n", "first");
        GitDelivery d = f.delivery();
        d.cloudflare = std::make_shared<CloudflareWorkspaceTarget>(target);
        return d;
    }

private Q_SLOTS:
    void claudeEnvironment_data()
    {
        QTest::addColumn<int>("variant");          // 0 key, 1 token only, 2 gateway x-api-key, 3 gateway bearer, 4 gateway without key
        QTest::addColumn<QString>("placeholderIn"); // the variable holding the placeholder, empty for none
        QTest::addColumn<bool>("hasCredential");
        QTest::newRow("api key wins") << 0 << "ANTHROPIC_API_KEY" << true;
        QTest::newRow("oauth token") << 1 << "CLAUDE_CODE_OAUTH_TOKEN" << true;
        QTest::newRow("gateway x-api-key") << 2 << "ANTHROPIC_API_KEY" << true;
        QTest::newRow("gateway bearer") << 3 << "ANTHROPIC_AUTH_TOKEN" << true;
        QTest::newRow("gateway decides") << 4 << "" << false;
    }

    void claudeEnvironment()
    {
        QFETCH(int, variant);
        QFETCH(QString, placeholderIn);
        QFETCH(bool, hasCredential);
        AgentLaunchContext ctx = context();
        if (variant == 1)
            ctx.credentials.anthropicAPIKey.reset();
        if (variant == 2)
            ctx.gateway = gateway("x-api-key", "gw-key");
        if (variant == 3)
            ctx.gateway = gateway("authorization", "gw-key");
        if (variant == 4)
            ctx.gateway = gateway("x-api-key", "");
        const ClaudeSandboxSetup setup = sandboxClaudeSetup(ctx, cloudflareModelRelayAddress());
        QCOMPARE(setup.hasCredential, hasCredential);
        QCOMPARE(setup.environment.value("ANTHROPIC_BASE_URL"), QStringLiteral("http://198.18.0.1/model"));
        QCOMPARE(setup.environment.value("HOME"), QStringLiteral("/home/node"));
        for (const char *name : {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN"}) {
            if (placeholderIn == QLatin1String(name))
                QCOMPARE(setup.environment.value(name), relayPlaceholderCredential());
            else
                QVERIFY2(!setup.environment.contains(name), name);
        }
        verifyNoSecret(setup.environment);
    }

    void codexArguments()
    {
        AgentLaunchContext ctx = context();
        CodexSandboxSetup setup = sandboxCodexSetup(ctx, cloudflareModelRelayAddress());
        QCOMPARE(setup.arguments,
                 QStringList({"-c",
                              "model_providers.corvane={ name = \"Corvane relay\", base_url = \"http://198.18.0.1/model/v1\", "
                              "env_key = \"CORVANE_MODEL_KEY\", wire_api = \"responses\" }",
                              "-c", "model_provider=\"corvane\""}));
        QCOMPARE(setup.environment.value("CORVANE_MODEL_KEY"), relayPlaceholderCredential());
        QCOMPARE(setup.route.credential, QStringLiteral("sk-openai-real"));
        verifyNoSecret(setup.environment);

        ctx.gateway = gateway("authorization", "gw-key");
        ctx.gateway->tags = false;
        ctx.gateway->models.insert("codex", "gpt-x");
        setup = sandboxCodexSetup(ctx, QStringLiteral("http://10.0.0.2:3129"));
        QVERIFY(setup.arguments[1].contains("base_url = \"http://10.0.0.2:3129/v1\""));
        QVERIFY(setup.arguments[1].contains("wire_api = \"chat\""));
        QVERIFY(!setup.arguments[1].contains("http_headers"));
        QCOMPARE(setup.arguments.mid(4), QStringList({"-c", "model=\"gpt-x\""}));
        QCOMPARE(setup.route.credential, QStringLiteral("gw-key"));
    }

    void populatesTheSandboxWorkspace()
    {
        DeliveryFixture f;
        FakeBridge fake;
        const CloudflareTarget target{CloudflareBridge{fake.baseURL(), fake.token}, "habc", "demo"};
        GitDelivery d = sandboxDelivery(f, target);

        const auto created = awaited(d.createTaskWorkspace(f.workspace("CRV-1"), DeliveryFixture::issue("CRV-1")));
        QVERIFY2(created.ok(), qPrintable(created.ok() ? QString() : created.error().description()));
        const QString sandbox = target.run("CRV-1").sandbox;
        const QString inSandbox = fake.hostPath(sandbox, "/workspace");
        QCOMPARE(QFile(inSandbox + "/README.md").exists(), true);
        const QString branch = git(inSandbox, {"rev-parse", "--abbrev-ref", "HEAD"}).trimmed();
        QVERIFY(f.logs->last().contains("outcome=created where=cloudflare issue_identifier=CRV-1 branch=" + branch + " start=origin/main"));
        QVERIFY(!QDir(f.workspace("CRV-1")).exists()); // nothing on the host
        QVERIFY(f.ioIsEmpty());
        // The sandbox commands, in order: upload, clone, checkout.
        QCOMPARE(fake.execs.size(), 3);
        QCOMPARE(fake.execs[1].start.value("argv").toArray().at(1).toString(), QStringLiteral("clone"));

        // A newer base reaches the sandbox's origin/main through a bundle.
        const QString newer = commitFile(f.project(), "NEWS.md", "news\n", "newer base");
        runTask(d.refreshBase(f.workspace("CRV-1"), DeliveryFixture::issue("CRV-1")));
        QCOMPARE(revParse(inSandbox, "refs/remotes/origin/main"), newer);
        QCOMPARE(f.logs->last(), QStringLiteral("info action=git_refresh where=cloudflare outcome=completed issue_identifier=CRV-1"));
        const qsizetype execsBefore = fake.execs.size();
        runTask(d.refreshBase(f.workspace("CRV-1"), DeliveryFixture::issue("CRV-1")));
        QCOMPARE(fake.execs.size(), execsBefore + 1); // up to date: one lookup, no upload

        // Nothing new yet, then the agent's commit comes back into the project repository.
        QCOMPARE(runTask(d.saveTaskBranch(f.workspace("CRV-1"), DeliveryFixture::issue("CRV-1"))).reason,
                 GitDelivery::SaveOutcome::Reason::nothingNew); // the branch is an older base
        const QString commit = commitFile(inSandbox, "fix.txt", "fixed\n", "agent fix");
        const GitDelivery::SaveOutcome saved = runTask(d.saveTaskBranch(f.workspace("CRV-1"), DeliveryFixture::issue("CRV-1")));
        QCOMPARE(saved, GitDelivery::SaveOutcome::saved(branch, commit, true));
        QCOMPARE(revParse(f.project(), "refs/heads/" + branch), commit);
        QVERIFY(git(f.project(), {"for-each-ref", "refs/corvane/incoming"}).isEmpty());
        QCOMPARE(runTask(d.saveTaskBranch(f.workspace("CRV-1"), DeliveryFixture::issue("CRV-1"))),
                 GitDelivery::SaveOutcome::saved(branch, commit, false));
        QVERIFY(f.ioIsEmpty());

        // Two saves at once take turns: the second finds the branch the first recorded.
        const QString later = commitFile(inSandbox, "more.txt", "more\n", "agent more");
        std::optional<GitDelivery::SaveOutcome> first, second;
        const auto saveInto = [](GitDelivery delivery, QString workspace,
                                 std::optional<GitDelivery::SaveOutcome> *slot) -> QCoro::Task<> {
            *slot = co_await delivery.saveTaskBranch(workspace, DeliveryFixture::issue("CRV-1"));
        };
        auto firstTask = saveInto(d, f.workspace("CRV-1"), &first);
        auto secondTask = saveInto(d, f.workspace("CRV-1"), &second);
        QTRY_VERIFY_WITH_TIMEOUT(first && second, 60000);
        // Whichever reaches its turn first imports the commit; the other finds it recorded.
        const QList<GitDelivery::SaveOutcome> outcomes{*first, *second};
        QVERIFY(outcomes.contains(GitDelivery::SaveOutcome::saved(branch, later, true)));
        QVERIFY(outcomes.contains(GitDelivery::SaveOutcome::saved(branch, later, false)));
        QCOMPARE(revParse(f.project(), "refs/heads/" + branch), later);

        fake.stop();
        QCOMPARE(runTask(d.saveTaskBranch(f.workspace("CRV-1"), DeliveryFixture::issue("CRV-1"))).kind,
                 GitDelivery::SaveOutcome::Kind::failed);
        const auto failed = awaited(d.createTaskWorkspace(f.workspace("CRV-2"), DeliveryFixture::issue("CRV-2")));
        QVERIFY(!failed.ok());
        QCOMPARE(failed.error().description(), GitDeliveryError::command("could not upload the repository to the sandbox").description());
    }

    // The sandbox answers the commit lookups with anything but a full object id: nothing is
    // taken for a commit, so nothing of it reaches git on this machine.
    void sandboxCommitsAreFullObjectIDs_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("name") << QByteArray("HEAD\n");
        QTest::newRow("option") << QByteArray("--output=/tmp/x\n");
        QTest::newRow("short id") << QByteArray("0123abc\n");
        QTest::newRow("upper case") << QByteArray(QByteArray(40, 'A') + '\n');
        QTest::newRow("two lines") << QByteArray(QByteArray(40, 'a') + "\n--all\n");
        QTest::newRow("41 digits") << QByteArray(QByteArray(41, 'a') + '\n');
    }

    void sandboxCommitsAreFullObjectIDs()
    {
        QFETCH(QByteArray, answer);
        DeliveryFixture f;
        FakeBridge fake;
        const CloudflareTarget target{CloudflareBridge{fake.baseURL(), fake.token}, "habc", "demo"};
        GitDelivery d = sandboxDelivery(f, target);
        QVERIFY(awaited(d.createTaskWorkspace(f.workspace("CRV-1"), DeliveryFixture::issue("CRV-1"))).ok());
        const QString inSandbox = fake.hostPath(target.run("CRV-1").sandbox, "/workspace");
        commitFile(inSandbox, "fix.txt", "fixed\n", "agent fix");

        fake.execScript = [answer](const QString &, const QJsonObject &start) -> std::optional<QList<FakeBridge::Frame>> {
            const QStringList argv = start.value("argv").toVariant().toStringList();
            if (argv.mid(0, 2) != QStringList({"git", "rev-parse"}))
                return std::nullopt;
            return QList<FakeBridge::Frame>{FakeBridge::Frame::output(1, answer), FakeBridge::Frame::exit(0)};
        };
        const GitDelivery::SaveOutcome saved = runTask(d.saveTaskBranch(f.workspace("CRV-1"), DeliveryFixture::issue("CRV-1")));
        QCOMPARE(saved.reason, GitDelivery::SaveOutcome::Reason::taskBranchMissing);
        QVERIFY(git(f.project(), {"for-each-ref", "refs/heads/roduvize"}).isEmpty());
    }

    void runnerAndRemoval()
    {
        FakeBridge fake;
        const CloudflareWorkspaceTarget target(CloudflareTarget{CloudflareBridge{fake.baseURL(), fake.token}, "habc", "demo"});
        const auto runner = target.runnerFor("crv-1");
        const SandboxRunResult result = runTask(runner->run({"sh", "-c", "cat; echo \"$ONLY\""}, "/workspace", {{"ONLY", "x"}}, QByteArray("in:"), 30));
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.stdout, QByteArray("in:x\n"));
        fake.sandboxes.insert("habc-demo-crv-1");
        runTask(target.destroySandbox("crv-1"));
        QVERIFY(fake.sandboxes.isEmpty());
    }

    // A workspace's code reaches its sandbox under a fixed name in /tmp, so every sandbox
    // keeps its own: two of one bridge, and one of the same name on another bridge (a test
    // process running beside this one has its own), each read back only what they were sent.
    void sandboxesKeepTheirOwnTemporaryFiles()
    {
        FakeBridge fake;
        FakeBridge other;
        const CloudflareWorkspaceTarget here(CloudflareTarget{CloudflareBridge{fake.baseURL(), fake.token}, "habc", "demo"});
        const CloudflareWorkspaceTarget there(CloudflareTarget{CloudflareBridge{other.baseURL(), other.token}, "habc", "demo"});
        const QList<std::pair<std::shared_ptr<const SandboxRunner>, QByteArray>> sandboxes{
            {here.runnerFor("crv-1"), QByteArray(300000, 'a')},
            {here.runnerFor("crv-2"), QByteArray("b")},
            {there.runnerFor("crv-1"), QByteArray("cc")}};
        for (const auto &[runner, bytes] : sandboxes) {
            const SandboxRunResult uploaded = runTask(
                runner->run({"sh", "-c", "mkdir -p /tmp/corvane && cat > /tmp/corvane/base.bundle"}, "/workspace", {}, bytes, 30));
            QCOMPARE(uploaded.exitCode, 0);
        }
        for (const auto &[runner, bytes] : sandboxes) {
            const SandboxRunResult read = runTask(runner->run({"cat", "/tmp/corvane/base.bundle"}, "/", {}, std::nullopt, 30));
            QVERIFY2(read.stdout == bytes, qPrintable(QStringLiteral("%1 bytes read back, %2 sent: %3")
                                                          .arg(read.stdout.size()).arg(bytes.size()).arg(read.stderrTail())));
        }
        // This machine's paths that only look like a sandbox's are left as they are.
        const SandboxRunResult echoed =
            runTask(here.runnerFor("crv-1")->run({"echo", "/var/tmp", "/workspaces"}, "/", {}, std::nullopt, 30));
        QCOMPARE(echoed.stdout, QByteArray("/var/tmp /workspaces\n"));
    }
};

#include "support/TestMain.h"
PLINDOR_TEST_MAIN(TestCloudflareSandbox)
#include "tst_cloudflaresandbox.moc"
