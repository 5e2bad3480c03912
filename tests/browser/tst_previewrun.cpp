#include "agent/AgentLaunchContext.h"
#include "agent/AgentSessionFactory.h"
#include "support/FakeExecutables.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace corvane;

namespace {

struct ProcStat
{
    char state = 0;
    qint32 parent = 0;
};

std::optional<ProcStat> procStat(qint32 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = file.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 2 || fields[0].isEmpty())
        return std::nullopt;
    return ProcStat{fields[0][0], fields[1].toInt()};
}

bool isGone(qint32 pid)
{
    const std::optional<ProcStat> stat = procStat(pid);
    return !stat || stat->state == 'Z' || stat->state == 'X';
}

// `root` and every live process below it, by the parent links of the moment.
QList<qint32> processTree(qint32 root)
{
    QMultiMap<qint32, qint32> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint32 pid = entry.toInt(&numeric);
        if (!numeric || isGone(pid))
            continue;
        if (const std::optional<ProcStat> stat = procStat(pid))
            children.insert(stat->parent, pid);
    }
    QList<qint32> tree = {root};
    for (qsizetype i = 0; i < tree.size(); ++i)
        tree += children.values(tree[i]);
    return tree;
}

QList<qint32> survivors(const QList<qint32> &pids)
{
    QList<qint32> alive;
    for (const qint32 pid : pids) {
        if (!isGone(pid))
            alive.append(pid);
    }
    return alive;
}

} // namespace

class TestPreviewRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stopEndsTheWholeWrappedRun_data()
    {
        QTest::addColumn<bool>("wrapperKilledFirst");
        QTest::newRow("stopped") << false;
        QTest::newRow("wrapper killed before the stop") << true;
    }

    void stopEndsTheWholeWrappedRun()
    {
        // A host run behind the preview wrapper: the agent and the preview run in process groups
        // of their own, and the preview ignores SIGTERM. A stop must leave nothing of it behind.
        QFETCH(bool, wrapperKilledFirst);
        test::TestEnvironment environment;
        test::FakeExecutables fakes;
        QTemporaryDir dir;
        const QString started = dir.filePath("agent-started");
        fakes.addScript("claude", "sleep 300 &\necho > " + test::FakeExecutables::shellQuote(started) + "\nwait\n");

        AgentLaunchContext ctx;
        ctx.config.workspaceRoot = dir.filePath("root");
        ctx.workspace = {dir.filePath("root/ABC-1"), "ABC-1", true};
        QVERIFY(QDir().mkpath(ctx.workspace.path));
        ctx.issue.identifier = "ABC-1";
        ctx.issue.title = "Fix it";
        ctx.environment = {{"HOME", environment.home()}, {"PATH", fakes.binDirectory() + ":/usr/bin:/bin"}};
        ctx.sessionLog = dir.filePath("logs/1/latest.log");
        ctx.credentials.anthropicAPIKey = "sk-ant-api03-preview-test-0000";
        ctx.config.preview.command = "bash -c 'trap \"\" TERM; sleep 300 & while :; do sleep 1; done'";
        ctx.config.preview.port = 1; // nothing answers: one readiness poll, then the agent starts
        ctx.config.preview.readyTimeoutSeconds = 1;

        auto session = makeAgentSession(ctx, [](const AgentEvent &) {});
        const auto result = test::runTask(session->start());
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().text()));
        QVERIFY(test::waitUntil([&] { return QFile::exists(started); }, 15000));

        const qint32 wrapper = *session->pid();
        const QList<qint32> tree = processTree(wrapper);
        const auto cleanUp = qScopeGuard([&] {
            for (const qint32 pid : survivors(tree))
                ::kill(pid, SIGKILL);
        });
        // The wrapper, the agent and its child, the preview and its children.
        QVERIFY2(tree.size() >= 5, qPrintable(QString::number(tree.size())));

        if (wrapperKilledFirst) {
            ::kill(wrapper, SIGKILL);
            QTRY_VERIFY_WITH_TIMEOUT(isGone(wrapper), 5000);
            QCOMPARE(survivors(tree).size(), tree.size() - 1);
        }
        session->stop();
        // SIGTERM first, SIGKILL after the grace of four seconds.
        QTRY_COMPARE_WITH_TIMEOUT(survivors(tree), QList<qint32>(), 8000);
    }
};

QTEST_GUILESS_MAIN(TestPreviewRun)
#include "tst_previewrun.moc"
