// Renders each step of the Add Project wizard, in the states it can be in, with fixture data
// into PNG files for review by eye: `setup_screenshots <folder>` (scripts/screenshots.sh runs it
// on the offscreen platform).
#include "app/AppModel.h"
#include "app/AppServices.h"
#include "app/SystemCheck.h"
#include "clickup/FakeClickUp.h"
#include "store/MemoryKeychain.h"
#include "store/SecretsStore.h"
#include "store/SecretsVault.h"
#include "support/QuietAppModel.h"
#include "support/Screenshots.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"
#include "ui/setup/AddProjectSheet.h"
#include "support/DarkPalette.h"
#include "ui/shell/DisclosureGroup.h"

#include <QApplication>
#include <QPainter>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

bool save(QWidget &sheet, const QString &folder, const QString &name)
{
    QTest::qWait(200);
    return saveScreenshot(sheet.grab(), folder, name);
}

// The sheet as the user sees it while its alert is up: the alert drawn over it where it stands
// (or near the top, centred, where the platform did not place it over the sheet).
QPixmap withAlert(AddProjectSheet &sheet, QWidget &alert)
{
    QPixmap picture = sheet.grab();
    const QPixmap over = alert.grab();
    QPoint at = alert.geometry().topLeft() - sheet.geometry().topLeft();
    if (!picture.rect().contains(QRect(at, over.size())))
        at = QPoint((picture.width() - over.width()) / 2, 80);
    QPainter painter(&picture);
    painter.drawPixmap(at, over);
    return picture;
}

void answerAlert(AddProjectSheet &sheet, const char *button)
{
    QTest::qWait(50);
    if (Sheet *alert = sheet.gitInitAlert())
        alert->findChild<QPushButton *>(QString::fromLatin1(button))->click();
    QTest::qWait(50);
}

// The step's scroll area at its end, where the cards below the fold are.
void scrollToEnd(AddProjectSheet &sheet)
{
    for (QScrollArea *area : sheet.findChildren<QScrollArea *>())
        if (area->objectName() != QStringLiteral("clickupNodes"))
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
}

QString folderWith(const QString &root, const QString &name, const QStringList &files)
{
    const QString path = root + "/" + name;
    QDir().mkpath(path);
    for (const QString &file : files) {
        QDir().mkpath(QFileInfo(path + "/" + file).absolutePath());
        QFile out(path + "/" + file);
        if (out.open(QIODevice::WriteOnly))
            out.write("---\ntracker:\n  kind: local\n---\n");
    }
    return path;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const std::optional<QString> out = screenshotFolder(argc, argv);
    if (!out)
        return 1;
    const QString folder = QDir(*out).absolutePath();
    TestEnvironment env;
    // An engine that answers, without the agent image yet; the test turns it off for one picture.
    bool engineUp = true;
    DockerMonitor monitor(engineWithoutImages(engineUp));
    QCoro::waitFor(monitor.refresh());
    QuietAppModel quiet; // after the monitor, which outlives it
    quiet.services->monitor = &monitor;
    AppModel &model = *quiet.model;
    QCoro::waitFor(quiet.secrets->load());
    bool ok = true;

    {
        AddProjectSheet sheet(model);
        sheet.show();
        ok &= save(sheet, folder, "add-project-1-repository-empty");
        runTask(sheet.inspectFolder(folderWith(env.home(), "rocket", {})));
        QTest::qWait(300);
        if (Sheet *alert = sheet.gitInitAlert()) {
            ok &= saveScreenshot(withAlert(sheet, *alert), folder, "add-project-1-repository-git-alert");
            ok &= save(*alert, folder, "add-project-1-git-init-alert");
        } else {
            std::fprintf(stderr, "the git init alert did not open\n");
            ok = false;
        }
        answerAlert(sheet, "initializeGit");
        ok &= save(sheet, folder, "add-project-1-repository-brand-new");
    }
    {
        AddProjectSheet sheet(model);
        sheet.show();
        runTask(sheet.inspectFolder(folderWith(env.home(), "legacy-app", {"WORKFLOW.md", "src/main.c"})));
        answerAlert(sheet, "notNow");
        ok &= save(sheet, folder, "add-project-1-repository-existing-workflow-no-git");
    }
    {
        FakeClickUp api;
        const JSONValue workspace = json(clickUpFixture("workspace.json").constData());
        // The first answer comes late enough to catch the Connect button loading.
        for (const auto &[path, body] : workspace.toObject())
            api.on("GET", path.toUtf8(), path == QStringLiteral("/team") ? answer(body).delayed(1000) : answer(body));
        api.on("GET", "/folder/F1/list", answer(json(R"({"lists": []})")));
        api.list(QStringLiteral("M1"), {"To Do:open", "In Progress:custom", "In Review:custom", "Blocked:custom", "Complete:closed"},
                 QStringLiteral("Planned"));

        AddProjectSheet sheet(model, {{api.apiURL(), &api.clock}});
        sheet.show();
        runTask(sheet.inspectFolder(folderWith(env.home(), "shop", {".git/HEAD"})));
        QTest::qWait(50);
        sheet.mainButton()->click();
        ok &= save(sheet, folder, "add-project-2-tracker-local");
        sheet.findChild<QPushButton *>(QStringLiteral("tracker-github"))->click();
        QTest::keyClicks(sheet.findChild<QLineEdit *>(QStringLiteral("githubRepo")), QStringLiteral("acme/shop"));
        ok &= save(sheet, folder, "add-project-2-tracker-github");
        QTest::qWait(50);
        sheet.findChild<QPushButton *>(QStringLiteral("tracker-clickup"))->click();
        ok &= save(sheet, folder, "add-project-2-tracker-clickup-not-connected");
        auto *manual = sheet.findChild<DisclosureGroup *>(QStringLiteral("manualEntry"));
        manual->setExpanded(true);
        ok &= save(sheet, folder, "add-project-2-tracker-clickup-manual-entry");
        manual->setExpanded(false);
        QTest::keyClicks(sheet.findChild<QLineEdit *>(QStringLiteral("clickupToken")), QString::fromLatin1(FakeClickUp::kToken));
        QTest::qWait(50);
        sheet.findChild<QPushButton *>(QStringLiteral("connect"))->click();
        ok &= save(sheet, folder, "add-project-2-tracker-clickup-loading");
        (void)QTest::qWaitFor([&] { return !sheet.state().clickupLoading; }, 5000);
        ok &= save(sheet, folder, "add-project-2-tracker-clickup-connected");
        QWidget *row = sheet.findChild<QWidget *>(QStringLiteral("node-M1"));
        if (row)
            QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
        (void)QTest::qWaitFor([&] { return sheet.state().options.clickupHandoff.has_value(); }, 5000);
        ok &= save(sheet, folder, "add-project-2-tracker-clickup-mapped");
        // The mapping rows of the chosen list, below the list of nodes.
        scrollToEnd(sheet);
        ok &= save(sheet, folder, "add-project-2-tracker-clickup-mapping-rows");
        QTest::qWait(50);
        sheet.mainButton()->click();
        ok &= save(sheet, folder, "add-project-3-agents-claude");
        engineUp = false;
        QCoro::waitFor(monitor.refresh());
        ok &= save(sheet, folder, "add-project-3-agents-docker-down");
        engineUp = true;
        QCoro::waitFor(monitor.refresh());
        QTest::mouseClick(sheet.findChild<QWidget *>(QStringLiteral("docker")), Qt::LeftButton);
        ok &= save(sheet, folder, "add-project-3-agents-no-docker");
        sheet.findChild<QPushButton *>(QStringLiteral("runnerCodex"))->click();
        ok &= save(sheet, folder, "add-project-3-agents-codex");
    }
    {
        // A creation that failed: its message at the foot of the step.
        const QString templates = env.root() + "/git-template/hooks";
        QDir().mkpath(templates);
        QFile hook(templates + "/pre-commit");
        if (hook.open(QIODevice::WriteOnly))
            hook.write("#!/bin/sh\necho 'pre-commit: lint failed on WORKFLOW.md' >&2\nexit 1\n");
        hook.close();
        hook.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.setVariable("GIT_TEMPLATE_DIR", env.root() + "/git-template");
        env.setVariable("GIT_CONFIG_NOSYSTEM", QStringLiteral("1"));
        AddProjectSheet sheet(model);
        sheet.show();
        runTask(sheet.inspectFolder(folderWith(env.home(), "broken", {})));
        answerAlert(sheet, "initializeGit");
        QTest::qWait(50);
        sheet.mainButton()->click();
        QTest::qWait(50);
        sheet.mainButton()->click();
        QTest::qWait(50);
        sheet.mainButton()->click();
        (void)QTest::qWaitFor([&] { return sheet.state().error.has_value(); }, 10000);
        ok &= save(sheet, folder, "add-project-3-agents-creation-failed");
    }
    {
        // Each step under a desktop's dark scheme.
        QApplication::setPalette(darkPalette());
        AddProjectSheet sheet(model);
        sheet.show();
        ok &= save(sheet, folder, "add-project-1-repository-empty-dark");
        runTask(sheet.inspectFolder(folderWith(env.home(), "night", {".git/HEAD"})));
        ok &= save(sheet, folder, "add-project-1-repository-chosen-dark");
        QTest::mouseClick(sheet.mainButton(), Qt::LeftButton);
        ok &= save(sheet, folder, "add-project-2-tracker-local-dark");
        QTest::mouseClick(sheet.findChild<QPushButton *>(QStringLiteral("tracker-github")), Qt::LeftButton);
        ok &= save(sheet, folder, "add-project-2-tracker-github-dark");
        QTest::mouseClick(sheet.findChild<QPushButton *>(QStringLiteral("tracker-local")), Qt::LeftButton);
        // The step allows going on once the choice has redrawn it.
        (void)QTest::qWaitFor([&] { return sheet.mainButton()->isEnabled(); }, 5000);
        QTest::mouseClick(sheet.mainButton(), Qt::LeftButton);
        ok &= sheet.state().step == 2;
        ok &= save(sheet, folder, "add-project-3-agents-dark");
    }
    return ok ? 0 : 1;
}
