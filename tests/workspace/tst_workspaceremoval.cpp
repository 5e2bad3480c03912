/*
 * Checks when removing a workspace may delete it and when it must be kept. Each test builds a
 * fresh fixture with real files on disk and a delivery double whose save result is set by hand,
 * runs the removal to its end, then compares the return value, the recorded calls, the log lines
 * and what is left on disk. Files outside the workspace root act as a tripwire: links inside the
 * workspace point at them, so a deletion that followed a link would damage them. Later tests add
 * failing hooks, a tree deeper than the descriptor limit, and a remote sandbox double.
 */
#include "WorkspaceDoubles.h"

#include "model/SanitizedKey.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

using namespace corvane;
using namespace corvane::test;

namespace {

using SaveOutcome = GitDelivery::SaveOutcome;

// A workspace CRV-1 holding files, and links that lead outside the root, which deletion must
// not follow; before_remove leaves a marker beside the root.
struct RemovalFixture : ManagerFixture
{
    QString outside;

    RemovalFixture()
    {
        // The marker lies outside the workspace, so it survives the deletion and still shows
        // afterwards that the hook ran.
        manager.hooks.beforeRemove = QStringLiteral("touch ") + temp.filePath(QStringLiteral("hook-ran"));

        outside = temp.filePath(QStringLiteral("outside"));
        QDir().mkpath(outside);
        // These seven bytes are what outsideIntact() measures; change the text and the size there
        // together.
        writeTextFile(outside + QStringLiteral("/precious"), "keep me");
        // One call creates the workspace, src and .git. The .git folder is empty, because the save
        // result comes from the double and not from a real repository.
        QDir().mkpath(path() + QStringLiteral("/src/.git"));
        writeTextFile(path() + QStringLiteral("/src/main.c"), "int main;");
        // One link leads to a folder and the next to a file, since a deletion can go wrong in two
        // ways: by descending into the first or by acting on the target of the second.
        QFile::link(outside, path() + QStringLiteral("/src/outside-dir"));
        QFile::link(outside + QStringLiteral("/precious"), path() + QStringLiteral("/precious-link"));
    }

    QString path(const QString &key = QStringLiteral("CRV-1")) const { return manager.root + '/' + key; }
    bool hookRan() const { return QFileInfo::exists(temp.filePath(QStringLiteral("hook-ran"))); }
    // A missing file has size 0, so this one comparison catches both a deleted and a truncated
    // file.
    bool outsideIntact() const { return QFileInfo(outside + QStringLiteral("/precious")).size() == 7; }

    // Blocks until the removal task has finished and returns its result. The issue stays CRV-1
    // unless it is passed, even when the identifier names another workspace.
    bool remove(bool force, const QString &identifier = QStringLiteral("CRV-1"),
                const std::optional<Issue> &issue = makeIssue(QStringLiteral("CRV-1")))
    {
        return runTask(manager.removeWorkspace(identifier, issue, force));
    }
};

// Lowers this process's limit of open descriptors while it lives.
class DescriptorLimit
{
public:
    // Lowers only the soft limit and keeps the hard one, because an unprivileged process may raise
    // its soft limit again up to the hard limit but can't raise the hard limit back.
    explicit DescriptorLimit(rlim_t limit)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = limit;
        m_set = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    // Runs on an early return from a failed QVERIFY too, so later tests in this process get the
    // old limit back.
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool isSet() const { return m_set; }

private:
    rlimit m_saved{};
    bool m_set = false;
};

} // namespace

class TestWorkspaceRemoval : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Pairs every save outcome with force off and on. The expected result is either true, where
    // nothing would be lost, or force itself, where commits were not saved and only a forced
    // removal may go on.
    void saveDecides_data()
    {
        QTest::addColumn<SaveOutcome>("outcome");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QString>("saveLine");

        const QString branch = QStringLiteral("roduvize/crv-1");
        const SaveOutcome saved = SaveOutcome::saved(branch, QStringLiteral("0123456789abcdef"), true);
        const SaveOutcome alreadySaved = SaveOutcome::saved(branch, QStringLiteral("0123456789abcdef"), false);
        const SaveOutcome diverged = SaveOutcome::diverged(branch, QStringLiteral("refs/corvane/saved/x"));
        using Reason = SaveOutcome::Reason;
        const SaveOutcome noCommits = SaveOutcome::nothingToSave(Reason::nothingBeyondBase, QStringLiteral("no commits beyond main"));
        const SaveOutcome noRepository =
            SaveOutcome::nothingToSave(Reason::noWorkspaceRepository, QStringLiteral("workspace has no git repository"));
        const SaveOutcome detached = SaveOutcome::nothingToSave(Reason::taskBranchMissing,
                                                                QStringLiteral("no roduvize/crv-1 branch in the workspace"));
        const SaveOutcome otherBranch = SaveOutcome::nothingToSave(
            Reason::onAnotherBranch, QStringLiteral("only roduvize/crv-1 is saved, and the workspace is on feature/y"));
        // The reason decides, whatever its words say.
        const SaveOutcome otherBranchInOtherWords =
            SaveOutcome::nothingToSave(Reason::onAnotherBranch, QStringLiteral("the agent switched branches"));
        // The counterpart of the row above: the text is that of the missing task branch, which
        // blocks removal, but the reason is nothingNew, so the workspace goes even without force.
        const SaveOutcome nothingNewInMisleadingWords =
            SaveOutcome::nothingToSave(Reason::nothingNew, QStringLiteral("no roduvize/crv-1 branch in the workspace"));
        // The line break is deliberate: the expected log line shows it as " ⏎ ", so that one event
        // stays on one line.
        const SaveOutcome failed = SaveOutcome::failed(QStringLiteral("git bundle failed: disk full\nretry later"));

        const QString prefix = QStringLiteral("action=git_save issue_identifier=CRV-1 outcome=");
        for (const bool force : {false, true}) {
            const QString f = force ? QStringLiteral(", forced") : QString();
            // The log shortens the commit to its first eight characters, 0123456789abcdef becoming
            // 01234567.
            QTest::addRow("saved%s", qPrintable(f))
                << saved << force << true << "info " + prefix + "saved roduvize/crv-1 @ 01234567";
            QTest::addRow("already saved%s", qPrintable(f))
                << alreadySaved << force << true << "info " + prefix + "roduvize/crv-1 already saved @ 01234567";
            QTest::addRow("diverged%s", qPrintable(f))
                << diverged << force << true
                << "info " + prefix + "roduvize/crv-1 diverged from the saved copy; kept as refs/corvane/saved/x";
            QTest::addRow("no commits beyond the base%s", qPrintable(f))
                << noCommits << force << true << "info " + prefix + "nothing to save (no commits beyond main)";
            QTest::addRow("no repository%s", qPrintable(f))
                << noRepository << force << true << "info " + prefix + "nothing to save (workspace has no git repository)";
            // Commits on a detached HEAD or on another branch were not saved.
            QTest::addRow("no task branch%s", qPrintable(f))
                << detached << force << force
                << "info " + prefix + "nothing to save (no roduvize/crv-1 branch in the workspace)";
            QTest::addRow("on another branch%s", qPrintable(f))
                << otherBranch << force << force
                << "info " + prefix
                       + "nothing to save (only roduvize/crv-1 is saved, and the workspace is on feature/y)";
            QTest::addRow("on another branch, in other words%s", qPrintable(f))
                << otherBranchInOtherWords << force << force
                << "info " + prefix + "nothing to save (the agent switched branches)";
            QTest::addRow("nothing new, in misleading words%s", qPrintable(f))
                << nothingNewInMisleadingWords << force << true
                << "info " + prefix + "nothing to save (no roduvize/crv-1 branch in the workspace)";
            QTest::addRow("failed%s", qPrintable(f))
                << failed << force << force
                << "warning " + prefix + "save failed: git bundle failed: disk full ⏎ retry later";
        }
    }

    void saveDecides()
    {
        QFETCH(SaveOutcome, outcome);
        QFETCH(bool, force);
        QFETCH(bool, removed);
        QFETCH(QString, saveLine);
        RemovalFixture fixture;
        fixture.delivery->saveOutcome = outcome;

        QCOMPARE(fixture.remove(force), removed);
        // Exactly one save is asked for, with the workspace path, and forcing doesn't skip it.
        QCOMPARE(fixture.delivery->calls, QStringList{QStringLiteral("save ") + fixture.path()});
        QCOMPARE(*fixture.delivery->logs.lines, QStringList{saveLine});
        QCOMPARE(QFileInfo::exists(fixture.path()), !removed);
        // The hook runs only when the removal goes ahead; a kept workspace must not have been
        // through its before_remove script.
        QCOMPARE(fixture.hookRan(), removed);
        QVERIFY(fixture.outsideIntact());

        // Takes all that follows the first "outcome=", so "warning action=git_save … outcome=save
        // failed: …" gives "save failed: …", the text the removal log repeats as its reason.
        const QString summary = saveLine.section(QStringLiteral("outcome="), 1);
        const QString last = fixture.logs.lines->last();
        if (removed) {
            QCOMPARE(last, QStringLiteral("info action=workspace_remove outcome=completed issue_identifier=CRV-1"));
        } else {
            // Compares the whole list, so a kept workspace logs this one warning and nothing else.
            // The removed case checks only the last line, as others may come before it.
            QCOMPARE(*fixture.logs.lines,
                     QStringList{QStringLiteral("warning action=workspace_remove outcome=kept issue_identifier=CRV-1 "
                                                "reason=")
                                 + summary + QStringLiteral(" note=commits_would_be_lost")});
        }
    }

    // Removing a workspace that doesn't exist counts as success and leaves no trace: no log, no
    // save and no hook. This makes a repeated removal harmless.
    void nothingThereIsAlreadyRemoved()
    {
        RemovalFixture fixture;
        QVERIFY(fixture.remove(false, QStringLiteral("CRV-404")));
        QVERIFY(fixture.logs.lines->isEmpty());
        QVERIFY(fixture.delivery->calls.isEmpty());
        QVERIFY(fixture.delivery->logs.lines->isEmpty());
        QVERIFY(!fixture.hookRan());
    }

    // Here the workspace path is itself a link to a folder outside the root. Force is on to show
    // that it overrides only the fear of losing commits, not this refusal, which comes before any
    // save or hook.
    void linkOutOfTheRootIsRefused()
    {
        RemovalFixture fixture;
        QVERIFY(QFile::link(fixture.outside, fixture.path(QStringLiteral("CRV-2"))));
        QVERIFY(!fixture.remove(true, QStringLiteral("CRV-2")));
        QCOMPARE(*fixture.logs.lines, QStringList{QStringLiteral("error action=workspace_remove outcome=refused path=")
                                                  + fixture.path(QStringLiteral("CRV-2"))});
        QVERIFY(QFileInfo(fixture.path(QStringLiteral("CRV-2"))).isSymLink());
        QVERIFY(fixture.outsideIntact());
        QVERIFY(fixture.delivery->calls.isEmpty());
        QVERIFY(!fixture.hookRan());
    }

    void withoutSaveSwitchNothingIsSaved()
    {
        RemovalFixture fixture;
        fixture.delivery->save = false;
        // A failed save would keep the workspace, so the successful removal below also proves that
        // this outcome was not consulted.
        fixture.delivery->saveOutcome = SaveOutcome::failed(QStringLiteral("never asked"));
        QVERIFY(fixture.remove(false));
        QVERIFY(fixture.delivery->calls.isEmpty());
        QVERIFY(fixture.delivery->logs.lines->isEmpty());

        // Second case: no delivery at all. The folder has to be made again because the removal
        // above deleted it.
        fixture.manager.git.reset();
        QDir().mkpath(fixture.path());
        QVERIFY(fixture.remove(false));
        QVERIFY(!QFileInfo::exists(fixture.path()));
    }

    void withoutIssueTheFolderNamesTheSave()
    {
        RemovalFixture fixture;
        const QString identifier = QStringLiteral("crv 1");
        const QString key = sanitizedKey(identifier);
        QDir().mkpath(fixture.path(key));
        QVERIFY(fixture.remove(false, identifier, std::nullopt));
        // The trailing space makes the whole key match, not just the start of a longer one. The
        // save line carries the sanitized key, while the removal line below keeps the identifier
        // as given, "crv 1".
        QVERIFY(fixture.delivery->logs.lines->first().contains(QStringLiteral("issue_identifier=") + key + " "));
        QCOMPARE(fixture.logs.lines->last(),
                 QStringLiteral("info action=workspace_remove outcome=completed issue_identifier=crv 1"));
    }

    void failingHookDoesNotStopTheRemoval_data()
    {
        QTest::addColumn<QString>("script");
        QTest::newRow("exit status") << "exit 7";
        QTest::newRow("time-out") << "sleep 30";
    }

    void failingHookDoesNotStopTheRemoval()
    {
        QFETCH(QString, script);
        RemovalFixture fixture;
        fixture.manager.hooks.beforeRemove = script;
        // Far shorter than the 30 second sleep, so that row ends by the time-out and not by the
        // script finishing.
        fixture.manager.hooks.timeoutMs = 300;
        QVERIFY(fixture.remove(false));
        QVERIFY(!QFileInfo::exists(fixture.path()));
        QCOMPARE(fixture.logs.matching(QStringLiteral("hook=before_remove")).size(), 2);
    }

    void treeDeeperThanTheDescriptorLimitIsRemoved()
    {
        RemovalFixture fixture;
        fixture.manager.hooks.beforeRemove.reset();
        // An agent can nest folders as deep as it likes, with files and links out of the tree on the way.
        QString level = fixture.path();
        // At 200 levels against a limit of 64 descriptors, a walk that held one open per level
        // would run out before reaching the bottom. Every 40th level, from depth 0 to 160, also
        // gets an outside link and a sibling folder, so the walk has to come back up and carry on
        // correctly.
        for (int depth = 0; depth < 200; ++depth) {
            level += QStringLiteral("/d");
            QVERIFY(QDir().mkdir(level));
            writeTextFile(level + QStringLiteral("/file"), "x");
            if (depth % 40 == 0) {
                QVERIFY(QFile::link(fixture.outside, level + QStringLiteral("/outside-dir")));
                QVERIFY(QDir().mkdir(level + QStringLiteral("/sibling")));
            }
        }

        bool removed = false;
        {
            // The inner scope restores the limit before the checks below; the result is therefore
            // declared outside it.
            DescriptorLimit limit(64);
            QVERIFY(limit.isSet());
            removed = fixture.remove(false);
        }
        QVERIFY(removed);
        QVERIFY(!QFileInfo::exists(fixture.path()));
        QVERIFY(fixture.outsideIntact());
        QCOMPARE(fixture.logs.lines->last(),
                 QStringLiteral("info action=workspace_remove outcome=completed issue_identifier=CRV-1"));
    }

    void remoteSandboxIsDestroyed()
    {
        RemovalFixture fixture;
        auto target = std::make_shared<FakeSandboxTarget>();
        fixture.manager.cloudflare = target;
        QVERIFY(fixture.remove(false));
        QCOMPARE(target->destroyed, QStringList{"CRV-1"});
        // The hook ran in the sandbox.
        QCOMPARE(target->runs.size(), 1);
        QVERIFY(!QFileInfo::exists(fixture.path()));
    }

    // Without a local folder a removal normally ends at once, as for CRV-404 above. With a sandbox
    // set, the work may exist only there, so the save is still asked for before the sandbox is
    // destroyed.
    void remoteSandboxIsSavedAndDestroyedWithoutALocalFolder()
    {
        RemovalFixture fixture;
        auto target = std::make_shared<FakeSandboxTarget>();
        fixture.manager.cloudflare = target;
        QVERIFY(fixture.remove(false, QStringLiteral("CRV-9")));
        QCOMPARE(fixture.delivery->calls, QStringList{QStringLiteral("save ") + fixture.path(QStringLiteral("CRV-9"))});
        QCOMPARE(target->destroyed, QStringList{"CRV-9"});
        QCOMPARE(fixture.logs.lines->last(),
                 QStringLiteral("info action=workspace_remove outcome=completed issue_identifier=CRV-9"));

        // A failed save keeps the sandbox.
        fixture.delivery->saveOutcome = SaveOutcome::failed(QStringLiteral("bridge down"));
        QVERIFY(!fixture.remove(false, QStringLiteral("CRV-9")));
        // Still the one entry from the first removal, so the second call destroyed nothing.
        QCOMPARE(target->destroyed.size(), 1);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestWorkspaceRemoval)
#include "tst_workspaceremoval.moc"
