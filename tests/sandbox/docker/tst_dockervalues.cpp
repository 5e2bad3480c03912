/*
 * Checks what the Docker layer derives from text and settings: engine info, listings and labels,
 * container names, docker run arguments and the agent's shell command, and then the preparation
 * that decides whether a run may start. The parsing and argument tests call free functions and
 * compare their results. The two preparation tests go through process-wide objects, so both
 * restore the worker services before looking at the result, because a failing QtTest check returns
 * from the function at once.
 */
#include "agent/AgentLaunchContext.h"
#include "agent/BrowserTrust.h"
#include "git/DataDirectory.h"
#include "sandbox/docker/AgentContainer.h"
#include "sandbox/docker/DockerInfo.h"
#include "sandbox/docker/DockerListing.h"
#include "sandbox/docker/DockerSandbox.h"
#include "sandbox/docker/EgressProxy.h"
#include "orchestrator/OrchestratorSubsystems.h"
#include "orchestrator/RunningEntry.h"
#include "orchestrator/Worker.h"
#include "orchestrator/WorkerSnapshot.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "ScriptedDocker.h"

#include <QRegularExpression>
#include <QTest>

using namespace corvane;

namespace {

// The space in the project name exercises both shell quoting and the cleaning of container names.
// The writable root keeps the tmpfs mounts of a read-only root out of the arguments until a test
// asks for them.
AgentLaunchContext context()
{
    AgentLaunchContext ctx;
    ctx.projectName = QStringLiteral("My App");
    ctx.workspace = {QStringLiteral("/ws/CRV-12"), QStringLiteral("CRV-12")};
    ctx.issue.identifier = QStringLiteral("CRV-12");
    ctx.config.docker.enabled = true;
    ctx.config.sandbox.readOnlyRoot = false;
    return ctx;
}

// Without a caDirectory the attachment brings no certificate mounts; the tests pass "/ca" when
// they want them.
SandboxAttachment attachment(const QString &caDirectory = {})
{
    SandboxAttachment a;
    a.network = QStringLiteral("corvane-sb-1");
    a.ip = QStringLiteral("10.9.0.5");
    a.proxyIP = QStringLiteral("10.9.0.2");
    a.caDirectory = caDirectory;
    return a;
}

// The words that follow `flag`, pairwise ("-e" NAME ...).
QStringList valuesOf(const QStringList &arguments, const QString &flag)
{
    QStringList values;
    // The bound i + 1 skips a flag in last place, which has no value, and copes with an empty
    // list. For example, {"-e", "A", "-e", "B"} gives A and B for "-e".
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == flag)
            values << arguments[i + 1];
    }
    return values;
}

} // namespace

class DockerValuesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void infoFromOutput_data();
    void infoFromOutput();
    void recordsJson();
    void labels_data();
    void labels();
    void listings();
    void containerNames();
    void runArguments_data();
    void runArguments();
    void attachedArguments();
    void agentCommand();
    void browserTrustInTheAgentCommand();
    void runPreparation_data();
    void runPreparation();
    void failedAttachIsANetworkSetupFailure();
};

void DockerValuesTest::infoFromOutput_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("error");
    // In this column -1 stands for "no count", matching the value_or(-1) in the test.
    QTest::addColumn<qint64>("cpus");
    QTest::newRow("version, numeric text, number")
        << R"({"ServerVersion":"27.1.1","NCPU":"10","MemTotal":8589934592})" << true << QString() << qint64(10);
    // A blank version is treated like a missing one: the engine counts as not running, and the
    // valid NCPU beside it is dropped too.
    QTest::newRow("blank version") << R"({"ServerVersion":"   ","NCPU":4})" << false << DockerInfoText::notRunning << qint64(-1);
    QTest::newRow("no version") << R"({"NCPU":4})" << false << DockerInfoText::notRunning << qint64(-1);
    QTest::newRow("not json") << "Cannot connect to the Docker daemon" << false << DockerInfoText::notRunning << qint64(-1);
}

void DockerValuesTest::infoFromOutput()
{
    QFETCH(QString, output);
    QFETCH(bool, available);
    QFETCH(QString, error);
    QFETCH(qint64, cpus);
    const DockerInfo info = dockerInfoFromOutput(output);
    QCOMPARE(info.available, available);
    QCOMPARE(info.error.value_or(QString()), error);
    QCOMPARE(info.cpus.value_or(-1), cpus);
    if (available) {
        QCOMPARE(info.memoryBytes, std::optional<qint64>(8589934592));
        // A field missing from the output stays an empty optional and does not become an empty
        // string.
        QVERIFY(!info.operatingSystem);
    } else {
        QVERIFY(!info.serverVersion && !info.cpus && !info.memoryBytes);
    }
}

void DockerValuesTest::recordsJson()
{
    // Empty optionals are left out of the JSON, not written as null.
    QCOMPARE(DockerInfo().toJson().jsonText(), QStringLiteral(R"({"available":false})"));
    DockerInfo info = dockerInfoFromOutput(R"({"ServerVersion":"24","OperatingSystem":"Debian","NCPU":2})");
    QCOMPARE(DockerInfo::fromJson(info.toJson()), std::optional<DockerInfo>(info));
    // "available" is required on reading, so a record with just a cpu count is refused.
    QVERIFY(!DockerInfo::fromJson(*JSONValue::parse(QStringView(u"{\"cpus\":2}"))));

    DockerContainer container{"abc", "n", "img", "Up", "running", "today", {{"k", "v"}}, {}, {}};
    const JSONValue json = container.toJson();
    QVERIFY(!json.lookup("cpu") && !json.lookup("memory"));
    QCOMPARE(DockerContainer::fromJson(json), std::optional<DockerContainer>(container));
    container.cpu = "1.5%";
    // An empty string is a value, unlike the unset optional above, and the round trip must keep
    // the two apart.
    container.memory = "";
    QCOMPARE(DockerContainer::fromJson(container.toJson()), std::optional<DockerContainer>(container));
    JSONValue::Object withoutLabels = json.toObject();
    // Labels are required on reading, whereas cpu and memory may be absent.
    withoutLabels.erase("labels");
    QVERIFY(!DockerContainer::fromJson(JSONValue(withoutLabels)));

    const DockerImage image{"sha", "corvane-agent", "latest", "1GB", "2 days ago"};
    QCOMPARE(DockerImage::fromJson(image.toJson()), std::optional<DockerImage>(image));
    JSONValue::Object withoutSize = image.toJson().toObject();
    withoutSize.erase("size");
    QVERIFY(!DockerImage::fromJson(JSONValue(withoutSize)));
}

void DockerValuesTest::labels_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pairs");
    // The pairs are flattened as key, value, key, value. QMap iterates in key order, so instance
    // comes before managed although the text has them the other way round.
    QTest::newRow("two") << "com.corvane.managed=true,com.corvane.instance=ab12"
                         << QStringList{"com.corvane.instance", "ab12", "com.corvane.managed", "true"};
    // Dropped are an entry without an equals sign, an empty entry, one with an empty value and one
    // with an empty key.
    QTest::newRow("odd entries skipped") << "plain,,key=,=value,a=1" << QStringList{"a", "1"};
    // The split is at the first equals sign; later ones belong to the value.
    QTest::newRow("value keeps equals") << "k=a=b" << QStringList{"k", "a=b"};
    QTest::newRow("later wins") << "k=1,k=2" << QStringList{"k", "2"};
}

void DockerValuesTest::labels()
{
    QFETCH(QString, text);
    QFETCH(QStringList, pairs);
    const QMap<QString, QString> parsed = parseDockerLabels(text);
    QStringList flat;
    for (auto it = parsed.cbegin(); it != parsed.cend(); ++it)
        flat << it.key() << it.value();
    QCOMPARE(flat, pairs);

    DockerContainer container;
    // The comparison is case-sensitive: just the lower-case "true" marks a container as managed.
    container.labels = {{"com.corvane.managed", "TRUE"}};
    QVERIFY(!container.isManaged());
    container.labels["com.corvane.managed"] = "true";
    QVERIFY(container.isManaged());
}

void DockerValuesTest::listings()
{
    // The listing has the full 64-character id while the stats use 12 characters, so the two have
    // to be joined on the shortened id.
    const QString id = QString(64, u'a');
    // Ids are cut to 12 characters, so the second record falls on the same key as the first and
    // replaces it, giving 2% and 3MiB. The array, the record without an id and the text that is
    // not JSON are skipped, which leaves one entry.
    const DockerStatsTable stats = parseContainerStats(
        "{\"ID\":\"aaaaaaaaaaaa\",\"CPUPerc\":\"1%\",\"MemUsage\":\"\"}\n{\"ID\":\"aaaaaaaaaaaaXX\",\"CPUPerc\":\"2%\",\"MemUsage\":\"3MiB\"}\n"
        "[1]\n{\"CPUPerc\":\"9%\"}\nnot json\n");
    QCOMPARE(stats.size(), 1);
    QCOMPARE(stats.value("aaaaaaaaaaaa"), (QPair<QString, QString>{"2%", "3MiB"}));

    // The blank line and the garbage add nothing, but the empty array is valid JSON and becomes a
    // container with a made-up id and empty fields. That makes three: the full record, bbbb and
    // the array.
    const QList<DockerContainer> containers = parseContainerListing(
        "{\"ID\":\"" + id + "\",\"Names\":\"one\",\"State\":\"running\",\"Labels\":\"a=b\"}\n\n"
        "garbage\n{\"ID\":\"bbbb\",\"Names\":7,\"State\":true}\n[]\n",
        stats);
    QCOMPARE(containers.size(), 3);
    QCOMPARE(containers[0].id, id);
    QCOMPARE(containers[0].cpu, std::optional<QString>("2%"));
    QCOMPARE(containers[0].labels.value("a"), QString("b"));
    // Numbers and booleans in text fields are taken over as text.
    QCOMPARE(containers[1].name, QString("7"));
    QCOMPARE(containers[1].state, QString("true"));
    // The stats have no row for bbbb, so its usage stays unset.
    QVERIFY(!containers[1].cpu && !containers[1].memory);
    QVERIFY(!containers[2].id.isEmpty());
    QVERIFY(containers[2].name.isEmpty() && containers[2].labels.isEmpty());

    const QString imageLines = "{\"Repository\":\"corvane-agent\",\"Tag\":\"latest\",\"Size\":123}\n \n";
    const QList<DockerImage> first = parseImageListing(imageLines);
    const QList<DockerImage> second = parseImageListing(imageLines);
    QCOMPARE(first.size(), 1);
    QCOMPARE(first[0].size, QString("123"));
    QCOMPARE(first[0].reference(), QString("corvane-agent:latest"));
    // The record has no id, so one is made up at every parse. Such ids cannot be used to recognise
    // an image across two listings.
    QVERIFY(first[0].id != second[0].id);
}

void DockerValuesTest::containerNames()
{
    const QString name = containerName("My App", "CRV-12");
    QVERIFY2(QRegularExpression("^corvane-my-app-crv-12-[0-9a-f]{1,8}$").match(name).hasMatch(), qPrintable(name));
    // The name must be the same for the same inputs, because the agent command uses it to find and
    // remove a leftover container before starting a new one.
    QCOMPARE(containerName("My App", "CRV-12"), name);
    QVERIFY(containerName("My App", "CRV-13").startsWith("corvane-my-app-crv-13-"));
    // With both parts empty, the separators around them remain and make three hyphens in a row.
    QVERIFY(QRegularExpression("^corvane---[0-9a-f]{1,8}$").match(containerName("", "")).hasMatch());

    const QString allowed = "abcdefghijklmnopqrstuvwxyz0123456789_.-";
    QCOMPARE(containerNameComponent(QString(50, u'x'), allowed, 40), QString(40, u'x'));
    // Letters are lower-cased and every character outside the allowed set becomes one hyphen: the
    // accented letter and the space give two, the slash and the colon one each.
    QCOMPARE(containerNameComponent(u"Caf\u00e9 a/b:c"_qs, allowed, 40), QString("caf--a-b-c"));
    // The letter and its combining accent count as one character, so they become a single hyphen
    // and the plain e does not survive.
    QCOMPARE(containerNameComponent(u"e\u0301x"_qs, allowed, 40), QString("-x"));
    // Inputs that sanitise alike still get names of their own.
    QVERIFY(containerName("a b", "k") != containerName("a:b", "k"));
}

void DockerValuesTest::runArguments_data()
{
    QTest::addColumn<std::optional<QString>>("memory");
    QTest::addColumn<std::optional<double>>("cpus");
    QTest::addColumn<QString>("memoryWord");
    QTest::addColumn<QStringList>("cpusWords");
    // Without a setting, memory falls back to 8g, while the cpu limit is left out altogether.
    QTest::newRow("defaults") << std::optional<QString>() << std::optional<double>() << "8g" << QStringList{};
    // A whole number of cpus is written with one decimal, so 2 becomes 2.0.
    QTest::newRow("16g, 2 cpus") << std::optional<QString>("16g") << std::optional<double>(2) << "16g" << QStringList{"2.0"};
    QTest::newRow("1.5 cpus") << std::optional<QString>() << std::optional<double>(1.5) << "8g" << QStringList{"1.5"};
}

void DockerValuesTest::runArguments()
{
    QFETCH(std::optional<QString>, memory);
    QFETCH(std::optional<double>, cpus);
    QFETCH(QString, memoryWord);
    QFETCH(QStringList, cpusWords);
    ServiceConfig config = context().config;
    config.docker.memory = memory;
    config.docker.cpus = cpus;
    config.docker.network = "mynet";
    const QStringList arguments = sandboxRunArguments(config, nullptr, false, ContainerUser{1000, 1000});
    QCOMPARE(valuesOf(arguments, "--pull"), QStringList{"never"}); // a missing image is never fetched
    QCOMPARE(valuesOf(arguments, "--memory"), QStringList{memoryWord});
    QCOMPARE(valuesOf(arguments, "--cpus"), cpusWords);
    // Taking everything from --add-host to the end also shows that these words come last.
    QCOMPARE(arguments.mid(arguments.indexOf("--add-host")),
             (QStringList{"--add-host", "host.docker.internal:host-gateway", "--network", "mynet"}));
    QCOMPARE(valuesOf(arguments, "--user"), QStringList{"1000:1000"});
    // Uid 1000 on a writable root needs no tmpfs, neither for its home nor for /tmp.
    QVERIFY(!arguments.contains("--tmpfs"));

    // Offline without an attachment: the seven fixed variables, then no network at all.
    const QStringList offline = sandboxRunArguments(config, nullptr, true, ContainerUser{1000, 1000});
    // Being offline wins over "mynet", which is still set in the configuration.
    QCOMPARE(offline.last(2), (QStringList{"--network", "none"}));
    QCOMPARE(valuesOf(offline, "-e").size(), 7);
    // The list ends with this variable, then --network and none, which puts the variable third
    // from the end.
    QCOMPARE(offline[offline.size() - 3], QString("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1"));

    // Another uid gets a home of its own; a read-only root's tmpfs home is theirs too.
    QCOMPARE(valuesOf(sandboxRunArguments(config, nullptr, false, ContainerUser{0, 0}), "--tmpfs"),
             QStringList{"/home/node:rw,nosuid,nodev,exec,size=4g,uid=0,gid=0"});
    // Now /tmp is mounted as well, and uid 1000 gets a tmpfs home that it did not need above.
    config.sandbox.readOnlyRoot = true;
    QCOMPARE(valuesOf(sandboxRunArguments(config, nullptr, false, ContainerUser{1000, 1000}), "--tmpfs"),
             (QStringList{"/tmp:rw,nosuid,nodev,size=2g", "/home/node:rw,nosuid,nodev,exec,size=4g,uid=1000,gid=1000"}));
}

void DockerValuesTest::attachedArguments()
{
    ServiceConfig config = context().config;
    config.docker.network = "mynet";
    const SandboxAttachment bare = attachment();
    // The attachment overrides both the configured network and the offline flag: "mynet" and
    // "none" must be absent although both are asked for here.
    const QStringList arguments = sandboxRunArguments(config, &bare, true, std::nullopt);
    QVERIFY(!arguments.contains("mynet") && !arguments.contains("--add-host") && !arguments.contains("none"));
    QCOMPARE(valuesOf(arguments, "--ip"), QStringList{"10.9.0.5"});
    QVERIFY(valuesOf(arguments, "-e").contains("HTTPS_PROXY=http://10.9.0.2:3128"));
    // The proxy's own address is exempt, so that requests to it are not sent through the proxy
    // itself.
    QVERIFY(valuesOf(arguments, "-e").contains("no_proxy=localhost,127.0.0.1,::1,10.9.0.2"));
    QVERIFY(!arguments.contains("-v"));

    const QStringList withCA = sandboxCAArguments(attachment("/ca"));
    QCOMPARE(valuesOf(withCA, "-v"), (QStringList{"/ca/ca.pem:/etc/corvane-ca/ca.pem:ro", "/ca/bundle.pem:/etc/corvane-ca/bundle.pem:ro"}));
    QCOMPARE(valuesOf(withCA, "-e").size(), 7);
}

void DockerValuesTest::agentCommand()
{
    AgentLaunchContext ctx = context();
    // Three cases in one list: a credential that must be dropped, a variable of the project's own,
    // and a name the command adds by itself and must not repeat.
    ctx.config.docker.passEnv = {"ANTHROPIC_API_KEY", "MY_TOKEN", "GIT_AUTHOR_NAME"};
    ctx.config.docker.extraArgs = {"--dns", "1.1.1.1"};
    ctx.environment = {{"MY_TOKEN", "secret-value-123"}};
    // The OAuth token comes in through the third argument and not through passEnv, so it is kept
    // while ANTHROPIC_API_KEY is filtered out.
    const QString command = agentContainerCommand({"claude", "-p"}, ctx, {"CLAUDE_CODE_OAUTH_TOKEN"}, ContainerUser{1000, 1000});
    const QString name = containerName("My App", "CRV-12");
    // A leftover container is removed first. The anchors ^/ and $ keep longer names that contain
    // this one from matching, and the instance label spares containers of other instances. With no
    // match, ids is empty and docker rm is skipped. exec then replaces the shell with docker run.
    QVERIFY(command.startsWith("ids=$(docker ps -aq --filter 'name=^/" + name + "$' --filter label=com.corvane.instance="
                               + instanceID() + "); [ -z \"$ids\" ] || docker rm -f $ids >/dev/null 2>&1; exec docker run --rm -i --init --name "
                               + name + " --label com.corvane.managed=true"));
    // Quotes appear just where the shell would split a word, as in the label with "My App".
    QVERIFY(command.contains(" --label 'com.corvane.project=My App' --label com.corvane.issue=CRV-12 -v /ws/CRV-12:/workspace -w /workspace "));
    // Variables go by name, sorted and once; docker.env never carries a credential in, and no
    // value reaches the command line.
    QVERIFY2(command.contains(" -e CLAUDE_CODE_OAUTH_TOKEN -e GIT_AUTHOR_EMAIL -e GIT_AUTHOR_NAME -e GIT_COMMITTER_EMAIL"
                              " -e GIT_COMMITTER_NAME -e MY_TOKEN --dns 1.1.1.1 corvane-agent:latest claude -p"),
             qPrintable(command));
    QVERIFY(!command.contains("ANTHROPIC_API_KEY"));
    // With a bare "-e MY_TOKEN" docker reads the value from its own environment, so the value has
    // no reason to be in the command.
    QVERIFY(!command.contains("secret-value-123"));
}

void DockerValuesTest::browserTrustInTheAgentCommand()
{
    // The agent's shell trusts the egress CA with the same lines the browser's trust scripts use.
    AgentLaunchContext ctx = context();
    ctx.config.browser.enabled = true;
    const QString lines = browserCertificateImport(SandboxContainer::caCertificate, "plindor-egress");
    QCOMPARE(browserTrustPrelude(), lines);
    // Without an attachment there is no CA to import, so the lines stay out even with the browser
    // enabled.
    QVERIFY(!agentContainerCommand({"claude"}, ctx, {}, std::nullopt).contains("certutil"));
    ctx.sandbox = attachment("/ca");
    const QString command = agentContainerCommand({"claude"}, ctx, {}, std::nullopt);
    QVERIFY2(command.contains(lines + u'\n'), qPrintable(command));
    QCOMPARE(command.count("certutil -d"), 2);
}

// Through the preparation that worker runs call once the layer is installed, as the program does.
void DockerValuesTest::runPreparation_data()
{
    QTest::addColumn<QStringList>("passEnv");
    QTest::addColumn<bool>("cloudflare");
    QTest::addColumn<QString>("refusal"); // a leading part of the message; empty: the run may start
    QTest::newRow("nothing passed") << QStringList{} << false << QString();
    QTest::newRow("own variables") << QStringList{"MY_TOKEN", "NPM_TOKEN"} << false << QString();
    // MY_TOKEN is passed as well, but the message names the credential alone.
    QTest::newRow("one credential")
        << QStringList{"MY_TOKEN", "ANTHROPIC_API_KEY"} << false
        << "docker_env_credential: docker.env passes ANTHROPIC_API_KEY into the container";
    // The names keep the order of passEnv; they are not sorted as in the agent command.
    QTest::newRow("two credentials")
        << QStringList{"OPENAI_API_KEY", "CLAUDE_CODE_OAUTH_TOKEN"} << false
        << "docker_env_credential: docker.env passes OPENAI_API_KEY, CLAUDE_CODE_OAUTH_TOKEN into";
    // The empty passEnv rules out a credential refusal, so this one can come from the provider
    // alone.
    QTest::newRow("cloudflare") << QStringList{} << true << "Cloudflare sandbox setup failed: ";
}

void DockerValuesTest::runPreparation()
{
    QFETCH(QStringList, passEnv);
    QFETCH(bool, cloudflare);
    QFETCH(QString, refusal);
    // These must be copies: a reference would follow the shared object when the hooks are
    // replaced, and nothing would be left to restore.
    const WorkerServices savedWorker = WorkerServices::shared();
    const OrchestratorSubsystems savedSubsystems = OrchestratorSubsystems::shared();
    installDockerSandbox();
    // Both hooks must be filled by the installation; the first is called below, which an empty
    // hook would not allow.
    QVERIFY(WorkerServices::shared().prepareSandbox);
    QVERIFY(OrchestratorSubsystems::shared().dockerImageExists);

    auto snapshot = std::make_shared<WorkerSnapshot>();
    snapshot->config.docker.enabled = true;
    snapshot->config.docker.passEnv = passEnv;
    // A network of the project's own: no egress proxy, so no relay for the credential either.
    snapshot->config.docker.network = QStringLiteral("project-net");
    if (cloudflare)
        snapshot->config.sandbox.provider = SandboxProvider::cloudflare;
    // An empty answer lets the run start; a WorkerResult refuses it and carries the reason in its
    // message.
    const std::optional<WorkerResult> result = test::runTask(WorkerServices::shared().prepareSandbox({}, nullptr, snapshot));
    // Restoring comes before the checks, since a failed one would return early and leave the
    // installed hooks to later tests.
    WorkerServices::shared() = savedWorker;
    OrchestratorSubsystems::shared() = savedSubsystems;

    if (refusal.isEmpty()) {
        QVERIFY2(!result, qPrintable(result ? result->message.value_or("") : QString()));
        return;
    }
    QVERIFY(result);
    QCOMPARE(result->outcome, RunRecord::Outcome::failed);
    QVERIFY2(result->message.value_or("").startsWith(refusal), qPrintable(result->message.value_or("")));
}

// The run's attachment behind the egress proxy fails: the run's error says where it failed.
void DockerValuesTest::failedAttachIsANetworkSetupFailure()
{
    const WorkerServices savedWorker = WorkerServices::shared();
    installDockerSandbox();
    test::ScriptedDocker docker;
    const QString refused = QStringLiteral("Unable to find image 'corvane-agent:latest' locally");
    // Docker run alone is refused. Other calls get a default ShellResult, so the failure can be
    // pinned to the start of the proxy container.
    docker.answer = [&](const QStringList &call) {
        return call.value(0) == QLatin1String("run") ? test::failure(refused) : ShellResult{};
    };
    // The proxy is shared by the whole process, so it is given the scripted docker before the
    // preparation can call it.
    EgressProxy &proxy = EgressProxy::shared();
    docker.install(proxy);

    auto snapshot = std::make_shared<WorkerSnapshot>();
    snapshot->projectName = QStringLiteral("My App");
    // No network is configured, unlike in runPreparation, so this run goes behind the egress
    // proxy.
    snapshot->config.docker.enabled = true;
    Issue issue;
    issue.id = QStringLiteral("1");
    issue.identifier = QStringLiteral("CRV-12");
    // The preparation gets a real entry so that the last check can show that a failed attach
    // leaves no sandbox on it.
    auto entry = std::make_shared<RunningEntry>(issue, std::nullopt, RunnerKind::claudeCode, SandboxProvider::docker,
                                                QDateTime::currentDateTimeUtc());
    const std::optional<WorkerResult> result = test::runTask(WorkerServices::shared().prepareSandbox({}, entry, snapshot));
    // The scripted docker is local to this function, so the shared proxy must not keep a runner
    // that refers to it.
    proxy.dockerRunner = {};
    WorkerServices::shared() = savedWorker;

    QVERIFY(result);
    QCOMPARE(result->outcome, RunRecord::Outcome::failed);
    // The whole text is compared: the step that failed, then what it was doing, then docker's own
    // words unchanged.
    QCOMPARE(result->message, QStringLiteral("sandbox network setup failed: could not start the egress proxy: ") + refused);
    QVERIFY(!entry->sandbox);
}

PLINDOR_TEST_MAIN(DockerValuesTest)
#include "tst_dockervalues.moc"
