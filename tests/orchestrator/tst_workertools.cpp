/*
 * Checks which tool server address an agent is handed, depending on where it runs. Each data row
 * pairs sandbox settings and a URL on the host with the expected address, and the test function
 * turns the row into a config and a running entry for agentToolsURL.
 */
#include "WorkerTestSupport.h"

#include "agent/SandboxServices.h"
#include "orchestrator/Worker.h"
#include "support/TestMain.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;

class TestWorkerTools : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void toolAddressAsTheAgentSeesIt_data();
    void toolAddressAsTheAgentSeesIt();
};

void TestWorkerTools::toolAddressAsTheAgentSeesIt_data()
{
    QTest::addColumn<std::optional<SandboxProvider>>("provider");
    QTest::addColumn<bool>("dockerBlock");
    QTest::addColumn<QString>("toolsBase");
    QTest::addColumn<bool>("cloudflare");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("address");

    const QString url = QStringLiteral("http://127.0.0.1:7878/mcp/0123abcd");
    QTest::newRow("host") << std::optional<SandboxProvider>() << false << QString() << false << url << url;
    QTest::newRow("docker through the egress proxy")
        << std::optional(SandboxProvider::docker) << false << "http://10.0.0.2:7870" << false << url
        << "http://10.0.0.2:7870/mcp/0123abcd";
    // Inside a container localhost is the container itself, so only the host name changes; port
    // 7878 and the path stay.
    QTest::newRow("docker network of its own") << std::optional<SandboxProvider>() << true << QString() << false
                                               << "http://localhost:7878/mcp/0123abcd"
                                               << "http://host.docker.internal:7878/mcp/0123abcd";
    // The relay puts the path under /tools, and the query has to survive the rewrite.
    QTest::newRow("cloudflare relay") << std::optional(SandboxProvider::cloudflare) << false << QString() << true
                                      << url + "?x=1" << "http://198.18.0.1/tools/mcp/0123abcd?x=1";
    // A provider set explicitly wins over an enabled docker block, so the loopback address stays.
    QTest::newRow("host keeps a provider-less address") << std::optional(SandboxProvider::host) << true << QString()
                                                        << false << url << url;
}

void TestWorkerTools::toolAddressAsTheAgentSeesIt()
{
    QFETCH(std::optional<SandboxProvider>, provider);
    QFETCH(bool, dockerBlock);
    QFETCH(QString, toolsBase);
    QFETCH(bool, cloudflare);
    QFETCH(QString, url);
    QFETCH(QString, address);

    ServiceConfig config;
    config.sandbox.provider = provider;
    config.docker.enabled = dockerBlock;
    // The entry's provider is host in every row, so the differences come from the config, the
    // attachment and the cloudflare run.
    RunningEntry entry(makeIssue("1", "CRV-1"), std::nullopt, RunnerKind::claudeCode, SandboxProvider::host,
                       QDateTime::currentDateTimeUtc());
    if (!toolsBase.isEmpty()) {
        auto attachment = std::make_shared<SandboxAttachment>();
        attachment->toolsBase = toolsBase;
        entry.sandbox = attachment;
    }
    if (cloudflare)
        entry.cloudflare = std::make_shared<CloudflareRun>();
    QCOMPARE(agentToolsURL(ToolSessionRegistration{QStringLiteral("0123abcd"), url}, entry, config), address);
}

PLINDOR_TEST_MAIN(TestWorkerTools)
#include "tst_workertools.moc"
