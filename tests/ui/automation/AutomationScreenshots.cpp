// Renders the settings form's checks, signals and webhooks sections and their sheets with
// fixture data (scripts/screenshots.sh).

#include "AutomationEditor.h"
#include "ui/shell/DisclosureGroup.h"
#include "ui/shell/FormControls.h"
#include "support/QuietAppModel.h"
#include "support/Screenshots.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

using namespace corvane;
using namespace corvane::test;

namespace {

// Front matter without its fences, which the users add. It mixes valid and odd entries: checks as
// a map and as a bare command, one with an empty run, and a schedule whose minute 61 is outside 0
// to 59. It ends inside signals, so text appended with two spaces of indent, as webhook_secret
// below, becomes a key of signals; anything added at the end must keep that.
const QByteArray fixture = "tracker:\n  kind: local\ndocker:\n  enabled: true\n"
                           "verify:\n  fix_turns: 3\n  checks:\n    - name: Tests\n      run: npm test\n"
                           "    - name: Lint\n      run: npm run lint\n      timeout_ms: 90000\n    - make e2e\n    - run: ''\n"
                           "signals:\n  state: Todo\n  schedules:\n    - name: dependency-updates\n      cron: 0 9 * * MON\n"
                           "      title: Update dependencies\n      labels: [chore]\n    - name: quarter\n      cron: '*/15 * * * *'\n"
                           "      title: Check the queue\n    - name: broken\n      cron: 61 * * * *\n      title: Never\n"
                           "  watch:\n    - name: ci\n      kind: github_actions\n      repo: acme/web\n      workflows: [ci.yml]\n"
                           "    - name: errors\n      kind: sentry\n      org: acme\n      project: web\n      min_events: 3\n";

// Scrolls the settings form so that `section` stands at the top.
void scrollTo(WorkflowSettingsForm *form, QWidget *section)
{
    auto *scroll = form->findChild<QScrollArea *>();
    // Pending layout has to run first, or y() could still be the old position. setValue clamps to
    // the bar's range, so a section near the end may stand lower than 16 px from the top.
    QApplication::processEvents();
    scroll->verticalScrollBar()->setValue(section->y() - 16);
}

bool saveSheet(QDialog *sheet, const QString &folder, const QString &name)
{
    sheet->adjustSize();
    return saveSettled(*sheet, folder, name);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // A fixed locale keeps dates and numbers in the pictures the same on each machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const auto folder = screenshotFolder(argc, argv);
    if (!folder)
        return 1;
    // Gathered with &=, which does not short-circuit: a picture that fails is remembered for the
    // exit code and the rest are still made.
    bool ok = true;

    AutomationEditor e(fixture);
    QFile package(e.project.repoPath + "/package.json");
    if (package.open(QIODevice::WriteOnly))
        package.write(R"({"scripts":{"build":"tsc","test":"jest","lint":"eslint","typecheck":"tsc --noEmit"}})");
    package.close();
    // The editor was already shown when package.json was written, so the section is hidden and
    // shown to give it a new show event, and the wait leaves time for what that starts.
    e.checks()->hide();
    e.checks()->show();
    QTest::qWait(300);
    scrollTo(e.form(), e.checks());
    ok &= saveSettled(*e.view, *folder, "automation_checks");
    scrollTo(e.form(), e.signalsSection());
    ok &= saveSettled(*e.view, *folder, "automation_signals");
    scrollTo(e.form(), e.webhooks());
    ok &= saveSettled(*e.view, *folder, "automation_webhooks_none");

    e.checks()->beginEdit(1);
    ok &= saveSheet(e.checks()->sheet(), *folder, "automation_check_sheet");
    e.checks()->sheet()->reject();
    e.checks()->beginAdd();
    // Differs from the existing check Tests only in case, and no command is entered, which gives
    // the sheet problems to show.
    e.checks()->sheet()->nameField()->setText("tests");
    ok &= saveSheet(e.checks()->sheet(), *folder, "automation_check_sheet_problems");
    e.checks()->sheet()->reject();

    e.signalsSection()->beginAddSchedule();
    ok &= saveSheet(e.signalsSection()->scheduleSheet(), *folder, "automation_schedule_sheet_new");
    e.signalsSection()->scheduleSheet()->reject();
    e.signalsSection()->beginEditSchedule(1);
    ok &= saveSheet(e.signalsSection()->scheduleSheet(), *folder, "automation_schedule_sheet_custom");
    e.signalsSection()->scheduleSheet()->reject();
    e.signalsSection()->beginAddWatch(SignalSettings::WatchKind::githubActions);
    ok &= saveSheet(e.signalsSection()->watchSheet(), *folder, "automation_watch_sheet_ci");
    e.signalsSection()->watchSheet()->reject();
    // Counted from zero, so 1 is errors, the Sentry watch, after ci at 0.
    e.signalsSection()->beginEditWatch(1);
    auto *landsIn = e.signalsSection()->watchSheet()->findChild<QComboBox *>("landsIn");
    landsIn->setCurrentIndex(landsIn->findData("In Progress"));
    // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so it
    // is emitted by hand.
    Q_EMIT landsIn->activated(landsIn->currentIndex());
    ok &= saveSheet(e.signalsSection()->watchSheet(), *folder, "automation_watch_sheet_sentry");
    e.signalsSection()->watchSheet()->reject();

    // The webhooks section on a bridge and on a server, in a window of the form's width.
    QuietAppModel quiet;
    QCoro::waitFor(quiet.secrets->load());
    const QUuid project = QUuid::createUuid();
    QCoro::waitFor(quiet.secrets->loadProjectSecrets({project}));
    quiet.secrets->setProjectVariables({{QUuid::createUuid(), "SIGNALS_WEBHOOK_SECRET", QString(64, 'a')}}, project);
    WorkflowDocument doc("---\n" + QString::fromUtf8(fixture) + "  webhook_secret: $SIGNALS_WEBHOOK_SECRET\n---\nx");
    // The binding holds doc by reference: reads copy it and edits replace it. doc is declared
    // before window, so it outlives the section that window owns.
    DocumentBinding binding =
        DocumentBinding::over([&] { return doc; }, [&](const WorkflowDocument &d) { doc = d; }, [](const std::optional<QString> &) {});
    const ServiceConfig config = ServiceConfig::build(*WorkflowDocument::frontMatter(doc.text()), "/tmp/WORKFLOW.md", {});
    QWidget window;
    window.resize(960, 640);
    auto *layout = new QVBoxLayout(&window);
    auto *bridge = new WebhooksSettingsSection(quiet.model.get(), binding, &window);
    layout->addWidget(bridge);
    layout->addStretch(1);
    // Only three of the five signals get an address; broken and errors have none, so the picture
    // also covers signals without one.
    BridgeWebhooks urls{project, {}, true, true};
    for (const QString &name : {QString("dependency-updates"), QString("quarter"), QString("ci")})
        urls.urls.insert(name, "https://bridge.acme.dev/hooks/4f1c2a/Web/" + name);
    bridge->update(config, std::nullopt, urls);
    window.show();
    for (DisclosureGroup *group : bridge->findChildren<DisclosureGroup *>())
        group->setExpanded(true);
    ok &= saveSettled(window, *folder, "automation_webhooks_bridge");
    bridge->openSecretSheet();
    ok &= saveSheet(bridge->sheet(), *folder, "automation_secret_sheet");
    bridge->sheet()->reject();

    const WorkflowDocument plain("---\n" + QString::fromUtf8(fixture) + "---\nx");
    const ServiceConfig serverConfig = ServiceConfig::build(*WorkflowDocument::frontMatter(plain.text()), "/tmp/WORKFLOW.md", {});
    // The same section switches from bridge to server: now the target is set and the bridge's
    // addresses are empty, the reverse of the first update. This config has no webhook_secret.
    bridge->update(serverConfig, WebhookTarget{"https://box.acme.dev:8443/", "web app", nullptr, false}, std::nullopt);
    ok &= saveSettled(window, *folder, "automation_webhooks_server");

    // Stands alone, without a section: its first callback returns a fixed error and its last does
    // nothing, so no server has to answer.
    WebhookSecretSheet server("SIGNALS_WEBHOOK_SECRET", true,
                              [](QString, QString, std::optional<QString>) -> QCoro::Task<Result<void, QString>> {
                                  co_return Result<void, QString>(QString("that code is wrong"));
                              },
                              [] {});
    server.show();
    server.pasteChoice()->setChecked(true);
    server.pastedField()->setText("short secret");
    ok &= saveSheet(&server, *folder, "automation_secret_sheet_server");
    return ok ? 0 : 1;
}
