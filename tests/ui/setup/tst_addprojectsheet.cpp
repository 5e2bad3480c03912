#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "FakeDesktopServices.h"
#include "app/AppModel.h"
#include "app/AppServices.h"
#include "app/ProjectsFile.h"
#include "app/SystemCheck.h"
#include "clickup/FakeClickUp.h"
#include "orchestrator/Orchestrator.h"
#include "store/MemoryKeychain.h"
#include "store/SecretsStore.h"
#include "store/SecretsVault.h"
#include "model/StoreFile.h"
#include "support/PickInput.h"
#include "support/QuietAppModel.h"
#include "ui/settings/KeyringGate.h"
#include "support/TestEnvironment.h"
#include "support/CutText.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "support/WheelInput.h"
#include "ui/setup/AddProjectLogic.h"
#include "ui/settings/SettingsLogic.h"
#include "ui/setup/AddProjectSheet.h"
#include "ui/shell/BorderedField.h"
#include "ui/shell/DisclosureGroup.h"
#include "ui/dashboard/WelcomeView.h"
#include "ui/shell/AnimationTicker.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/RemoteSource.h"
#include "ui/shell/SidebarView.h"
#include "ui/shell/Spinner.h"

#include <QDir>
#include <QLabel>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolButton>

using namespace corvane;
using namespace corvane::test;
using Node = ClickUpBrowser::Node;

Q_DECLARE_METATYPE(AddProjectState)

namespace {

// `holdMs` keeps the first answer back that long, so that the wizard is seen loading.
void serveWorkspace(FakeClickUp &api, int holdMs = 0)
{
    const JSONValue workspace = json(clickUpFixture("workspace.json").constData());
    for (const auto &[path, body] : workspace.toObject())
        api.on("GET", path.toUtf8(), path == QStringLiteral("/team") && holdMs > 0 ? answer(body).delayed(holdMs) : answer(body));
}

class NoServers : public RemoteSource
{
public:
    QList<Orchestrator *> remoteOrchestrators() const override { return {}; }
};

// The sidebar row whose text is `text`.
QListWidgetItem *sidebarRow(SidebarView *sidebar, const QString &text)
{
    for (int i = 0; i < sidebar->list()->count(); ++i) {
        QListWidgetItem *item = sidebar->list()->item(i);
        QWidget *row = sidebar->list()->itemWidget(item);
        if (!row)
            continue;
        if (row->accessibleName() == text)
            return item;
        for (QLabel *label : row->findChildren<QLabel *>()) {
            auto *elided = qobject_cast<ElidedLabel *>(label);
            if (label->text() == text || (elided && elided->fullText() == text))
                return item;
        }
    }
    return nullptr;
}

template<typename T>
T *child(QWidget *parent, const char *name)
{
    T *found = parent->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

bool shown(QWidget *widget)
{
    return widget->isVisibleTo(widget->window());
}

// Whether the field is drawn with the wizard's outline: its left edge, half-way down, in the
// outline's colour (the focus turns it violet).
bool drawnBordered(QLineEdit *field)
{
    const QImage image = field->grab().toImage();
    const QColor edge = image.pixelColor(0, image.height() / 2);
    const QColor border = borderedFieldBorder();
    return std::abs(edge.red() - border.red()) <= 4 && std::abs(edge.green() - border.green()) <= 4
           && std::abs(edge.blue() - border.blue()) <= 4;
}

AddProjectState withStep(int step, TrackerChoice tracker = TrackerChoice::local)
{
    AddProjectState state;
    state.step = step;
    state.options.tracker = tracker;
    return state;
}

} // namespace

class AddProjectSheetTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_env->setVariable("GIT_CONFIG_NOSYSTEM", QStringLiteral("1"));
        m_app = std::make_unique<test::QuietAppModel>();
        m_secrets = m_app->secrets;
        m_model = m_app->model.get();
    }

    void cleanup()
    {
        // A test that watched an animation and failed half-way must not leave time stopped.
        AnimationTicker::instance().holdTime(false);
        AnimationTicker::setAnimatesOffscreen(false);
        m_secrets.reset();
        m_app.reset();
        m_env.reset();
    }

    void stepCompleteness_data()
    {
        QTest::addColumn<AddProjectState>("state");
        QTest::addColumn<bool>("complete");
        AddProjectState blankName = withStep(0);
        blankName.repo = QStringLiteral("/tmp/x");
        blankName.name = QStringLiteral("  \n");
        QTest::newRow("name of spaces") << blankName << false;
        AddProjectState named = blankName;
        named.name = QStringLiteral("x");
        QTest::newRow("folder and name") << named << true;
        QTest::newRow("local board") << withStep(1) << true;
        for (const auto &[repo, complete] : std::initializer_list<std::pair<const char *, bool>>{
                 {"acme/app", true}, {"acme", false}, {"acme/", false}, {"a/b/c", false}, {"/acme/app/", true},
                 {"acme//app", true}, {" acme/app", true}}) {
            AddProjectState github = withStep(1, TrackerChoice::github);
            github.options.githubRepo = QString::fromLatin1(repo);
            QTest::addRow("github '%s'", repo) << github << complete;
        }
        AddProjectState clickup = withStep(1, TrackerChoice::clickup);
        clickup.clickupToken = QStringLiteral("  ");
        clickup.options.clickupScopeId = QStringLiteral("L1");
        QTest::newRow("clickup token of spaces") << clickup << false;
        clickup.clickupToken = QStringLiteral("pk");
        QTest::newRow("clickup token and id") << clickup << true;
        clickup.options.clickupScopeId = QStringLiteral(" ");
        QTest::newRow("clickup id of spaces") << clickup << false;
    }

    void stepCompleteness()
    {
        QFETCH(AddProjectState, state);
        QFETCH(bool, complete);
        QCOMPARE(AddProjectLogic::canContinue(state), complete);
    }

    void mainButtonByStep()
    {
        AddProjectState state = withStep(0);
        state.repo = QStringLiteral("/tmp/x");
        state.name = QStringLiteral("x");
        QCOMPARE(AddProjectLogic::mainButton(state).title, QStringLiteral("Continue"));
        state.existingWorkflow = true;
        QCOMPARE(AddProjectLogic::mainButton(state).title, QStringLiteral("Add Project"));
        state.working = true;
        QVERIFY(!AddProjectLogic::mainButton(state).enabled);
        state.useExisting = false;
        QCOMPARE(AddProjectLogic::mainButton(state).title, QStringLiteral("Continue"));
        state.step = 2;
        QCOMPARE(AddProjectLogic::mainButton(state).title, QStringLiteral("Create Project"));
        QCOMPARE(AddProjectLogic::subtitle(7), QStringLiteral("How should agents run?"));
    }

    void browserOrdersAndFilters()
    {
        const QList<Node> nodes{{"L2", "backend-api", Node::Kind::list, "W › B", {}},
                                {"F", "Folder", Node::Kind::folder, "W › Backend", {}},
                                {"L1", "Other", Node::Kind::list, "W › Backend", {}},
                                {"S2", "Sprints", Node::Kind::sprintFolder, "W › Z", {}},
                                {"S1", "Cycles", Node::Kind::sprintFolder, "W › A", {}},
                                {"L3", "Misc", Node::Kind::list, "W › A", {}}};
        auto ids = [](const QList<Node> &list) {
            QStringList out;
            for (const Node &node : list)
                out << node.id;
            return out;
        };
        QCOMPARE(ids(AddProjectLogic::visibleClickUpNodes(nodes, {})), (QStringList{"S1", "S2", "L3", "L2", "L1"}));
        QCOMPARE(ids(AddProjectLogic::visibleClickUpNodes(nodes, " Backend ")), (QStringList{"L2", "L1"}));
    }

    // The whole wizard, driven through its widgets: a brand new folder, ClickUp with the scope
    // picked in the browser, Codex; then the project exists, with a repository, not started.
    void drivesEveryStepToANewProject()
    {
        FakeClickUp api;
        serveWorkspace(api, 1500);
        api.on("GET", "/folder/F1/list", answer(json(R"({"lists": []})")));
        api.list(QStringLiteral("M1"), {"To Do:open", "In Progress:custom", "In Review:custom", "Blocked:custom", "Complete:closed"},
                 QStringLiteral("Planned"));
        // An engine that is down until the test starts it.
        bool engineUp = false;
        DockerMonitor monitor(engineWithoutImages(engineUp));
        m_app->services->monitor = &monitor;
        auto forgetMonitor = qScopeGuard([this] { m_app->services->monitor = nullptr; });
        AddProjectSheet sheet(*m_model, {{api.apiURL(), &api.clock}});
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QCOMPARE(sheet.subtitleLabel()->text(), QStringLiteral("Choose a repository"));
        QVERIFY(!sheet.mainButton()->isEnabled());
        QVERIFY(!shown(sheet.backButton()));

        const QString folder = m_env->root() + "/Rocket";
        QDir().mkpath(folder);
        runTask(sheet.inspectFolder(folder));
        QTRY_VERIFY(sheet.gitInitAlert());
        // The folder's name is shown as text, the app's sentence with its code rendered.
        const QString message =
            QTextDocumentFragment::fromHtml(child<QLabel>(sheet.gitInitAlert(), "message")->text()).toPlainText();
        QVERIFY2(message.contains("“Rocket” isn't a git repository yet."), qPrintable(message));
        QVERIFY(!message.contains("`git init`"));
        QTest::mouseClick(child<QPushButton>(sheet.gitInitAlert(), "notNow"), Qt::LeftButton);
        QTRY_VERIFY(shown(child<QWidget>(&sheet, "gitCardWarning")));
        QVERIFY(!shown(child<QWidget>(&sheet, "gitCardInit")));
        QCOMPARE(child<QLineEdit>(&sheet, "projectName")->text(), QStringLiteral("Rocket"));
        QVERIFY(drawnBordered(child<QLineEdit>(&sheet, "projectName")));
        child<ToggleSwitch>(child<QWidget>(&sheet, "gitCardWarning"), "initGit")->click();
        QTRY_VERIFY(shown(child<QWidget>(&sheet, "gitCardInit")));
        QVERIFY(sheet.mainButton()->isEnabled());
        QTest::keyClick(&sheet, Qt::Key_Return); // Continue
        QTRY_COMPARE(sheet.subtitleLabel()->text(), QStringLiteral("Where does work come from?"));

        child<QPushButton>(&sheet, "tracker-clickup")->click();
        QTRY_VERIFY(shown(child<QWidget>(&sheet, "clickupToken")));
        QVERIFY(!shown(child<QWidget>(&sheet, "requiredLabel")));
        QVERIFY(!sheet.mainButton()->isEnabled());
        // Before connecting, an ID may be typed in a section that starts folded.
        auto *manual = child<DisclosureGroup>(&sheet, "manualEntry");
        QVERIFY(shown(manual));
        QVERIFY(!manual->isExpanded());
        QVERIFY(!shown(child<QWidget>(&sheet, "manualId")));
        QTest::mouseClick(manual->header(), Qt::LeftButton);
        QVERIFY(manual->isExpanded());
        QVERIFY(shown(child<QWidget>(&sheet, "manualId")));
        QTest::mouseClick(manual->header(), Qt::LeftButton);
        QVERIFY(!shown(child<QWidget>(&sheet, "manualId")));
        QTest::keyClicks(child<QLineEdit>(&sheet, "clickupToken"), QString::fromLatin1(FakeClickUp::kToken));
        QTRY_VERIFY(child<QPushButton>(&sheet, "connect")->isEnabled());
        child<QPushButton>(&sheet, "connect")->click();
        // While the workspace loads, a spinner stands in for the label.
        QVERIFY(sheet.state().clickupLoading);
        QTRY_VERIFY(shown(child<Spinner>(&sheet, "connectSpinner")));
        QVERIFY(child<Spinner>(&sheet, "connectSpinner")->isAnimating());
        QVERIFY(child<QPushButton>(&sheet, "connect")->text().isEmpty());
        QTRY_VERIFY(!sheet.state().clickupLoading);
        // The sheet shows a change at its next refresh.
        QTRY_VERIFY(!shown(child<Spinner>(&sheet, "connectSpinner")));
        QCOMPARE(child<QPushButton>(&sheet, "connect")->text(), QStringLiteral("Reload"));
        QVERIFY(!shown(manual)); // the browser takes its place
        QCOMPARE(sheet.state().clickupError, std::nullopt);
        // The first sprint folder was picked on its own.
        QCOMPARE(child<QLabel>(&sheet, "scopeHeader")->text(), QStringLiteral("Current sprint of Sprints"));
        QVERIFY(!sheet.findChild<QWidget *>("node-F4")); // plain folders never show

        QVERIFY(drawnBordered(child<QLineEdit>(&sheet, "clickupToken")));
        QTest::keyClicks(child<QLineEdit>(&sheet, "clickupSearch"), QStringLiteral(" planned "));
        QTRY_VERIFY(!sheet.findChild<QWidget *>("node-I1"));
        QWidget *row = child<QWidget>(&sheet, "node-M1");
        QTRY_VERIFY(shown(row));
        QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
        QTRY_COMPARE(sheet.state().options.clickupHandoff, std::optional<QString>("In Review"));
        QCOMPARE(child<QLabel>(&sheet, "scopeHeader")->text(), QStringLiteral("List Planned"));
        QCOMPARE(sheet.state().options.clickupActive, (QStringList{"To Do", "In Progress"}));
        QCOMPARE(sheet.state().options.clickupTerminal, (QStringList{"Complete"}));
        QVERIFY(sheet.mainButton()->isEnabled());
        // Scrolled down to the ClickUp rows, Continue still opens the next step at its top.
        QScrollArea *steps = nullptr;
        for (QScrollArea *area : sheet.findChildren<QScrollArea *>())
            if (area->widget() && area->widget()->objectName() == QStringLiteral("stepContent"))
                steps = area;
        QVERIFY(steps);
        test::turnWheel(steps->viewport(), QPoint(steps->viewport()->width() - 4, 10), -20);
        QTRY_VERIFY(steps->verticalScrollBar()->value() > 0);
        QTest::mouseClick(sheet.mainButton(), Qt::LeftButton);
        QTRY_COMPARE(sheet.subtitleLabel()->text(), QStringLiteral("How should agents run?"));
        QTRY_COMPARE(steps->verticalScrollBar()->value(), 0);
        // The long ClickUp step left behind does not make the short one scroll over blank space.
        test::settleLayouts();
        QCOMPARE(steps->verticalScrollBar()->maximum(), 0);

        // Back to the start and forward again keeps every answer. The long capsule springs
        // over to the step shown instead of jumping there.
        // (Time stands still until the step has been redrawn, so that the capsule is caught
        // before it moves.)
        AnimationTicker::setAnimatesOffscreen(true);
        AnimationTicker::instance().holdTime(true);
        QCOMPARE(sheet.stepIndicatorPosition(), 2.0);
        sheet.backButton()->click();
        QTRY_COMPARE(sheet.subtitleLabel()->text(), QStringLiteral("Where does work come from?"));
        QCOMPARE(sheet.stepIndicatorPosition(), 2.0);
        AnimationTicker::instance().holdTime(false);
        QTRY_VERIFY(sheet.stepIndicatorPosition() < 2.0);
        QTRY_COMPARE(sheet.stepIndicatorPosition(), 1.0);
        AnimationTicker::setAnimatesOffscreen(false);
        sheet.backButton()->click();
        QTRY_COMPARE(sheet.state().step, 0);
        QCOMPARE(sheet.state().name, QStringLiteral("Rocket"));
        sheet.mainButton()->click();
        QTRY_COMPARE(sheet.state().step, 1);
        QCOMPARE(sheet.state().options.clickupScopeId, QStringLiteral("M1"));
        sheet.mainButton()->click();
        QTRY_COMPARE(sheet.state().step, 2);

        QTRY_VERIFY(shown(child<QWidget>(&sheet, "credentialBox")));
        // Docker off: the step says so and names both ways out, not the image build it cannot do.
        QTRY_COMPARE(child<QLabel>(&sheet, "imageStatus")->text(),
                     QStringLiteral("Docker is not running. Start it on the Sandboxes page, or turn this off to run agents on "
                                    "this computer."));
        engineUp = true;
        QCoro::waitFor(monitor.refresh());
        QTRY_COMPARE(child<QLabel>(&sheet, "imageStatus")->text(),
                     QStringLiteral("Build the agent image from the Sandboxes page before dispatching."));
        // The steppers take the arrows and numbers; text that is no number is refused.
        auto *agents = child<QAbstractSpinBox>(&sheet, "maxAgents");
        agents->setFocus();
        QTest::keyClick(agents, Qt::Key_Up);
        QCOMPARE(sheet.state().options.maxAgents, 4);
        // (Tab, not Return: Return in the sheet is its default button, the creation.)
        QTest::keyClicks(agents, QStringLiteral("x"));
        QTest::keyClick(agents, Qt::Key_Tab);
        QCOMPARE(sheet.state().options.maxAgents, 4);
        QVERIFY(pickChoice(child<QComboBox>(&sheet, "handoff"), 2));
        QCOMPARE(sheet.state().options.pullRequest, GitSettings::PullRequest::off);
        child<QPushButton>(&sheet, "runnerCodex")->click();
        QTRY_VERIFY(!shown(child<QWidget>(&sheet, "credentialBox")));
        QCOMPARE(sheet.mainButton()->text(), QStringLiteral("Create Project"));
        QSignalSpy accepted(&sheet, &QDialog::accepted);
        // The keyring has not been read yet: the creation waits for it, so that the token it
        // stores is not replaced by the read.
        sheet.mainButton()->click();
        QTRY_VERIFY(sheet.state().working);
        QTest::qWait(20);
        QVERIFY(m_model->projects().isEmpty());
        QVERIFY(!sheet.mainButton()->isEnabled());
        loadSecrets();
        QTRY_COMPARE(accepted.size(), 1);

        QCOMPARE(m_model->projects().size(), 1);
        QCOMPARE(m_model->projects().first().name, QStringLiteral("Rocket"));
        QFile workflow(folder + "/WORKFLOW.md");
        QVERIFY(workflow.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(workflow.readAll());
        QVERIFY(text.contains("    list_id: \"M1\"   # Planned · tasks from this list\n"));
        QVERIFY2(text.contains("  kind: codex\n"), qPrintable(text));
        QVERIFY(!text.contains(QString::fromLatin1(FakeClickUp::kToken)));
        QCOMPARE(m_secrets->variableDictionary().value("CLICKUP_API_TOKEN"), QString::fromLatin1(FakeClickUp::kToken));
        m_secrets->waitForWrites();
        QVERIFY(m_app->vault->readVaultSecret("env_vars").value_or(QString()).contains(QString::fromLatin1(FakeClickUp::kToken)));
        QVERIFY(QFileInfo(folder + "/.git").isDir());
    }

    // A creation started from the first step ("Add Project" keeps the existing workflow) that
    // fails shows its message there, and the sheet stays open.
    void failureShowsOnTheStepInUse()
    {
        const QString templates = m_env->root() + "/git-template/hooks";
        QDir().mkpath(templates);
        QFile hook(templates + "/pre-commit");
        QVERIFY(hook.open(QIODevice::WriteOnly));
        hook.write("#!/bin/sh\necho 'refused by hook' >&2\nexit 1\n");
        hook.close();
        hook.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_env->setVariable("GIT_TEMPLATE_DIR", m_env->root() + "/git-template");

        const QString folder = m_env->root() + "/kept";
        QDir().mkpath(folder);
        QFile existing(folder + "/WORKFLOW.md");
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("---\ntracker:\n  kind: local\n---\nMine.\n");
        existing.close();

        loadSecrets();
        AddProjectSheet sheet(*m_model);
        sheet.show();
        runTask(sheet.inspectFolder(folder));
        QTRY_VERIFY(sheet.gitInitAlert());
        QTest::mouseClick(child<QPushButton>(sheet.gitInitAlert(), "initializeGit"), Qt::LeftButton);
        QTRY_COMPARE(sheet.mainButton()->text(), QStringLiteral("Add Project"));
        QVERIFY(shown(child<QWidget>(&sheet, "existingWorkflowCard")));
        sheet.mainButton()->click();
        QTRY_VERIFY(shown(sheet.errorLabel()));
        QVERIFY(sheet.errorLabel()->text().startsWith("git init failed: "));
        QVERIFY(sheet.errorLabel()->text().contains("refused by hook"));
        QCOMPARE(sheet.state().step, 0);
        QVERIFY(sheet.isVisible());
        QVERIFY(m_model->projects().isEmpty());
        QVERIFY(sheet.mainButton()->isEnabled()); // may be tried again
    }

    // Where projects.json cannot be written (a folder stands in its place), the wizard stays open
    // and says why, and the model holds no project it could not keep: it would be gone at the
    // next start. Once the file can be written, the same button adds it.
    void unsavableProjectKeepsTheWizardOpen()
    {
        const QString projectsFile = ProjectsFile::defaultPath();
        QVERIFY(QDir().mkpath(projectsFile));

        loadSecrets();
        AddProjectSheet sheet(*m_model);
        openOnLocalRepository(sheet, "kept");
        QSignalSpy accepted(&sheet, &QDialog::accepted);
        QTest::mouseClick(sheet.mainButton(), Qt::LeftButton);
        QTRY_VERIFY(shown(sheet.errorLabel()));
        QCOMPARE(sheet.errorLabel()->text(),
                 "The project was not added. Could not save the projects to " + projectsFile
                     + ": the projects.json path is not a regular file. Try again once the file can be written.");
        QVERIFY(sheet.isVisible());
        QCOMPARE(accepted.size(), 0);
        QVERIFY(m_model->projects().isEmpty());
        QVERIFY(m_model->orchestrators().isEmpty());
        QVERIFY(QFileInfo(projectsFile).isDir());
        QVERIFY(sheet.mainButton()->isEnabled());

        QVERIFY(QDir(projectsFile).removeRecursively());
        QTest::mouseClick(sheet.mainButton(), Qt::LeftButton);
        QTRY_COMPARE(accepted.size(), 1);
        QCOMPARE(m_model->projects().size(), 1);
        QCOMPARE(ProjectsFile::load(projectsFile, QDateTime::currentDateTimeUtc()).projects, m_model->projects());
    }

    // A key or variable the keyring refused earlier in Settings is that value's own business: once
    // the keyring takes writes again, a project that stores no token is added.
    void aKeyRefusedEarlierDoesNotStopTheWizard()
    {
        loadSecrets();
        m_app->keychain->setWritesFail(true);
        m_secrets->setAnthropicAPIKey(QStringLiteral("sk-ant-api03-"));
        m_secrets->setVariables({SecretsStore::EnvVar{QUuid::createUuid(), QStringLiteral("GLOBAL"), QStringLiteral("v")}});
        m_secrets->waitForWrites();
        QTRY_VERIFY(m_secrets->notStored(SecretsStore::Secret::anthropicAPIKey));
        QTRY_VERIFY(m_secrets->notStored(SecretsStore::Secret::variables));
        m_app->keychain->setWritesFail(false);

        AddProjectSheet sheet(*m_model);
        openOnLocalRepository(sheet, "local");
        QSignalSpy accepted(&sheet, &QDialog::accepted);
        QTest::mouseClick(sheet.mainButton(), Qt::LeftButton);
        QTRY_COMPARE(accepted.size(), 1);
        QCOMPARE(m_model->projects().size(), 1);
        // The refused key is still said where it was typed; nothing here stored over it.
        QVERIFY(m_secrets->notStored(SecretsStore::Secret::anthropicAPIKey));
    }

    // The folder of projects.json will not sync once the new file has replaced the old: the
    // project is saved all the same (it is there at the next start), so it is added, with a
    // warning in the log rather than "not added".
    void aFolderThatWillNotSyncStillAddsTheProject()
    {
        loadSecrets();
        AddProjectSheet sheet(*m_model);
        openOnLocalRepository(sheet, "synced");

        const QString projectsFile = ProjectsFile::defaultPath();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^action=store_save outcome=folder_not_synced file="
                                                              + QRegularExpression::escape(projectsFile) + " "));
        const StoreFileSync previous = setStoreFolderSync([](int) {
            errno = EIO;
            return -1;
        });
        const auto restore = qScopeGuard([&] { setStoreFolderSync(previous); });
        QSignalSpy accepted(&sheet, &QDialog::accepted);
        QTest::mouseClick(sheet.mainButton(), Qt::LeftButton);
        QTRY_COMPARE(accepted.size(), 1);
        QVERIFY(!shown(sheet.errorLabel()));
        QCOMPARE(m_model->projects().size(), 1);
        QCOMPARE(ProjectsFile::load(projectsFile, QDateTime::currentDateTimeUtc()).projects, m_model->projects());
    }

    // A folder's name is data: markup in it shows as typed, and no link comes from it.
    void gitInitAlertShowsTheFolderNameAsText()
    {
        const QString name = QStringLiteral("<b>Rocket &amp; <a href='https:x.example'>co");
        const QString folder = m_env->root() + "/" + name;
        QVERIFY(QDir().mkpath(folder));
        loadSecrets();
        AddProjectSheet sheet(*m_model);
        sheet.show();
        runTask(sheet.inspectFolder(folder));
        QTRY_VERIFY(sheet.gitInitAlert());
        auto *message = child<QLabel>(sheet.gitInitAlert(), "message");
        const QString shown = QTextDocumentFragment::fromHtml(message->text()).toPlainText();
        QVERIFY2(shown.startsWith("“" + name + "” isn't a git repository yet."), qPrintable(shown));
        QVERIFY(!message->text().contains("<a "));
        QCOMPARE(message->textInteractionFlags(), Qt::NoTextInteraction);
    }

    // A status answer for a node that is no longer selected must not replace the mapping of
    // the node picked after it.
    void lateStatusesOfAnEarlierPickAreDropped()
    {
        FakeClickUp api;
        api.on("GET", "/list/A", answer(json(R"({"id": "A", "statuses": [{"status": "Old", "type": "open", "orderindex": 0}]})")).delayed(400));
        api.list(QStringLiteral("B"), {"New:open", "Shipped:closed"});
        SecretsStore::EnvVar token;
        token.name = QStringLiteral("CLICKUP_API_TOKEN");
        token.value = QString::fromLatin1(FakeClickUp::kToken);
        m_secrets->setVariables({token});
        AddProjectSheet sheet(*m_model, {{api.apiURL(), &api.clock}});
        const Node a{"A", "Alpha", Node::Kind::list, "W", {}};
        const Node b{"B", "Beta", Node::Kind::list, "W", {}};
        QCoro::Task<> first = sheet.selectClickUpNode(a);
        QCoro::Task<> second = sheet.selectClickUpNode(b);
        runTask(std::move(second));
        QCOMPARE(sheet.state().options.clickupActive, (QStringList{"New"}));
        runTask(std::move(first));
        QCOMPARE(sheet.state().options.clickupActive, (QStringList{"New"}));
        QCOMPARE(sheet.state().options.clickupScopeId, QStringLiteral("B"));
    }

    // The sidebar's Add Project, the welcome view's button, File › New Project… and its shortcut
    // all open the wizard; a project it adds shows in the sidebar, not started.
    void reachedFromTheRunningApp()
    {
        loadSecrets();
        NoServers remote;
        FakeDesktopServices desktop;
        MainWindow window(*m_model, remote, desktop);
        window.setSheetFactories({addProjectSheetFactory(*m_model)});
        window.show();
        QAction *command = window.command(QStringLiteral("New Project…"));
        QVERIFY(command);
        QCOMPARE(command->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
        command->trigger();
        QTRY_VERIFY(qobject_cast<AddProjectSheet *>(window.openSheet()));
        child<QPushButton>(window.openSheet(), "cancel")->click();
        QTRY_VERIFY(!m_model->showingAddProject());
        QTRY_VERIFY(!window.openSheet());

        QListWidgetItem *add = sidebarRow(window.sidebar(), QStringLiteral("Add Project"));
        QVERIFY(add);
        Q_EMIT window.sidebar()->list()->itemClicked(add);
        QTRY_VERIFY(qobject_cast<AddProjectSheet *>(window.openSheet()));
        child<QPushButton>(window.openSheet(), "cancel")->click();
        QTRY_VERIFY(!window.openSheet());

        WelcomeView welcome(*m_model);
        welcome.addProjectButton()->click();
        QTRY_VERIFY(qobject_cast<AddProjectSheet *>(window.openSheet()));

        // An existing repository with its own workflow is added at once.
        const QString folder = m_env->root() + "/kept";
        QDir().mkpath(folder);
        QFile existing(folder + "/WORKFLOW.md");
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("---\ntracker:\n  kind: local\n---\nMine.\n");
        existing.close();
        QDir().mkpath(folder + "/.git");
        auto *sheet = qobject_cast<AddProjectSheet *>(window.openSheet());
        runTask(sheet->inspectFolder(folder));
        QTRY_COMPARE(sheet->mainButton()->text(), QStringLiteral("Add Project"));
        sheet->mainButton()->click();
        QTRY_VERIFY(!window.openSheet());
        QVERIFY(!m_model->showingAddProject());
        QCOMPARE(m_model->projects().size(), 1);
        QTRY_VERIFY(sidebarRow(window.sidebar(), QStringLiteral("kept")));
        QCOMPARE(m_model->orchestrators().first()->status().kind, ServiceStatus::Kind::stopped);
    }

    // The token saved for an earlier project is offered, also when the keyring is read after the
    // sheet opened; one the user typed meanwhile stays.
    void savedClickUpTokenIsOffered()
    {
        SecretsStore::EnvVar token;
        token.name = QStringLiteral("CLICKUP_API_TOKEN");
        token.value = QStringLiteral("pk_saved");
        m_app->vault->writeVaultSecret(SecretsStore::variablesJSON({token}), "env_vars");
        AddProjectSheet typed(*m_model);
        AddProjectSheet sheet(*m_model);
        QCOMPARE(sheet.state().clickupToken, QString());
        QTest::keyClicks(child<QLineEdit>(&typed, "clickupToken"), QStringLiteral("pk_mine"));
        loadSecrets();
        QCoreApplication::processEvents();
        QCOMPARE(typed.state().clickupToken, QStringLiteral("pk_mine"));
        QCOMPARE(sheet.state().clickupToken, QStringLiteral("pk_saved"));
        QCOMPARE(child<QLineEdit>(&sheet, "clickupToken")->text(), QStringLiteral("pk_saved"));
        QCOMPARE(child<QLineEdit>(&sheet, "clickupToken")->echoMode(), QLineEdit::Password);
    }

    // Opened with the keyring locked, the sheet asks for the unlock then, once for both tokens;
    // until it opens, the tokens' fields take nothing and say why.
    void theTokensWaitForTheKeyringUnlockedAsTheSheetOpens()
    {
        loadSecrets();
        m_app->keychain->setLocked(true);
        std::atomic<bool> unlocks = false;
        m_app->keychain->setUnlockHandler([&] {
            return unlocks ? KeychainBackend::UnlockResult::Unlocked : KeychainBackend::UnlockResult::Dismissed;
        });
        AddProjectSheet sheet(*m_model);
        sheet.show();
        QTRY_COMPARE(m_app->keychain->unlockCount(), 1);
        QTRY_VERIFY(!m_secrets->unlocking() && m_secrets->keyringLocked());
        for (const char *name : {"clickupToken", "claudeCredential"}) {
            auto *field = child<QLineEdit>(&sheet, name);
            QVERIFY2(field->isReadOnly(), name);
            QTest::keyClicks(field, "pk_typed");
            QCOMPARE(field->text(), QString());
        }
        QCOMPARE(sheet.findChildren<KeyringGate *>().size(), 2);
        unlocks = true;
        QVERIFY(QCoro::waitFor(m_secrets->unlockKeyring()));
        QTRY_VERIFY(!child<QLineEdit>(&sheet, "clickupToken")->isReadOnly());
        QVERIFY(!child<QLineEdit>(&sheet, "claudeCredential")->isReadOnly());
        QCOMPARE(m_app->keychain->unlockCount(), 2);
    }

    // The token hints say where a token is kept: the keyring, or, with none answering, nowhere
    // past quit.
    void tokenHintsFollowTheKeyring_data()
    {
        QTest::addColumn<bool>("keyring");
        QTest::newRow("keyring") << true;
        QTest::newRow("no keyring") << false;
    }
    void tokenHintsFollowTheKeyring()
    {
        QFETCH(bool, keyring);
        m_app->keychain->setReadsFail(!keyring);
        AddProjectSheet sheet(*m_model);
        loadSecrets();
        for (const char *hint : {"claudeTokenHint", "clickupTokenHint"}) {
            const QString text = child<QLabel>(&sheet, hint)->text();
            QVERIFY2(text.contains(keyring ? "keyring" : SettingsLogic::keyringUnavailableText), qPrintable(text));
            QVERIFY2(keyring == (text.contains("Stored in") || text.contains("Saved to")), qPrintable(text));
        }
    }

private:
    // Reads the keyring, as the app does once at start.
    void loadSecrets() { QCoro::waitFor(m_secrets->load()); }

    // Shows the wizard on a repository of its own name with a local-board WORKFLOW.md, up to
    // where "Add Project" can be pressed.
    void openOnLocalRepository(AddProjectSheet &sheet, const QString &name)
    {
        const QString folder = m_env->root() + "/" + name;
        QVERIFY(QDir().mkpath(folder + "/.git"));
        QFile existing(folder + "/WORKFLOW.md");
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("---\ntracker:\n  kind: local\n---\nMine.\n");
        existing.close();
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        runTask(sheet.inspectFolder(folder));
        QTRY_COMPARE(sheet.mainButton()->text(), QStringLiteral("Add Project"));
        QTRY_VERIFY(sheet.mainButton()->isEnabled());
    }

    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<QuietAppModel> m_app;
    std::shared_ptr<SecretsStore> m_secrets;
    AppModel *m_model = nullptr;
};

PLINDOR_GUI_TEST_MAIN(AddProjectSheetTest)
#include "tst_addprojectsheet.moc"
