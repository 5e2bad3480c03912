#include "LinksFixture.h"

#include "links/LinkPlan.h"
#include "links/ProjectLinks.h"
#include "orchestrator/Preflight.h"
#include "support/LoginProfile.h"
#include "support/TestMain.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString apiShares = QStringLiteral("share_with: [web]\nsandbox:\n  network:\n    allow: [api.example.com]\n"
                                         "preview:\n  command: npm start\n  port: 4000\n");

QMap<QString, QString> tokens() { return {{QStringLiteral("NPM_TOKEN"), QStringLiteral("secret")}, {QStringLiteral("GIT_TOKEN"), QString()}}; }

} // namespace

class TestLinkPlan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row: the links of project "web", the provider, and the plan's problems.
    void problems_data()
    {
        QTest::addColumn<QString>("frontMatter");
        QTest::addColumn<int>("provider");
        QTest::addColumn<QStringList>("problems");
        const int docker = int(SandboxProvider::docker), host = int(SandboxProvider::host), cloudflare = int(SandboxProvider::cloudflare);
        QTest::newRow("self") << "links:\n  packages:\n    - {name: lib, from: source, project: web}\n" << docker
                              << QStringList{"package lib: a project can't link to itself"};
        QTest::newRow("missing on docker") << "links:\n  packages:\n    - {name: lib, from: source, project: nope}\n" << docker
                                           << QStringList{"package lib: project nope isn't in Plindor on this host"};
        QTest::newRow("missing on host") << "links:\n  services:\n    - {name: db, env: DB_URL, project: nope}\n" << host
                                         << QStringList{"service db: project nope isn't in Plindor on this machine"};
        QTest::newRow("not shared") << "links:\n  packages:\n    - {name: lib, from: source, project: docs}\n" << docker
                                    << QStringList{"package lib: docs doesn't share with web (add share_with: [web] to its WORKFLOW.md)"};
        QTest::newRow("source on host") << "links:\n  packages:\n    - {name: lib, from: source, project: api}\n" << host
                                        << QStringList{"package lib: source links need a sandbox (Docker or Cloudflare)"};
        QTest::newRow("sidecar on cloudflare") << "links:\n  services:\n    - {name: api, env: API_URL, project: api}\n" << cloudflare
                                               << QStringList{"service api: running a linked project next to the agent needs Docker (on Cloudflare, use url: for now)"};
        QTest::newRow("sidecar open network") << "sandbox:\n  network:\n    mode: open\nlinks:\n  services:\n    - {name: api, env: API_URL, project: api}\n"
                                              << docker << QStringList{"service api: linked services need sandbox.network.mode: allowlist"};
        QTest::newRow("sidecar without preview") << "links:\n  services:\n    - {name: d, env: D_URL, project: docs2}\n" << docker
                                                 << QStringList{"service d: docs2 has no preview: settings (command and port) to run its app"};
        QTest::newRow("empty token, then a settings error first")
            << "links:\n  packages:\n    - {name: a, from: git, url: 'https://git.example.com/a.git', token_env: GIT_TOKEN}\n    - {name: '', from: registry}\n"
            << docker << QStringList{"links.packages[1]: name is required", "package a: GIT_TOKEN isn't set (Project → Environment, or Settings → Environment)"};
    }
    void problems()
    {
        QFETCH(QString, frontMatter);
        QFETCH(int, provider);
        QFETCH(QStringList, problems);
        LinksFixture fixture;
        fixture.addProject(QStringLiteral("web"), frontMatter);
        fixture.addProject(QStringLiteral("api"), apiShares);
        fixture.addProject(QStringLiteral("docs"), QString());
        fixture.addProject(QStringLiteral("docs2"), QStringLiteral("share_with: [web]\n"));
        Orchestrator &web = fixture.orchestrator(QStringLiteral("web"));
        const LinkPlan plan = LinkPlan::build(*web.config(), QStringLiteral("web"), SandboxProvider(provider),
                                              linkedProjects(web), tokens());
        QCOMPARE(plan.problems, problems);
        QVERIFY(plan.sources.isEmpty() && plan.sidecars.isEmpty());
    }

    void sourcesSidecarsAndAuthentication()
    {
        LinksFixture fixture;
        fixture.addProject(QStringLiteral("web"),
                           QStringLiteral("links:\n  packages:\n"
                                          "    - {name: '@acme/ui', from: registry, registry: 'https://npm.example.com:8443/r', token_env: NPM_TOKEN}\n"
                                          "    - {name: tool, from: git, url: 'https://git.example.com/t.git', ref: v1, token_env: NPM_TOKEN}\n"
                                          "    - {name: lib, from: source, project: api}\n"
                                          "  services:\n    - {name: search, env: SEARCH_URL, url: 'https://search.example.com/'}\n"
                                          "    - {name: api, env: API_URL, project: api, ref: main}\n"));
        fixture.addProject(QStringLiteral("api"), apiShares);
        Orchestrator &web = fixture.orchestrator(QStringLiteral("web"));
        const LinkPlan plan = LinkPlan::build(*web.config(), QStringLiteral("web"), SandboxProvider::docker, linkedProjects(web), tokens());

        QVERIFY2(plan.problems.isEmpty(), qPrintable(plan.problems.join('\n')));
        QCOMPARE(plan.allow, (QStringList{"npm.example.com:8443", "git.example.com", "api.example.com", "search.example.com"}));
        QCOMPARE(plan.passNames, (QStringList{"NPM_TOKEN", "SEARCH_URL", "API_URL"}));
        QCOMPARE(plan.env, (QMap<QString, QString>{{"SEARCH_URL", "https://search.example.com/"}}));
        QCOMPARE(plan.sources.size(), 1);
        QCOMPARE(plan.sources.first().ref, QStringLiteral("HEAD"));
        QCOMPARE(plan.sources.first().linked.project.name, QStringLiteral("api"));
        QCOMPARE(plan.sidecars.size(), 1);
        QCOMPARE(plan.sidecars.first().ref, QStringLiteral("main"));
        QCOMPARE(plan.sidecars.first().port, 4000);
        const QString expectedPrelude =
                 QStringLiteral("# Plindor links: registry and git authentication (tokens stay in the environment)\n"
                                "export NPM_CONFIG_USERCONFIG=\"$HOME/.corvane-npmrc\"\n"
                                "printf '%s\\n' @acme:registry=https://npm.example.com:8443/r/ "
                                "'//npm.example.com:8443/r:_authToken=${NPM_TOKEN}' > \"$NPM_CONFIG_USERCONFIG\"\n"
                                "git config --global --replace-all credential.https://git.example.com.helper "
                                "'!f() { echo username=oauth2; echo \"password=$NPM_TOKEN\"; }; f'");
        QVERIFY2(*plan.prelude == expectedPrelude, qPrintable(*plan.prelude));
        QCOMPARE(plan.notes.first(), QStringLiteral("@acme/ui comes from the registry https://npm.example.com:8443/r/ (authentication is set up)."));
        QVERIFY(!plan.prelude->contains(QStringLiteral("secret")));

        const QString commit(40, u'a');
        QVERIFY(plan.sidecars.first().agentNote("http://10.0.0.5:4000", commit, true)
                    .startsWith(QStringLiteral("The api service (project api at main, aaaaaaaaaa) is running at http://10.0.0.5:4000 (also in $API_URL).")));
        QVERIFY(plan.sidecars.first().agentNote("http://10.0.0.5:4000", commit, false).contains(QStringLiteral("see .corvane/services/api.log")));
        QVERIFY(plan.sources.first().agentNote("/deps/api", commit).startsWith(QStringLiteral("lib is linked to the source of project api at HEAD (aaaaaaaaaa), read-only at /deps/api.")));
    }

    // Services whose names give one container name: the plan refuses the second, so the
    // preflight stops dispatch before a start could remove the first one's container.
    void servicesSharingAContainerName_data()
    {
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("problem"); // empty: none
        QTest::newRow("same name") << "api" << "service api: its container would be the one of service api "
                                               "(names of linked services must differ in more than letter case)";
        QTest::newRow("other case") << "API" << "service API: its container would be the one of service api "
                                                "(names of linked services must differ in more than letter case)";
        QTest::newRow("other name") << "api2" << "";
    }
    void servicesSharingAContainerName()
    {
        QFETCH(QString, second);
        QFETCH(QString, problem);
        LinksFixture fixture;
        fixture.host.globals.insert(QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("sk-ant-api03-test"));
        installProjectLinks();
        fixture.addProject(QStringLiteral("web"), QStringLiteral("runner: codex\ndocker:\n  enabled: true\nlinks:\n  services:\n"
                                                                 "    - {name: api, env: API_URL, project: api}\n"
                                                                 "    - {name: ") + second + QStringLiteral(", env: OTHER_URL, project: api}\n"));
        fixture.addProject(QStringLiteral("api"), apiShares);
        Orchestrator &web = fixture.orchestrator(QStringLiteral("web"));
        const LinkPlan plan = LinkPlan::build(*web.config(), QStringLiteral("web"), SandboxProvider::docker, linkedProjects(web), tokens());
        QCOMPARE(plan.problems, problem.isEmpty() ? QStringList() : QStringList{problem});
        QCOMPARE(plan.sidecars.size(), problem.isEmpty() ? 2 : 1);
        web.preflight(*web.config());
        if (!problem.isEmpty())
            QCOMPARE(web.preflightError().value_or(QString()), QStringLiteral("links: ") + problem);
        else
            QVERIFY(!web.preflightError().value_or(QString()).startsWith(QStringLiteral("links:")));
    }

    // The preflight stops dispatch with the first problem; the plan reads the linked project's
    // WORKFLOW.md again once it changes.
    void preflightReportsTheFirstProblem()
    {
        LinksFixture fixture;
        fixture.host.globals.insert(QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("sk-ant-api03-test"));
        installProjectLinks();
        fixture.addProject(QStringLiteral("web"), QStringLiteral("runner: codex\ndocker:\n  enabled: true\nlinks:\n  packages:\n    - {name: lib, from: source, project: api}\n"));
        const Project api = fixture.addProject(QStringLiteral("api"), QString());
        Orchestrator &web = fixture.orchestrator(QStringLiteral("web"));
        {
            // The banner's preflight runs on the GUI thread, maybe while a slow login profile is
            // still being read: the problems wait for no PATH (a wait there stops this build).
            const LoginProfile profile(QDir::homePath(), "sleep 20\n");
            web.preflight(*web.config());
        }
        QCOMPARE(web.preflightError().value_or(QString()),
                 QStringLiteral("links: package lib: api doesn't share with web (add share_with: [web] to its WORKFLOW.md)"));

        // A later modification time, so the cached configuration is read again, whatever the
        // file system's clock says between two writes this close together.
        const QDateTime written = QFileInfo(api.workflowPath).lastModified();
        writeFile(api.workflowPath, workflowText(QStringLiteral("share_with: [web]\n")).toUtf8());
        QFile rewritten(api.workflowPath);
        QVERIFY(rewritten.open(QIODevice::ReadWrite)
                && rewritten.setFileTime(written.addSecs(2), QFileDevice::FileModificationTime));
        rewritten.close();
        web.preflight(*web.config());
        QVERIFY2(!web.preflightError() || !web.preflightError()->startsWith(QStringLiteral("links:")),
                 qPrintable(web.preflightError().value_or(QString())));
    }
};

PLINDOR_TEST_MAIN(TestLinkPlan)
#include "tst_linkplan.moc"
