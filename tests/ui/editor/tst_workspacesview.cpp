/*
 * Checks the workspaces page, from the rule that picks a card's actions up to real removals on
 * disk. The rule runs on plain facts from a data table; the other tests put folders under a
 * temporary project's workspace root and then drive a WorkspacesView over it. Loading is
 * asynchronous, so a test waits for loadFinished or polls loaded() before it looks at cards.
 * Removal goes through the confirmation dialog, and its outcome is read from the cards, the disk
 * and the notice.
 */
#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "model/SanitizedKey.h"
#include "orchestrator/RemoteProjectLink.h"
#include "support/LoginProfile.h"
#include "support/TestMain.h"
#include "ui/editor/WorkspacesLogic.h"
#include "ui/editor/WorkspacesView.h"
#include "ui/shell/FakeDesktopServices.h"
#include "ui/shell/ShellModelFixture.h"

#include <QLabel>
#include <QDialog>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace corvane;

// QTest runs the private slots as tests and calls actionRows once per row of actionRows_data. Each
// test that needs a project makes its own Fixture, so no state passes from one test to the next.
class WorkspacesViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void actionRows_data();
    void actionRows();
    void cardsAndTheirActions();
    void emptyAfterLoading();
    void opensWhileTheLoginShellIsReadAndFillsInAfter();
    void keptNoticeSaysWhatFailed();
};

void WorkspacesViewTest::actionRows_data()
{
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<bool>("canOperate");
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("hasFiles");
    // The four answers are packed into one string, so a single comparison covers a row; "-" stands
    // for an action or label that is absent.
    QTest::addColumn<QString>("expected"); // case, terminal, place label, remove
    // A root of "/ws" counts as configured. With files the case is A, without them B; both keep
    // the terminal and the remove action and have no place label.
    QTest::newRow("local with files") << false << false << false << "/ws" << true << "A terminal - remove";
    QTest::newRow("local without files") << false << false << false << "/ws" << false << "B terminal - remove";
    // With no root the case is C: the terminal goes and the place label appears, but a local
    // project can still remove.
    QTest::newRow("local without configuration") << false << false << false << "" << false
                                                 << "C - Files on the server remove";
    // The server rows differ in rights alone. Operating gives the terminal and being admin gives
    // the removal: the operator loses "remove", the viewer loses "terminal" as well.
    QTest::newRow("server admin") << true << true << true << "" << false << "C terminal Files on the server remove";
    QTest::newRow("server operator") << true << false << true << "" << false << "C terminal Files on the server -";
    QTest::newRow("server viewer") << true << false << false << "" << false << "C - Files on the server -";
}

void WorkspacesViewTest::actionRows()
{
    QFETCH(bool, remote);
    QFETCH(bool, admin);
    QFETCH(bool, canOperate);
    QFETCH(QString, root);
    QFETCH(bool, hasFiles);
    WorkspacesFacts facts;
    facts.remote = remote;
    facts.isAdmin = admin;
    facts.canOperate = canOperate;
    // Derived from the root rather than given its own column, so a row can't claim a configuration
    // without a root.
    facts.hasConfig = !root.isEmpty();
    facts.root = root;
    const WorkspaceActions actions = workspaceActions(facts, hasFiles, false);
    // Whatever is neither A nor B reads as "C" here.
    const QString kind = actions.kind == WorkspaceActions::Case::A ? "A" : actions.kind == WorkspaceActions::Case::B ? "B" : "C";
    QFETCH(QString, expected);
    // For the first row this joins "A", "terminal", "-" and "remove" into "A terminal - remove".
    const QString shown = QStringList({kind, actions.terminal ? "terminal" : "-", actions.placeLabel.value_or("-"),
                                       actions.remove ? "remove" : "-"}).join(' ');
    QCOMPARE(shown, expected);
}

namespace {

// A project whose workspace root is the "ws" folder in the shell's temporary root. The
// orchestrator pointer is borrowed from the shell's model, so it may be used only while the
// fixture lives.
struct Fixture
{
    ShellModelFixture shell;
    FakeDesktopServices desktop;
    Project project;
    Orchestrator *orchestrator = nullptr;
    QString root;

    // The order matters: adding the project yields the workflow path, the file written there names
    // the root, and the reload makes the orchestrator take it up.
    Fixture()
    {
        project = shell.addProject("Web");
        root = shell.env.root() + "/ws";
        QFile workflow(project.workflowPath);
        if (workflow.open(QIODevice::WriteOnly))
            workflow.write(("---\ntracker:\n  kind: local\nworkspace:\n  root: " + root + "\n---\nx\n").toUtf8());
        // Closing flushes the text to disk, which has to happen before the reload below.
        workflow.close();
        orchestrator = shell.model->orchestrator("Web");
        orchestrator->reloadWorkflow(true, true);
    }
    // Creates an empty file in the workspace folder for a key. mkpath also makes missing parents,
    // so the first call brings the root itself into being. A failed QVERIFY leaves just this
    // helper: the test is marked failed but its body goes on.
    void folder(const QString &key, const QString &file)
    {
        QDir().mkpath(root + "/" + key);
        QFile f(root + "/" + key + "/" + file);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
};

// Reloads the view and tells whether the load ended within ten seconds. The spy is set up before
// reload(), and its count is read before waiting, because wait() returns true only for a signal
// that comes after it starts.
bool load(WorkspacesView &view)
{
    QSignalSpy done(&view, &WorkspacesView::loadFinished);
    view.reload();
    return done.count() > 0 || done.wait(10000);
}

} // namespace

void WorkspacesViewTest::cardsAndTheirActions()
{
    Fixture f;
    Issue issue;
    issue.id = "i7";
    issue.identifier = "Web#7";
    issue.title = "Seven";
    issue.state = "Todo";
    // Gives the view an issue to match the folder with, since the key alone doesn't hold the
    // identifier "Web#7".
    f.orchestrator->setBoardIssues({issue});
    const QString sevenKey = sanitizedKey("Web#7");
    // If the key equalled the identifier, the terminal check below couldn't tell which of the two
    // was passed on.
    QVERIFY(sevenKey != "Web#7");
    f.folder(sevenKey, "main.c");
    // Holds nothing but .DS_Store, which is not to count as the task's files: the card must come
    // out without "reveal".
    f.folder("CRV-2", ".DS_Store");
    WorkspacesView view(*f.orchestrator, f.shell.model.get(), f.desktop);
    QVERIFY(!view.loaded());
    QVERIFY(load(view));
    QCOMPARE(view.items().size(), 2);

    WorkspaceCard *seven = view.card(sevenKey);
    QVERIFY(seven->button("reveal") && seven->button("editor") && seven->button("terminal"));
    QCOMPARE(seven->button("terminal")->toolTip(), QString("Shell in the task's sandbox"));
    seven->button("terminal")->click();
    QCOMPARE(f.shell.model->terminalTarget()->identifier, QString("Web#7")); // the identifier, not the key
    seven->button("reveal")->click();
    QCOMPARE(f.desktop.calls.last(), "show " + QUrl::fromLocalFile(f.root + "/" + sevenKey).toString());

    // The counterpart of the first card: no files here, so no "reveal", but the terminal stays
    // with a different tool tip and the idle folder can be removed.
    WorkspaceCard *two = view.card("CRV-2");
    QVERIFY(!two->button("reveal"));
    QCOMPARE(two->button("terminal")->toolTip(), QString("The files are in the Cloudflare sandbox: open a shell there"));
    QCOMPARE(two->placeLabel(), QString());
    QVERIFY(two->button("remove")->isEnabled());

    // A running issue whose identifier sanitises to the key makes the card live.
    f.shell.setRunning(f.orchestrator, {"CRV-2"});
    // Polled, because the card may follow the orchestrator's change later. Once it is live, its
    // remove button must be disabled.
    QTRY_VERIFY(two->showsLive());
    QVERIFY(!two->button("remove")->isEnabled());
    // The same pointer means the card was changed and not rebuilt, so pointers to it stay usable
    // across such an update.
    QCOMPARE(view.card("CRV-2"), two); // updated in place
}

void WorkspacesViewTest::emptyAfterLoading()
{
    Fixture f;
    WorkspacesView view(*f.orchestrator, f.shell.model.get(), f.desktop);
    view.resize(900, 600);
    // The view isn't shown yet, so isVisible() would be false for each child; isVisibleTo() asks
    // whether the bar would show along with the view.
    QVERIFY(view.progress()->isVisibleTo(&view)); // nothing loaded yet
    view.show(); // coming on screen starts the load
    QTRY_VERIFY_WITH_TIMEOUT(view.loaded(), 10000);
    QVERIFY(view.emptyState()->isVisible());
    QVERIFY(!view.progress()->isVisible());
    QVERIFY(view.headerText().contains("/ws"));
}

// Opened in the first seconds, while the profile is still read, the page shows that it is loading
// (the workspaces' folder, and so its list, needs the answer) and fills in once it comes.
void WorkspacesViewTest::opensWhileTheLoginShellIsReadAndFillsInAfter()
{
    Fixture f;
    f.folder("CRV-1", "main.c");
    // Held before the view exists, so that its first load meets a profile that hasn't answered.
    const test::LoginProfile profile = test::LoginProfile::held(f.shell.env.home());
    WorkspacesView view(*f.orchestrator, f.shell.model.get(), f.desktop);
    view.resize(900, 600);
    view.show();
    bool turned = false;
    // A zero timer fires when the event loop gets its turn, so this proves that events are still
    // served while the load waits.
    QTimer::singleShot(0, &view, [&turned] { turned = true; });
    QTRY_VERIFY(turned); // the window goes on meanwhile
    QVERIFY(!view.loaded());
    QVERIFY(view.progress()->isVisible());
    QVERIFY(!view.card("CRV-1"));

    profile.answer();
    QTRY_VERIFY_WITH_TIMEOUT(view.loaded() && view.card("CRV-1"), 20000);
    QVERIFY(!view.progress()->isVisible());
    QVERIFY(!view.emptyState()->isVisible());
}

namespace {
// A server that refuses every removal with its own reason.
struct RefusingLink : RemoteProjectLink
{
    // Keys in the order they were asked for, so the test can check that the request reached the
    // link.
    QStringList removed;
    QCoro::Task<std::optional<QString>> perform(RemoteProjectAction) override { co_return std::nullopt; }
    QCoro::Task<QList<BoardComment>> comments(QString) override { co_return {}; }
    // The returned text is the reason for keeping the workspace; Link in the screenshots returns
    // nullopt instead, for no refusal.
    QCoro::Task<std::optional<QString>> removeWorkspace(QString key) override
    {
        removed.append(key);
        co_return QString("workspace CRV-3 is in use by a run");
    }
    bool canOperate() const override { return true; }
};
} // namespace

// Removal as a user does it: the trash button, then the confirmation's destructive button.
void WorkspacesViewTest::keptNoticeSaysWhatFailed()
{
    Fixture f;
    f.folder("CRV-4", "file");
    // A workspace whose task branch can't be saved into the project repository (which has that
    // branch checked out, at another commit) is kept: removing it would lose its commits.
    const auto git = [&](const QString &folder, const QStringList &arguments) {
        QProcess process;
        process.setWorkingDirectory(folder);
        // The identity is passed on the command line, so commits work on a machine where git has
        // no user configured.
        process.start("git", QStringList{"-c", "user.name=t", "-c", "user.email=t@t.invalid"} + arguments);
        process.waitForFinished();
        return process.exitCode();
    };
    QCOMPARE(git(f.project.repoPath, {"init", "-q", "-b", "roduvize/crv-5"}), 0);
    QCOMPARE(git(f.project.repoPath, {"commit", "-q", "--allow-empty", "-m", "theirs"}), 0);
    f.folder("CRV-5", "work.txt");
    // A second repository with the same branch name and a history unrelated to the project's,
    // which is what makes saving the branch fail.
    QCOMPARE(git(f.root + "/CRV-5", {"init", "-q", "-b", "roduvize/crv-5"}), 0);
    QCOMPARE(git(f.root + "/CRV-5", {"add", "work.txt"}), 0);
    QCOMPARE(git(f.root + "/CRV-5", {"commit", "-q", "-m", "work"}), 0);
    WorkspacesView view(*f.orchestrator, f.shell.model.get(), f.desktop);
    view.resize(900, 600);
    view.show();
    QTRY_VERIFY_WITH_TIMEOUT(view.loaded() && view.card("CRV-5") && view.card("CRV-4"), 10000);
    QSignalSpy reloaded(&view, &WorkspacesView::loadFinished);
    // Clicks through one removal and returns when a further load has finished, so the caller can
    // check cards and folders at once. The load count is taken before the first click; otherwise a
    // reload that ends inside the click would be missed.
    const auto removeThrough = [&](const QString &key) {
        const qsizetype loads = reloaded.count();
        view.card(key)->button("remove")->click();
        QDialog *confirmation = view.confirmation();
        QVERIFY(confirmation && confirmation->isVisible());
        QCOMPARE(confirmation->findChild<QLabel *>("title")->text(), QString("Remove workspace?"));
        auto *remove = confirmation->findChild<QPushButton *>("confirmRemove");
        QCOMPARE(remove->text(), "Remove " + key);
        remove->click();
        // The reload may end before the call returns (a link that answers at once): count, don't wait.
        QTRY_VERIFY_WITH_TIMEOUT(reloaded.count() > loads, 10000);
    };

    removeThrough("CRV-5");
    // A kept workspace must still have its card and its file after the reload.
    QVERIFY(view.card("CRV-5"));
    QVERIFY(QFile::exists(f.root + "/CRV-5/work.txt"));
    QCOMPARE(view.notice(), QString("Kept CRV-5: its branch couldn't be saved to the project repo (see the Activity log)."));

    // Cancelling removes nothing; a plain folder goes, and a success clears the notice.
    view.card("CRV-4")->button("remove")->click();
    // Rejecting starts no removal, so there is no reload to wait for and the folder can be checked
    // directly.
    view.confirmation()->reject();
    QVERIFY(QDir(f.root + "/CRV-4").exists());
    removeThrough("CRV-4");
    QVERIFY(!view.card("CRV-4"));
    QVERIFY(!QDir(f.root + "/CRV-4").exists());
    QCOMPARE(view.notice(), QString());

    // The server's refusal is what the notice says.
    auto link = std::make_shared<RefusingLink>();
    f.orchestrator->remote = link;
    // No CRV-3 folder or card exists, so the request is made on the view with a summary that has
    // just the key.
    WorkspaceSummary summary;
    summary.key = "CRV-3";
    const qsizetype loads = reloaded.count();
    view.requestRemove(summary);
    view.confirmation()->findChild<QPushButton *>("confirmRemove")->click();
    QTRY_VERIFY_WITH_TIMEOUT(reloaded.count() > loads, 10000);
    QCOMPARE(link->removed, QStringList{"CRV-3"});
    // "Kept CRV-3: " followed by the link's own text, in place of the wording about the branch.
    QCOMPARE(view.notice(), QString("Kept CRV-3: workspace CRV-3 is in use by a run"));
    f.orchestrator->remote.reset();
    // With true and no reason given, the wording about the branch comes back, but it points to the
    // server's log instead of the Activity log.
    QCOMPARE(keptNotice("K", true, std::nullopt),
             QString("Kept K: its branch couldn't be saved to the project repo (see the server's log)."));
}

// The .moc include that follows is needed because a class with Q_OBJECT is declared in this source
// file and not in a header.
PLINDOR_GUI_TEST_MAIN(WorkspacesViewTest)
#include "tst_workspacesview.moc"
