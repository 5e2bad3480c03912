#include "app/AppModel.h"
#include "app/AppServices.h"
#include "app/ProjectSetup.h"
#include "app/SystemCheck.h"
#include "orchestrator/Orchestrator.h"
#include "platform/Clock.h"
#include "process/Run.h"
#include "store/MemoryKeychain.h"
#include "store/SecretsStore.h"
#include "store/SecretsVault.h"
#include "support/QuietAppModel.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "tracker/BoardCoding.h"
#include "tracker/LocalBoardStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace corvane;

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// git's answer in `folder`, trimmed.
QString git(const QString &folder, const QStringList &arguments)
{
    const ShellResult result = test::runTask(run(QStringLiteral("/usr/bin/git"), arguments, folder));
    return result.stdout.trimmed();
}

QJsonArray boardIssues(const QString &folder)
{
    return QJsonDocument::fromJson(test::fileBytes(folder + "/.roduvize/board.json")).object().value("issues").toArray();
}

} // namespace

class ProjectSetupTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        // No identity anywhere: the first commit must bring its own.
        m_env->setVariable("GIT_CONFIG_NOSYSTEM", QStringLiteral("1"));
        m_app = std::make_unique<test::QuietAppModel>();
        m_secrets = m_app->secrets;
        m_model = m_app->model.get();
        test::runTask(m_secrets->load());
    }

    void cleanup()
    {
        m_secrets.reset();
        m_app.reset();
        m_env.reset();
    }

    void createsLocalProjectInNewFolder()
    {
        const QString folder = newFolder("My App");
        ProjectCreationRequest request = newFolderRequest(folder, QStringLiteral("  My App \n"));
        const ProjectCreationOutcome outcome = test::runTask(createProject(request, m_model));
        QCOMPARE(outcome.error, std::nullopt);
        QVERIFY(outcome.isGitRepo);

        WorkflowTemplateOptions expected;
        expected.projectName = QStringLiteral("My App");
        QCOMPARE(QString::fromUtf8(test::fileBytes(folder + "/WORKFLOW.md")), WorkflowTemplates::render(expected));
        QCOMPARE(test::fileBytes(folder + "/.gitignore"), QByteArray("# Plindor local board\n.roduvize/\n\n# macOS\n.DS_Store\n"));
        QCOMPARE(test::fileBytes(folder + "/README.md"),
                 QString("# My App\n\nAgent work on this repository is orchestrated by Plindor — see WORKFLOW.md.\n").toUtf8());

        const QJsonArray issues = boardIssues(folder);
        QCOMPARE(issues.size(), 1);
        QCOMPARE(issues[0].toObject().value("identifier").toString(), QStringLiteral("MYA-1"));
        QCOMPARE(issues[0].toObject().value("state").toString(), QStringLiteral("Backlog"));

        QCOMPARE(git(folder, {"rev-parse", "--abbrev-ref", "HEAD"}), QStringLiteral("main"));
        QCOMPARE(git(folder, {"log", "--format=%s|%an|%ae"}), QStringLiteral("Initial commit (Plindor)|Plindor|plindor@localhost"));
        QCOMPARE(git(folder, {"ls-files"}).split('\n'), (QStringList{".gitignore", "README.md", "WORKFLOW.md"}));

        // Registered, selected, not started.
        QCOMPARE(m_model->projects().size(), 1);
        const Project &project = m_model->projects().first();
        QCOMPARE(project.name, QStringLiteral("My App"));
        QCOMPARE(project.workflowPath, folder + "/WORKFLOW.md");
        QVERIFY(!project.autoStart);
        QCOMPARE(m_model->selection(), std::optional(SidebarItem::project(project.id)));
        QVERIFY(m_model->orchestratorFor(project.id));
        QCOMPARE(m_model->orchestratorFor(project.id)->status().kind, ServiceStatus::Kind::stopped);
    }

    void seedsOnlyAnEmptyBoardWhenAsked()
    {
        const QString fresh = newFolder("fresh");
        ProjectCreationRequest request = newFolderRequest(fresh, "Fresh");
        request.seedIssue = false;
        QCOMPARE(test::runTask(createProject(request, m_model)).error, std::nullopt);
        QVERIFY(!QFile::exists(fresh + "/.roduvize/board.json"));

        // A board that already has issues gets no starter issue.
        const QString busy = newFolder("busy");
        writeFile(busy + "/.roduvize/board.json",
                  R"({"prefix":"BUS","next_number":8,"issues":[{"id":"A","identifier":"BUS-7","title":"Old","state":"Todo",)"
                  R"("labels":[],"blocked_by":[],"created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z","comments":[]}]})");
        QCOMPARE(test::runTask(createProject(newFolderRequest(busy, "Busy"), m_model)).error, std::nullopt);
        const QJsonArray issues = boardIssues(busy);
        QCOMPARE(issues.size(), 1);
        QCOMPARE(issues[0].toObject().value("identifier").toString(), QStringLiteral("BUS-7"));
    }

    void keepsAnExistingWorkflowAndStoresOnlyTheCredential()
    {
        const QString folder = newFolder("kept");
        writeFile(folder + "/WORKFLOW.md", "---\ntracker:\n  kind: local\n---\nmine\n");
        ProjectCreationRequest request = newFolderRequest(folder, "Kept");
        request.existingWorkflow = true;
        request.options.tracker = TrackerChoice::clickup;
        request.clickupToken = QStringLiteral("pk_1_ABC");
        request.claudeCredential = QStringLiteral("  sk-ant-oat01-xyz \n");
        QCOMPARE(test::runTask(createProject(request, m_model)).error, std::nullopt);
        QCOMPARE(test::fileBytes(folder + "/WORKFLOW.md"), QByteArray("---\ntracker:\n  kind: local\n---\nmine\n"));
        QVERIFY(m_secrets->variables().isEmpty());
        QCOMPARE(m_secrets->claudeOAuthToken(), QStringLiteral("sk-ant-oat01-xyz"));
        QVERIFY(m_secrets->anthropicAPIKey().isEmpty());
        // The repository is still made, with only the macOS entry.
        QCOMPARE(test::fileBytes(folder + "/.gitignore"), QByteArray("# macOS\n.DS_Store\n"));
        QCOMPARE(git(folder, {"ls-files"}).split('\n'), (QStringList{".gitignore", "README.md", "WORKFLOW.md"}));
    }

    // The keyring read fine but refuses the tokens: nothing is written or registered, and the
    // same request goes through once the keyring takes writes again.
    void tokensTheKeyringRefusesStopTheCreation()
    {
        m_app->keychain->setWritesFail(true);
        const QString folder = newFolder("locked");
        ProjectCreationRequest request = newFolderRequest(folder, "Locked");
        request.options.tracker = TrackerChoice::clickup;
        request.clickupToken = QStringLiteral("pk_1_ABC");
        request.claudeCredential = QStringLiteral("sk-ant-oat01-xyz");
        const ProjectCreationOutcome refused = test::runTask(createProject(request, m_model));
        QVERIFY(refused.error);
        QVERIFY2(refused.error->startsWith("The tokens were not stored. The keyring refused the write"), qPrintable(*refused.error));
        QVERIFY(!QFile::exists(folder + "/WORKFLOW.md"));
        QVERIFY(m_model->projects().isEmpty());

        m_app->keychain->setWritesFail(false);
        QCOMPARE(test::runTask(createProject(request, m_model)).error, std::nullopt);
        QCOMPARE(m_model->projects().size(), 1);
        SecretsVault restarted(m_app->keychain);
        QCOMPARE(restarted.readVaultSecret("claude_oauth_token"), std::optional<QString>("sk-ant-oat01-xyz"));
        QVERIFY(restarted.readVaultSecret("env_vars").value_or(QString()).contains("pk_1_ABC"));
    }

    void existingRepositoryKeepsItsFiles()
    {
        const QString folder = newFolder("repo");
        QCOMPARE(git(folder, {"init", "-q", "-b", "trunk"}), QString());
        writeFile(folder + "/README.md", "# Mine\n");
        writeFile(folder + "/.gitignore", "build/");
        ProjectCreationRequest request = newFolderRequest(folder, "Repo");
        request.isGitRepo = true;
        request.options.tracker = TrackerChoice::github;
        request.options.githubRepo = QStringLiteral("acme/repo");
        request.claudeCredential = QStringLiteral("sk-ant-api03-key");
        QCOMPARE(test::runTask(createProject(request, m_model)).error, std::nullopt);
        QCOMPARE(test::fileBytes(folder + "/README.md"), QByteArray("# Mine\n"));
        QCOMPARE(test::fileBytes(folder + "/.gitignore"), QByteArray("build/"));
        QCOMPARE(git(folder, {"rev-list", "--all"}), QString()); // no commit made
        QCOMPARE(m_secrets->anthropicAPIKey(), QStringLiteral("sk-ant-api03-key"));
        QCOMPARE(m_model->projects().size(), 1);
    }

    // A keyring locked at the start was not read: a token set now would be replaced by the read,
    // so nothing is created until it is unlocked.
    void aKeyringNotReadStoresNoToken()
    {
        test::QuietAppModel locked;
        locked.keychain->put(SecretsVault::service, QStringLiteral("vault"), R"({"version":1,"groups":{}})");
        locked.keychain->setLocked(true);
        locked.keychain->setUnlockHandler([] { return KeychainBackend::UnlockResult::Dismissed; });
        test::runTask(locked.secrets->load());
        QTRY_VERIFY(locked.secrets->held() && !locked.secrets->unlocking());
        const QString folder = newFolder("held");
        ProjectCreationRequest request = newFolderRequest(folder, "Held");
        request.claudeCredential = QStringLiteral("sk-ant-oat01-xyz");
        const ProjectCreationOutcome outcome = test::runTask(createProject(request, locked.model.get()));
        QCOMPARE(outcome.error, std::optional<QString>("The keyring is locked, so the tokens cannot be stored yet. Unlock it and try again."));
        QVERIFY(!QFile::exists(folder + "/WORKFLOW.md"));
        QVERIFY(locked.secrets->claudeOAuthToken().isEmpty());
    }

    void newRepositoryWithReadmeAndConfiguredIdentity()
    {
        writeFile(m_env->home() + "/.gitconfig", "[user]\n\tname = Ada\n\temail = ada@example.invalid\n");
        const QString folder = newFolder("ada");
        writeFile(folder + "/README.md", "# Ada's\n");
        writeFile(folder + "/.gitignore", "node_modules/\n .DS_Store \n");
        ProjectCreationRequest request = newFolderRequest(folder, "Ada");
        request.options.tracker = TrackerChoice::github;
        QCOMPARE(test::runTask(createProject(request, m_model)).error, std::nullopt);
        QCOMPARE(test::fileBytes(folder + "/README.md"), QByteArray("# Ada's\n"));
        QCOMPARE(test::fileBytes(folder + "/.gitignore"), QByteArray("node_modules/\n .DS_Store \n"));
        QCOMPARE(git(folder, {"log", "--format=%an|%ae"}), QStringLiteral("Ada|ada@example.invalid"));
        QCOMPARE(git(folder, {"ls-files"}).split('\n'), (QStringList{".gitignore", "README.md", "WORKFLOW.md"}));
    }

    void failingBootstrapRegistersNothing()
    {
        // Every new repository gets a pre-commit hook that refuses.
        const QString templates = m_env->root() + "/git-template";
        writeFile(templates + "/hooks/pre-commit", "#!/bin/sh\necho 'hook says no' >&2\nexit 1\n");
        QFile::setPermissions(templates + "/hooks/pre-commit", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_env->setVariable("GIT_TEMPLATE_DIR", templates);
        const QString folder = newFolder("refused");
        const ProjectCreationOutcome outcome = test::runTask(createProject(newFolderRequest(folder, "Refused"), m_model));
        QVERIFY(outcome.error.has_value());
        QVERIFY2(outcome.error->startsWith("git init failed: ") && outcome.error->contains("hook says no"), qPrintable(*outcome.error));
        QVERIFY(!outcome.isGitRepo);
        QVERIFY(m_model->projects().isEmpty());
        QVERIFY(QFile::exists(folder + "/WORKFLOW.md"));
        QVERIFY(QFile::exists(folder + "/README.md"));
    }

    void unwritableWorkflowIsReported()
    {
        const QString folder = newFolder("blocked");
        QDir().mkpath(folder + "/WORKFLOW.md"); // a folder where the file should go
        ProjectCreationRequest request = newFolderRequest(folder, "Blocked");
        request.options.tracker = TrackerChoice::clickup;
        request.clickupToken = QStringLiteral(" pk_9 ");
        const ProjectCreationOutcome outcome = test::runTask(createProject(request, m_model));
        QVERIFY(outcome.error && outcome.error->startsWith("Could not write WORKFLOW.md: "));
        QVERIFY(m_model->projects().isEmpty());
        QVERIFY(!QFile::exists(folder + "/.git"));
        // The token was stored before the write, trimmed, and stays.
        QCOMPARE(m_secrets->variableDictionary().value("CLICKUP_API_TOKEN"), QStringLiteral("pk_9"));
    }

    void clickUpTokenIsStoredOnce()
    {
        storeClickUpToken(*m_secrets, QStringLiteral("pk_1"));
        const QUuid id = m_secrets->variables().first().id;
        QSignalSpy changes(m_secrets.get(), &SecretsStore::variablesChanged);
        storeClickUpToken(*m_secrets, QStringLiteral("pk_1\n"));
        QCOMPARE(changes.size(), 0);
        storeClickUpToken(*m_secrets, QStringLiteral("pk_2"));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(m_secrets->variables().size(), 1);
        QCOMPARE(m_secrets->variables().first().id, id);
        QCOMPARE(m_secrets->variables().first().value, QStringLiteral("pk_2"));
    }

    void gitignoreGainsOnlyMissingLines_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("no file") << std::optional<QByteArray>() << QByteArray("# macOS\n.DS_Store\n");
        QTest::newRow("no final line break") << std::optional<QByteArray>("build/") << QByteArray("build/\n\n# macOS\n.DS_Store\n");
        QTest::newRow("entry with spaces around it") << std::optional<QByteArray>("a\n  .DS_Store\t\nb\n")
                                                     << QByteArray("a\n  .DS_Store\t\nb\n");
        QTest::newRow("not UTF-8: bytes kept") << std::optional<QByteArray>("caf\xe9\n\xff\xfe\n")
                                               << QByteArray("caf\xe9\n\xff\xfe\n\n# macOS\n.DS_Store\n");
    }

    void gitignoreGainsOnlyMissingLines()
    {
        QFETCH(std::optional<QByteArray>, before);
        QFETCH(QByteArray, after);
        const QString folder = newFolder("ignore");
        if (before)
            writeFile(folder + "/.gitignore", *before);
        QCOMPARE(WorkflowTemplates::ensureGitignoreEntry(folder, ".DS_Store", "macOS"), std::nullopt);
        QCOMPARE(test::fileBytes(folder + "/.gitignore"), after);
    }

    // The files a creation writes beside WORKFLOW.md are part of it: a board folder or a
    // .gitignore that cannot be written is said, and nothing is registered, rather than a
    // project added without its starter issue or with its board unignored.
    void filesBesideTheWorkflowThatCannotBeWrittenStopTheCreation_data()
    {
        QTest::addColumn<QString>("blocked"); // a folder where this file is expected
        QTest::addColumn<QString>("said");
        QTest::newRow("board") << ".roduvize/board.json" << "Could not add the starter issue: ";
        QTest::newRow("gitignore") << ".gitignore" << "Could not add .roduvize/ to .gitignore: ";
    }

    void filesBesideTheWorkflowThatCannotBeWrittenStopTheCreation()
    {
        QFETCH(QString, blocked);
        QFETCH(QString, said);
        const QString folder = newFolder("blocked");
        QVERIFY(QDir().mkpath(folder + "/" + blocked + "/inside"));
        const ProjectCreationOutcome outcome = test::runTask(createProject(newFolderRequest(folder, "Blocked"), m_model));
        QVERIFY(outcome.error);
        QVERIFY2(outcome.error->startsWith(said), qPrintable(*outcome.error));
        QVERIFY(m_model->projects().isEmpty());
    }

    void readsGitHubOrigin_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<std::optional<QString>>("repo");
        QTest::newRow("ssh") << "git@github.com:acme/widgets.git" << std::optional<QString>("acme/widgets");
        QTest::newRow("web") << "https://github.com/acme/widgets.git\n" << std::optional<QString>("acme/widgets");
        QTest::newRow("dots kept in the name") << "https://github.com/acme/my.repo.git" << std::optional<QString>("acme/my.repo");
        QTest::newRow("no suffix") << "https://github.com/acme/site.io" << std::optional<QString>("acme/site.io");
        QTest::newRow("other host") << "git@gitlab.com:acme/widgets.git" << std::optional<QString>();
        QTest::newRow("local path") << "/srv/git/widgets.git" << std::optional<QString>();
    }

    void readsGitHubOrigin()
    {
        QFETCH(QString, remote);
        QFETCH(std::optional<QString>, repo);
        QCOMPARE(gitHubRepoFromRemote(remote), repo);
    }

    void detectsOriginOfARealRepository()
    {
        const QString folder = newFolder("origin");
        git(folder, {"init", "-q"});
        git(folder, {"remote", "add", "origin", "git@github.com:acme/my.repo.git"});
        QCOMPARE(test::runTask(detectGitHubRepo(folder)), std::optional<QString>("acme/my.repo"));
        QCOMPARE(test::runTask(detectGitHubRepo(newFolder("plain"))), std::nullopt);
    }

    void inspectsFolders()
    {
        const QString hidden = newFolder("hidden");
        writeFile(hidden + "/.DS_Store", "x");
        FolderInspection inspection = inspectProjectFolder(hidden);
        QVERIFY(inspection.folderIsEmpty && !inspection.isGitRepo && !inspection.existingWorkflow);

        const QString worktree = newFolder("worktree");
        writeFile(worktree + "/.git", "gitdir: /elsewhere\n");
        writeFile(worktree + "/WORKFLOW.md", "---\n---\n");
        inspection = inspectProjectFolder(worktree);
        QVERIFY(inspection.isGitRepo && inspection.existingWorkflow && !inspection.folderIsEmpty);

        QVERIFY(inspectProjectFolder(m_env->root() + "/missing").folderIsEmpty);
    }

private:
    QString newFolder(const QString &name)
    {
        const QString path = m_env->root() + "/projects/" + name;
        QDir().mkpath(path);
        return path;
    }

    static ProjectCreationRequest newFolderRequest(const QString &folder, const QString &name)
    {
        ProjectCreationRequest request;
        request.repo = folder;
        request.name = name;
        request.isGitRepo = false;
        request.initGit = true;
        return request;
    }

    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<test::QuietAppModel> m_app;
    std::shared_ptr<SecretsStore> m_secrets;
    AppModel *m_model = nullptr;
};

PLINDOR_TEST_MAIN(ProjectSetupTest)
#include "tst_projectsetup.moc"
