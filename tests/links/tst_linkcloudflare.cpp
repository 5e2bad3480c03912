// Links of a Cloudflare run against the fake bridge, whose exec channel runs the copy for real
// in a folder standing in for the sandbox.
#include "LinksFixture.h"

#include "links/LinkSnapshots.h"
#include "links/ProjectLinks.h"
#include "orchestrator/RunningEntry.h"
#include "orchestrator/WorkerSnapshot.h"
#include "sandbox/cloudflare/CloudflareRelay.h"
#include "sandbox/cloudflare/CloudflareSandbox.h"
#include "support/FakeBridge.h"
#include "support/TestMain.h"
#include "workspace/WorkspaceManager.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// A file that can't be opened gives "<missing>", so a failed comparison tells an absent file from
// an empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// Both tests go through prepare(), which calls the process-wide WorkerServices just as a worker
// would. They then look at both ends: the files in the fake sandbox, and what the run holds on the
// host, namely its relay route and its claim on the exported snapshot.
class TestLinkCloudflare : public QObject
{
    Q_OBJECT

    struct Run
    {
        std::shared_ptr<RunningEntry> entry;
        std::shared_ptr<WorkerSnapshot> snapshot;
        // Empty when the preparation succeeded; otherwise the result that ends the run.
        std::optional<WorkerResult> failure;
    };

    // web links api's code; the worker's preparation of WEB-1 in a Cloudflare sandbox.
    static Run prepare(LinksFixture &fixture, FakeBridge &fake, QString *sha)
    {
        // Bridge address and token go into the host before web's orchestrator is created below,
        // because creating it loads the workflow.
        fixture.host.defaults.cloudflareBridgeURL = fake.baseURL().toString();
        fixture.host.globals.insert(QStringLiteral("CORVANE_CLOUDFLARE_TOKEN"), fake.token);
        // A link has two sides: api shares itself with web here, and web asks for the package in
        // its own front matter below.
        const Project api = fixture.addProject(QStringLiteral("api"), QStringLiteral("share_with: [web]\n"));
        *sha = commitFile(api.repoPath, QStringLiteral("lib.js"), "module.exports = 42;\n", QStringLiteral("lib"));
        // Both projects must be added before orchestrator() is called, since it looks the name up
        // in the host's list and would otherwise go on with an empty project.
        fixture.addProject(QStringLiteral("web"), QStringLiteral("sandbox:\n  provider: cloudflare\n"
                                                                 "links:\n  packages:\n    - {name: lib, from: source, project: api}\n"));
        Orchestrator &web = fixture.orchestrator(QStringLiteral("web"));

        Issue issue;
        issue.id = QStringLiteral("id-web-1");
        issue.identifier = QStringLiteral("WEB-1");
        issue.title = issue.identifier;
        issue.state = QStringLiteral("Todo");
        Run run;
        run.entry = std::make_shared<RunningEntry>(issue, std::nullopt, RunnerKind::claudeCode, SandboxProvider::cloudflare,
                                                   QDateTime::currentDateTimeUtc());
        run.snapshot = std::make_shared<WorkerSnapshot>();
        // Fills in by hand what the preparation reads from the snapshot. The dereferences here
        // need a loaded workflow, which fixture.orchestrator() has already seen to.
        run.snapshot->config = *web.config();
        run.snapshot->projectName = web.project().name;
        run.snapshot->environment = web.hookEnvironment(LoginEnvironment::knownNow());
        run.snapshot->workspaceManager = *web.makeWorkspaceManager(LoginEnvironment::knownNow());
        run.failure = awaitResult(WorkerServices::shared().prepareSandbox(QPointer<Orchestrator>(&web), run.entry, run.snapshot));
        return run;
    }

    // The fixture returns the same orchestrator that prepare() used. The run is const, but its
    // entry is shared, so the release still changes what the caller sees there.
    static void release(LinksFixture &fixture, const Run &run)
    {
        runTask(WorkerServices::shared().releaseSandbox(QPointer<Orchestrator>(&fixture.orchestrator(QStringLiteral("web"))), run.entry));
    }

private Q_SLOTS:
    void init()
    {
        // Saved before the two install calls, so that cleanup() puts back the services as they
        // were without them.
        m_savedWorker = WorkerServices::shared();
        installCloudflareSandbox();
        installProjectLinks();
    }

    // Qt Test calls this after each test function, including one that a failed check left early,
    // so the installed services don't carry over.
    void cleanup() { WorkerServices::shared() = m_savedWorker; }

    // The agent finds api's code, read-only and at the exported commit, where its note says.
    void runFindsTheSnapshotInTheSandbox()
    {
        LinksFixture fixture;
        FakeBridge fake;
        QString sha;
        const Run run = prepare(fixture, fake, &sha);
        QVERIFY2(!run.failure, qPrintable(run.failure ? run.failure->message.value_or(QString()) : QString()));
        QVERIFY(run.entry->cloudflare);
        QCOMPARE(fake.sandboxes.size(), 1);

        // Translates the path inside the sandbox into the folder on this machine that stands in
        // for it, so the copied files can be read directly.
        const QString copy = fake.hostPath(run.entry->cloudflare->sandbox, QStringLiteral("/home/node/deps/api"));
        QCOMPARE(readFile(copy + QStringLiteral("/lib.js")), QByteArray("module.exports = 42;\n"));
        QCOMPARE(readFile(copy + QStringLiteral("/.corvane-ref")).trimmed(), sha.toUtf8());
        // Looks at the permission bit instead of trying to write, as a write by root would succeed
        // regardless.
        QVERIFY(!(QFileInfo(copy + QStringLiteral("/lib.js")).permissions() & QFile::WriteOwner));
        QVERIFY2(run.snapshot->linkNotes.join(u'\n').contains(QStringLiteral("/home/node/deps/api")),
                 qPrintable(run.snapshot->linkNotes.join(u'\n')));
        // Snapshots are kept per project and commit, so this path names exactly the export this
        // run uses. It must be held while the run lives and let go on release.
        const QString snapshotDir = LinkSnapshots::projectFolder(QStringLiteral("api")) + u'/' + sha;
        QVERIFY(LinkSnapshots::inUse(snapshotDir));

        release(fixture, run);
        QVERIFY(!LinkSnapshots::inUse(snapshotDir));
        QCOMPARE(CloudflareRelay::shared().activeRoutes(), 0);
        QVERIFY(!run.entry->cloudflare); // the run's sandbox is no longer its own once released
    }

    // A copy the sandbox refuses ends the run before its agent: route, run and hold go back.
    void failedCopyEndsTheRun()
    {
        LinksFixture fixture;
        FakeBridge fake;
        // Answers only the command that unpacks the archive, recognised by "tar -x" in its third
        // argument. The size check comes first because shorter commands have no such argument.
        fake.execScript = [](const QString &, const QJsonObject &start) -> std::optional<QList<FakeBridge::Frame>> {
            const QJsonArray argv = start.value(QStringLiteral("argv")).toArray();
            if (argv.size() < 3 || !argv.at(2).toString().contains(QStringLiteral("tar -x")))
                return std::nullopt;
            return QList<FakeBridge::Frame>{FakeBridge::Frame::output(2, "No space left on device\n"), FakeBridge::Frame::exit(2)};
        };
        // Gives the bridge a denied host to report, so the empty list expected at the end shows
        // that nobody asked, not that there was nothing to tell.
        fake.deniedReply = R"({"denied":["blocked.example.com"]})";
        QString sha;
        const Run run = prepare(fixture, fake, &sha);
        QVERIFY(run.failure);
        QCOMPARE(run.failure->outcome, RunRecord::Outcome::failed);
        // The message names the link and the step, and ends with the command's own error output
        // without its trailing newline.
        QCOMPARE(run.failure->message.value_or(QString()),
                 QStringLiteral("links: package lib: couldn't copy the linked code into the sandbox: No space left on device"));
        // release() isn't called in this test: the failed preparation itself has to give back the
        // sandbox, the route and the snapshot.
        QVERIFY(!run.entry->cloudflare);
        QCOMPARE(CloudflareRelay::shared().activeRoutes(), 0);
        QVERIFY(!LinkSnapshots::inUse(LinkSnapshots::projectFolder(QStringLiteral("api")) + u'/' + sha));
        // A run that never started has no denied hosts to collect.
        for (const FakeBridge::Call &call : fake.calls)
            QVERIFY2(!call.path.endsWith("/denied"), call.path.constData());
        QVERIFY(run.entry->blockedHosts().isEmpty());
    }

private:
    WorkerServices m_savedWorker;
};

PLINDOR_TEST_MAIN(TestLinkCloudflare)
#include "tst_linkcloudflare.moc"
