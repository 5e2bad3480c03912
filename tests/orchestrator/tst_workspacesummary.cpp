/*
 * Covers the summaries of workspace folders: their order, their JSON form and how they are
 * gathered from disk. The last test builds a project repository and a root with clones in
 * different git states, sets fixed modification times, then runs localWorkspaceSummaries and
 * checks branch, saved and in-use values for each folder. All dates derive from one fixed instant,
 * so order and JSON text can be compared exactly.
 */
#include "orchestrator/WorkspaceSummary.h"

#include "../git/GitTestRepo.h"
#include "model/SanitizedKey.h"
#include "process/ChildEnvironment.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "workspace/WorkspaceManager.h"

#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// 2026-01-01T00:00:00Z, the text expected in the JSON below.
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);

// Branch and saved state are left unknown and the folder is not in use, which is also what a JSON
// object with just the required keys yields.
WorkspaceSummary summary(const QString &key, std::optional<QDateTime> modified)
{
    return {key, modified, std::nullopt, std::nullopt, false};
}

void setModified(const QString &path, const QDateTime &when)
{
    // touch reads "@" plus a number as seconds since the epoch. Only whole seconds get through, so
    // times to be compared exactly must have no fraction.
    const QString stamp = QStringLiteral("@") + QString::number(when.toSecsSinceEpoch());
    QCOMPARE(QProcess::execute(QStringLiteral("touch"), {QStringLiteral("-d"), stamp, path}), 0);
}

} // namespace

class TestWorkspaceSummary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sortsNewestFirstWithUndatedLast();
    void jsonRoundTripAndRequiredKeys();
    void summarisesEveryWorkspaceFolder();
};

void TestWorkspaceSummary::sortsNewestFirstWithUndatedLast()
{
    // Two pairs tie, "old" with "old2" on t0 and "u1" with "u2" on no date; each pair must come
    // out in the order given here.
    QList<WorkspaceSummary> list = {summary("u1", std::nullopt), summary("old", t0), summary("u2", std::nullopt),
                                    summary("new", t0.addSecs(60)), summary("old2", t0)};
    sortWorkspaceSummaries(list);
    QStringList keys;
    for (const WorkspaceSummary &s : list)
        keys.append(s.key);
    QCOMPARE(keys, QStringList({"new", "old", "old2", "u1", "u2"}));
}

void TestWorkspaceSummary::jsonRoundTripAndRequiredKeys()
{
    const WorkspaceSummary full{"CRV-1", t0, QStringLiteral("roduvize/crv-1"), true, true};
    QCOMPARE(full.toJson().jsonText(),
             QStringLiteral("{\"branch\":\"roduvize/crv-1\",\"in_use\":true,\"key\":\"CRV-1\","
                            "\"modified\":\"2026-01-01T00:00:00Z\",\"saved\":true}"));
    QCOMPARE(WorkspaceSummary::fromJson(full.toJson()).value(), full);

    // The unknown key "x" is ignored and absent optional keys read as no value; key and in_use are
    // both required, as the two failures below show.
    const auto bare = WorkspaceSummary::fromJson(*JSONValue::parse(QStringLiteral("{\"key\":\"A\",\"in_use\":false,\"x\":1}")));
    QVERIFY(bare.ok());
    QCOMPARE(bare.value(), summary("A", std::nullopt));
    QVERIFY(!WorkspaceSummary::fromJson(*JSONValue::parse(QStringLiteral("{\"key\":\"A\"}"))).ok());
    QVERIFY(!WorkspaceSummary::fromJson(*JSONValue::parse(QStringLiteral("{\"in_use\":true}"))).ok());
}

void TestWorkspaceSummary::summarisesEveryWorkspaceFolder()
{
    QTemporaryDir temp;
    const QString project = temp.filePath("project");
    const QString base = initRepository(project);
    // Both branches start at base. After the next commit, "moved" is forced on to it, so the
    // project's copy is one commit ahead of the clone made below.
    git(project, {"branch", "roduvize/same", base});
    git(project, {"branch", "roduvize/moved", base});
    commitFile(project, "moved.txt", "x\n");
    git(project, {"branch", "-f", "roduvize/moved", "HEAD"});

    WorkspaceManager manager;
    manager.root = temp.filePath("root");
    QDir().mkpath(manager.root);
    const auto clone = [&](const QString &key, const QString &branch) {
        const QString path = manager.root + '/' + key;
        git(temp.path(), {"clone", "--quiet", project, path});
        // -B sets the branch to base even if the clone already has it at another commit.
        git(path, {"checkout", "--quiet", "-B", branch, base});
        return path;
    };
    clone("same", "roduvize/same");
    clone("moved", "roduvize/moved");
    const QString onlyHere = clone("local", "roduvize/local-only");
    const QString detached = clone("detached", "main");
    git(detached, {"checkout", "--quiet", "--detach"});
    const QString empty = manager.root + "/empty";
    QDir().mkpath(empty);
    // A repository without commits: HEAD names a branch, but there is no commit to compare, so
    // saved stays unknown.
    git(empty, {"init", "--quiet", "-b", "roduvize/new"});
    // The hidden folder and the plain file must not turn up among the summaries.
    QDir().mkpath(manager.root + "/.hidden");
    writeFile(manager.root + "/plain-file", "x");

    // The running issue's identifier needs its sanitised key to name a folder.
    const QString runningKey = sanitizedKey(QStringLiteral("CRV 9"));
    QDir().mkpath(manager.root + '/' + runningKey);

    // Times are set last, since creating entries in a folder changes its modification time.
    setModified(onlyHere, t0.addSecs(300));
    for (const char *key : {"same", "moved", "detached", "empty"})
        setModified(manager.root + "/" + key, t0);
    setModified(manager.root + '/' + runningKey, t0.addSecs(100));

    const QList<WorkspaceSummary> summaries = runTask(localWorkspaceSummaries(
        manager, project, [&] { return QSet<QString>{sanitizedKey(QStringLiteral("CRV 9"))}; }));

    QHash<QString, WorkspaceSummary> byKey;
    for (const WorkspaceSummary &s : summaries)
        byKey.insert(s.key, s);
    // The four clones, "empty" and the running issue's folder.
    QCOMPARE(summaries.size(), 6);
    // Newest first: t0 + 300 s, then the running issue's folder at t0 + 100 s, then the four at
    // t0.
    QCOMPARE(summaries.first().key, QStringLiteral("local"));
    QCOMPARE(summaries[1].key, runningKey);
    // Saved is true here because the project has this branch at the clone's own commit.
    QCOMPARE(byKey["same"], (WorkspaceSummary{"same", t0, QStringLiteral("roduvize/same"), true, false}));
    // The project's branch points at another commit than the clone's, so it does not count as
    // saved.
    QCOMPARE(byKey["moved"].saved, std::optional(false));
    // The project has no branch of this name at all, which gives false and not unknown.
    QCOMPARE(byKey["local"].saved, std::optional(false));
    QCOMPARE(byKey["detached"].branch, std::nullopt);
    QCOMPARE(byKey["detached"].saved, std::nullopt);
    QCOMPARE(byKey["empty"].branch, QStringLiteral("roduvize/new"));
    QCOMPARE(byKey["empty"].saved, std::nullopt);
    QVERIFY(byKey[runningKey].inUse);
    QVERIFY(!byKey["same"].inUse);
}

PLINDOR_TEST_MAIN(TestWorkspaceSummary)
#include "tst_workspacesummary.moc"
