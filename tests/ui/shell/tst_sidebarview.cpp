/*
 * Drives a real SidebarView over a model from the fixture, a fake source of remote servers and a
 * fake desktop. The tests change the model or the remote source, or perform a menu entry, then
 * read back rows, badges, selection and the calls that the fakes recorded. Some refreshes come
 * later through the event loop, so checks that follow a change often poll with the QTRY macros.
 * Each test builds its own fixture and fakes before the sidebar, which refers to them and so has
 * to be destroyed first.
 */
#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "FakeDesktopServices.h"
#include "ShellModelFixture.h"

#include "app/ProjectsFile.h"
#include "orchestrator/Orchestrator.h"
#include "server/CorvaneServer.h"
#include "ui/shell/RemoteSource.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/SidebarView.h"

#include "support/DarkPalette.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace corvane;

namespace {

// Saved servers without any mirror: what the sidebar shows before the server client lands.
class FakeRemote : public NoRemoteSource
{
public:
    // Tests fill these fields directly. Nothing here announces a change, so a test that edits the
    // list after the sidebar exists emits changed itself.
    QList<ServerFacts> list;
    QList<Orchestrator *> mirrors; // all of the first server's
    QStringList calls;
    QList<ServerFacts> servers() const override { return list; }
    QList<Orchestrator *> remoteOrchestrators() const override { return mirrors; }
    // Only the first server in the list has mirrors; any other id, or an empty list, gives none.
    QList<Orchestrator *> orchestratorsOf(const QUuid &id) const override
    {
        return !list.isEmpty() && list.first().id == id ? mirrors : QList<Orchestrator *>();
    }
    void signOut(const QUuid &id) override { calls << "signOut " + id.toString(); }
    // Records the call and hands back the prepared result, where nullopt means that the save
    // worked. The server stays in the list, so effects that a test sees after a removal do not
    // come from its row going away.
    std::optional<QString> removeServer(const QUuid &id) override
    {
        calls << "remove " + id.toString();
        return unsaved;
    }
    std::optional<QString> unsaved; // what the store says of its save
};

// Flattens the top level only; submenu entries are left out, and a separator reads "---".
QStringList menuTexts(const QList<MenuEntry> &menu)
{
    QStringList out;
    for (const MenuEntry &entry : menu)
        out << (entry.action == MenuEntry::Action::separator ? QStringLiteral("---") : entry.text);
    return out;
}

// Finds the first entry with exactly this text, or gives null when the menu has none.
const MenuEntry *entryNamed(const QList<MenuEntry> &menu, const QString &text)
{
    for (const MenuEntry &entry : menu)
        if (entry.text == text)
            return &entry;
    return nullptr;
}

} // namespace

class SidebarViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void selectingRowsWritesTheSelectionAndFollowsIt()
    {
        ShellModelFixture fixture;
        FakeRemote remote;
        FakeDesktopServices desktop;
        const Project web = fixture.addProject("web");
        SidebarView sidebar(*fixture.model, remote, desktop);
        // The logo tile at the top casts its shadow.
        QVERIFY(qobject_cast<QGraphicsDropShadowEffect *>(
            sidebar.list()->itemWidget(sidebar.list()->item(0))->findChild<QLabel *>()->graphicsEffect()));
        // addProject selected the new project; the sidebar shows that.
        QCOMPARE(sidebar.list()->currentItem(), sidebar.rowFor(SidebarItem::project(web.id)));
        // From the list to the model: making a row current has to write the selection.
        sidebar.list()->setCurrentItem(sidebar.rowFor(SidebarItem::of(SidebarItem::Kind::activity)));
        QCOMPARE(fixture.model->selection(), SidebarItem::of(SidebarItem::Kind::activity));
        // From the model to the list: clearing the selection leaves no current row, and setting it
        // again brings the project's row back.
        fixture.model->setSelection(std::nullopt);
        QCOMPARE(sidebar.list()->currentItem(), nullptr);
        fixture.model->setSelection(SidebarItem::project(web.id));
        QCOMPARE(sidebar.list()->currentItem(), sidebar.rowFor(SidebarItem::project(web.id)));
    }

    // A change updates the rows it touches; every other row keeps its widget (and its pulse).
    void rowsStayWhenOthersChange()
    {
        ShellModelFixture fixture;
        FakeRemote remote;
        FakeDesktopServices desktop;
        const Project web = fixture.addProject("web");
        const Project api = fixture.addProject("api");
        SidebarView sidebar(*fixture.model, remote, desktop);
        // Lets work queued while the sidebar was built run first, so that it does not replace rows
        // in the middle of the comparison.
        QCoreApplication::processEvents();
        // A QPointer turns null when its widget is destroyed, which is how the test tells a
        // replaced row from a kept one. The row is looked up at each call, because an earlier
        // pointer may belong to a widget that has been replaced.
        auto widgetOf = [&](const SidebarItem &item) {
            return QPointer<QWidget>(sidebar.list()->itemWidget(sidebar.rowFor(item)));
        };
        fixture.setRunning(fixture.model->orchestratorFor(web.id), {"W-1"});
        // The pointers below are taken only after this count appears; taken earlier, web's own
        // change could still replace its row and spoil the comparison.
        QTRY_VERIFY(widgetOf(SidebarItem::project(web.id))->findChild<QLabel *>("runningCount"));
        const QPointer<QWidget> webRow = widgetOf(SidebarItem::project(web.id));
        const QPointer<QWidget> apiRow = widgetOf(SidebarItem::project(api.id));
        const QPointer<QWidget> activity = widgetOf(SidebarItem::of(SidebarItem::Kind::activity));
        const QPointer<QWidget> agents = widgetOf(SidebarItem::of(SidebarItem::Kind::agents));
        const int rows = sidebar.list()->count();

        // Only api changes now. Its own row and the Live Agents badge, which sums both projects,
        // are the ones expected to be rebuilt.
        fixture.setRunning(fixture.model->orchestratorFor(api.id), {"A-1"});
        QTRY_VERIFY(widgetOf(SidebarItem::project(api.id))->findChild<QLabel *>("runningCount"));
        // Widgets given to deleteLater go away only when this event is delivered. Without it a
        // replaced row could still be alive, and the checks for a null pointer would fail.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(webRow && activity);
        QCOMPARE(widgetOf(SidebarItem::project(web.id)), webRow);
        QCOMPARE(widgetOf(SidebarItem::of(SidebarItem::Kind::activity)), activity);
        QVERIFY(!apiRow);  // its mark changed
        QVERIFY(!agents);  // its badge went from 1 to 2
        // Rows are replaced in place, so their number stays the same.
        QCOMPARE(sidebar.list()->count(), rows);
        QCOMPARE(sidebar.badgeOf(SidebarItem::of(SidebarItem::Kind::agents)), QStringLiteral("2"));

        // A refresh with nothing changed keeps every row.
        const QPointer<QWidget> apiNow = widgetOf(SidebarItem::project(api.id));
        // This refresh runs directly, so the row can be compared at once without polling.
        sidebar.refreshNow();
        QCOMPARE(widgetOf(SidebarItem::project(api.id)), apiNow);
        QVERIFY(apiNow);
    }

    // At the sidebar's narrowest, a row's badge, status dot and count stay inside it, beside a
    // name cut short rather than over it.
    void rowsKeepTheirTrailingPartsInside()
    {
        ShellModelFixture fixture;
        FakeRemote remote;
        FakeDesktopServices desktop;
        const Project web = fixture.addProject("a project whose name is far longer than the sidebar is wide");
        // Two running agents give the project's row a count and the agents' row a badge, the
        // trailing parts whose place is checked below.
        fixture.setRunning(fixture.model->orchestratorFor(web.id), {"W-1", "W-2"});
        SidebarView sidebar(*fixture.model, remote, desktop);
        sidebar.resize(230, 700);
        sidebar.show();
        QTRY_VERIFY(sidebar.list()->itemWidget(sidebar.rowFor(SidebarItem::project(web.id)))->findChild<QLabel *>("runningCount"));
        QTRY_COMPARE(sidebar.badgeOf(SidebarItem::of(SidebarItem::Kind::agents)), QStringLiteral("2"));
        for (const SidebarItem &item : {SidebarItem::project(web.id), SidebarItem::of(SidebarItem::Kind::agents)}) {
            QWidget *row = sidebar.list()->itemWidget(sidebar.rowFor(item));
            QVERIFY(row->width() <= sidebar.list()->viewport()->width());
            // Only direct children are taken, because a widget's geometry is given in its parent's
            // coordinates and a grandchild's could not be compared with the row's rectangle.
            const QList<QWidget *> parts = row->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
            // Guards the loop below, which would pass without checking anything if the row had no
            // parts.
            QVERIFY(parts.size() >= 2);
            for (QWidget *part : parts)
                QVERIFY2(row->rect().contains(part->geometry()), qPrintable(part->metaObject()->className()));
        }
        // The name cut short shows whole in the row's tooltip; a name that fits has none.
        QCOMPARE(sidebar.list()->itemWidget(sidebar.rowFor(SidebarItem::project(web.id)))->toolTip(), corvane::plainToolTip(web.name));
        QVERIFY(sidebar.list()->itemWidget(sidebar.rowFor(SidebarItem::of(SidebarItem::Kind::agents)))->toolTip().isEmpty());
    }

    void badgesAndButtons()
    {
        ShellModelFixture fixture;
        FakeRemote remote;
        FakeDesktopServices desktop;
        // The empty list means that nothing runs on the server yet, so the agents badge starts out
        // empty.
        ServerFacts admin{QUuid::createUuid(), "box", ConnectionFacts{ConnectionFacts::Status::connected, "admin", {}}};
        remote.list = {admin};
        SidebarView sidebar(*fixture.model, remote, desktop);
        const SidebarItem agents = SidebarItem::of(SidebarItem::Kind::agents);
        const SidebarItem sandboxes = SidebarItem::of(SidebarItem::Kind::docker);
        // Looks the row up each time, since a change of the badge can replace its widget.
        auto liveIcon = [&] {
            return sidebar.list()->itemWidget(sidebar.rowFor(agents))->findChild<QWidget *>("liveIcon");
        };
        QVERIFY(!liveIcon());
        QCOMPARE(sidebar.badgeOf(agents), QString());
        // The monitor's containers of this instance, other containers left out, as they change.
        fixture.services->setContainers(3);
        QTRY_COMPARE(sidebar.badgeOf(sandboxes), QStringLiteral("3"));
        // Two agents here and three on the server: the Live Agents icon animates.
        const Project web = fixture.addProject("web");
        fixture.setRunning(fixture.model->orchestratorFor(web.id), {"PLN-1", "PLN-2"});
        // The remote list holds its own copy of these facts, so the edit reaches the sidebar only
        // once the list is assigned again and changed is emitted. The server's 2 + 1 and the 2
        // local agents make the 5 expected below.
        admin.connection->projectRunning = {2, 1};
        remote.list = {admin};
        Q_EMIT remote.changed();
        QTRY_COMPARE(sidebar.badgeOf(agents), QStringLiteral("5"));
        QVERIFY(liveIcon());
        // The containers have not changed, so the running agents must leave this badge at 3.
        QCOMPARE(sidebar.badgeOf(sandboxes), QStringLiteral("3"));
        QCOMPARE(sidebar.badgeOf(SidebarItem::of(SidebarItem::Kind::dashboard)), QString());
        QCOMPARE(sidebar.badgeOf(SidebarItem::server(admin.id)), QStringLiteral("3"));

        QSignalSpy serverProject(&sidebar, &SidebarView::serverProjectRequested);
        QSignalSpy addServer(&sidebar, &SidebarView::addServerRequested);
        int buttons = 0;
        for (int i = 0; i < sidebar.list()->count(); ++i) {
            QListWidgetItem *row = sidebar.list()->item(i);
            // A button row is recognised by having no value under this role while being enabled.
            // Emitting itemClicked stands in for the mouse click.
            if (row->data(Qt::UserRole + 1).isNull() && (row->flags() & Qt::ItemIsEnabled)) {
                ++buttons;
                Q_EMIT sidebar.list()->itemClicked(row);
            }
        }
        QCOMPARE(buttons, 3); // Add Project, the admin server's Add Project, Add Server
        QVERIFY(fixture.model->showingAddProject());
        // One click on each button has to reach its own target: the model for a local project, and
        // for the two server buttons both a signal and the model's state.
        QCOMPARE(serverProject.size(), 1);
        QCOMPARE(serverProject.first().at(0).toUuid(), admin.id);
        QCOMPARE(addServer.size(), 1);
        QVERIFY(fixture.model->showingAddServer());
        QCOMPARE(fixture.model->serverProjectTarget()->server, admin.id);
        // No project is being moved here; the menu entry "Move to Server" sets this field to the
        // id of the local project.
        QCOMPARE(fixture.model->serverProjectTarget()->moving, std::nullopt);
    }

    void serverMenusOpenTheServerSheets()
    {
        ShellModelFixture fixture;
        FakeRemote remote;
        FakeDesktopServices desktop;
        const ServerFacts admin{QUuid::createUuid(), "box", ConnectionFacts{ConnectionFacts::Status::connected, "admin", {0}}};
        remote.list = {admin};
        Project infra;
        infra.name = "infra";
        // A mirrored project of the first server, so that the remove entry below has an owner to
        // be traced back to.
        remote.mirrors << new Orchestrator(infra, fixture.model.get(), false, fixture.clock, &remote);
        const Project web = fixture.addProject("web");
        SidebarView sidebar(*fixture.model, remote, desktop);

        const SidebarItem local = SidebarItem::project(web.id);
        const MenuEntry *move = entryNamed(sidebar.menuFor(local), "Move to Server");
        QVERIFY(move && move->submenu.size() == 1);
        // The chosen submenu entry supplies the server and the row's item supplies the project,
        // and both must arrive in the target.
        sidebar.perform(local, move->submenu.first());
        QCOMPARE(fixture.model->serverProjectTarget()->server, admin.id);
        QCOMPARE(fixture.model->serverProjectTarget()->moving, std::optional(web.id));

        // The entry is made by hand, because this connection lists no projects added from here.
        // What goes in is the id of the mirrored project; what the model must receive is the id of
        // the server that holds it and the project's name.
        sidebar.perform(SidebarItem::project(remote.mirrors.first()->project().id),
                        MenuEntry{MenuEntry::Action::removeFromServer, "Remove from Server"});
        QVERIFY(fixture.model->removeServerProject());
        QCOMPARE(fixture.model->removeServerProject()->server, admin.id);
        QCOMPARE(fixture.model->removeServerProject()->name, QStringLiteral("infra"));
    }

    void projectMenuActsOnTheModel()
    {
        ShellModelFixture fixture;
        FakeRemote remote;
        FakeDesktopServices desktop;
        // Gives the fake desktop one known terminal program, whose path then shows up in the
        // recorded start call.
        desktop.programs.insert("x-terminal-emulator", "/bin/xte");
        const Project web = fixture.addProject("web");
        SidebarView sidebar(*fixture.model, remote, desktop);
        const SidebarItem item = SidebarItem::project(web.id);
        const auto menu = sidebar.menuFor(item);
        QCOMPARE(menuTexts(menu), (QStringList{"Start Orchestrator", "Reveal in File Manager", "Open in Terminal", "---",
                                               "Remove from Plindor"}));
        sidebar.perform(item, *entryNamed(menu, "Reveal in File Manager"));
        sidebar.perform(item, *entryNamed(menu, "Open in Terminal"));
        // In the recorded calls the part after the @ is the directory the terminal starts in, here
        // the project's repository.
        QCOMPARE(desktop.calls, (QStringList{"show " + QUrl::fromLocalFile(web.repoPath).toString(),
                                             "start /bin/xte @" + web.repoPath}));

        // Removal deletes the stored variables too: it asks first, and a "no" keeps the project.
        QStringList asked;
        bool answer = false;
        // Takes the place of the question to the user. The answer is captured by reference, so
        // changing the variable later changes what the next removal is told.
        sidebar.confirmRemoval = [&](const QString &name) { asked << name; return answer; };
        sidebar.perform(item, *entryNamed(menu, "Remove from Plindor"));
        QCOMPARE(fixture.model->projects().size(), 1);
        answer = true;
        // A projects file that cannot be written: the removal holds, and the user is told it won't last.
        QStringList told;
        sidebar.reportUnsaved = [&](const QString &message) { told << message; };
        // Puts a directory where the projects file was, so that the next save cannot write there.
        // The file has to go first, since a directory cannot be made over it.
        QVERIFY(QFile::remove(ProjectsFile::defaultPath()));
        QVERIFY(QDir().mkpath(ProjectsFile::defaultPath()));
        sidebar.perform(item, *entryNamed(menu, "Remove from Plindor"));
        // Both attempts asked, the refused one included, and each gave the project's name.
        QCOMPARE(asked, (QStringList{"web", "web"}));
        QVERIFY(fixture.model->projects().isEmpty());
        // The model drops the project at once, while its row may go with a later refresh, hence
        // the polling.
        QTRY_VERIFY(!sidebar.rowFor(item));
        QCOMPARE(told.size(), 1);
        // Only the fixed beginning and end are compared, as the reason between them comes from the
        // failed write.
        QVERIFY2(told.first().startsWith("The project could not be removed for good: ") && told.first().endsWith(
                     ". It is back at the next start."), qPrintable(told.first()));
    }

    void serverMenuSignsOutAndRemovesLeavingItsPage()
    {
        ShellModelFixture fixture;
        FakeRemote remote;
        FakeDesktopServices desktop;
        const ServerFacts box{QUuid::createUuid(), "box", ConnectionFacts{ConnectionFacts::Status::connected, "operator"}};
        remote.list = {box};
        SidebarView sidebar(*fixture.model, remote, desktop);
        // Opens the server's page first, so that the removal has a page to leave.
        fixture.model->setSelection(SidebarItem::server(box.id));
        const auto menu = sidebar.menuFor(SidebarItem::server(box.id));
        QCOMPARE(menuTexts(menu), (QStringList{"Sign Out", "---", "Remove Server"}));
        sidebar.perform(SidebarItem::server(box.id), *entryNamed(menu, "Sign Out"));
        QVERIFY(!sidebar.findChild<QMessageBox *>("notSaved"));
        // The store could not write the saved servers: an alert says the removal won't last.
        remote.unsaved = QStringLiteral("servers_save_failed: the servers.json path is not a regular file");
        sidebar.perform(SidebarItem::server(box.id), *entryNamed(menu, "Remove Server"));
        QCOMPARE(remote.calls, (QStringList{"signOut " + box.id.toString(), "remove " + box.id.toString()}));
        // The fake still lists the server and announces no change, so the move to the dashboard
        // has to come from performing the removal itself.
        QCOMPARE(fixture.model->selection(), SidebarItem::of(SidebarItem::Kind::dashboard));
        // The alert is found while it is still visible after perform has returned, so it must not
        // block its caller.
        auto *alert = sidebar.findChild<QMessageBox *>("notSaved");
        QVERIFY(alert && alert->isVisible());
        // The code before the first colon, servers_save_failed, is left out of what the user
        // reads.
        QCOMPARE(alert->text(), QStringLiteral("The server could not be removed for good: the servers.json path is not a regular "
                                               "file. It is back at the next start."));
        alert->close();
    }

    void footerShowsTheApiState()
    {
        ShellModelFixture fixture;
        FakeRemote remote;
        FakeDesktopServices desktop;
        SidebarView sidebar(*fixture.model, remote, desktop);
        auto *address = sidebar.findChild<QLabel *>("footerAddress");
        QVERIFY(address);
        // Under a test host the API never listens.
        QCOMPARE(address->text(), QStringLiteral("API offline"));
        // The label can show an error text as well as an address; as plain text, any markup in it
        // is shown as written and not interpreted.
        QCOMPARE(address->textFormat(), Qt::PlainText);
        // While offline the label is no link, so a click on it must open nothing.
        QTest::mouseClick(address, Qt::LeftButton);
        QVERIFY(desktop.calls.isEmpty());

        // Listening, the address opens the dashboard, through the web-only gate.
        fixture.model->server().start(0);
        // Port 0 lets the system pick a free port, so the real number is read from the server once
        // it listens, and the expected label is built from that.
        QTRY_VERIFY(fixture.model->server().port());
        const QString host = QStringLiteral("127.0.0.1:%1").arg(*fixture.model->server().port());
        QTRY_COMPARE(sidebar.findChild<QLabel *>("footerAddress")->text(), host);
        QTest::mouseClick(sidebar.findChild<QLabel *>("footerAddress"), Qt::LeftButton);
        QCOMPARE(desktop.calls.size(), 1);
        // Only the beginning is compared, so whatever follows the host and port in the opened
        // address is left open.
        QVERIFY(desktop.calls[0].startsWith("open http://" + host + "/"));
    }

    // Under a dark palette the footer's capsule is dark glass, so its light text reads.
    void footerReadsInADarkPalette()
    {
        // Declared first, so that the sidebar is built under the dark palette and is gone before
        // the palette is put back.
        const test::DarkScheme dark;
        ShellModelFixture fixture;
        FakeRemote remote;
        FakeDesktopServices desktop;
        SidebarView sidebar(*fixture.model, remote, desktop);
        sidebar.resize(260, 600);
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        auto *footer = sidebar.findChild<QLabel *>("footerAddress")->parentWidget();
        QImage picture(footer->size(), QImage::Format_ARGB32_Premultiplied);
        // The window's colour goes underneath first, so that a translucent capsule is judged as it
        // looks on the sidebar and not over an uninitialised image.
        picture.fill(sidebar.palette().color(QPalette::Window));
        // DrawChildren alone leaves out the window background, so the fill read below comes from
        // the capsule over the colour painted above.
        footer->render(&picture, {}, {}, QWidget::DrawChildren);
        // Reads one pixel near the right edge at half height, away from the corners. Lightness
        // runs from 0 to 1, and a light capsule would lie above the limit of 0.35.
        const QColor fill = picture.pixelColor(picture.width() - 8, picture.height() / 2);
        QVERIFY2(fill.lightnessF() < 0.35, qPrintable(fill.name()));
    }
};

PLINDOR_GUI_TEST_MAIN(SidebarViewTest)
#include "tst_sidebarview.moc"
