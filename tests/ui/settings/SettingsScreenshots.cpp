// Renders every tab of the Settings window with fixture data into PNG files for review by eye:
// `settings_screenshots <folder>` (scripts/screenshots.sh runs it on the offscreen platform).
#include "SettingsFixture.h"

#include "orchestrator/Orchestrator.h"
#include "server/CorvaneServer.h"
#include "store/GuardrailLedger.h"
#include "support/DarkPalette.h"
#include "support/Screenshots.h"
#include "app/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/settings/EnvironmentSettings.h"
#include "ui/settings/GatewaySettingsView.h"
#include "ui/settings/SandboxSettings.h"
#include "ui/settings/SettingsForm.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

using namespace corvane;

namespace {

QPixmap settle(QWidget &widget)
{
    QTest::qWait(300);
    return widget.grab();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const std::optional<QString> out = test::screenshotFolder(argc, argv);
    if (!out)
        return 1;
    bool ok = true;

    // A first start: nothing set, the server not started; the keyring still being read, then read.
    {
        SettingsFixture fresh;
        SettingsView &window = fresh.open(SettingsTab::credentials);
        ok &= test::saveScreenshot(settle(window), *out, "settings-credentials-reading");
        fresh.loadSecrets();
        for (SettingsTab tab : {SettingsTab::general, SettingsTab::credentials, SettingsTab::gateway, SettingsTab::environment,
                                SettingsTab::limits, SettingsTab::sandbox}) {
            window.showTab(tab);
            ok &= test::saveScreenshot(settle(window), *out, "settings-empty-" + SettingsTabs::rawValue(tab));
        }
    }

    // The keyring locked and its unlock cancelled: the secret fields wait with the line that
    // says so; a key typed before it locked again keeps its dots until the unlock.
    {
        SettingsFixture locked;
        locked.storeInKeyring("anthropic_api_key", "sk-ant-api03-stored");
        locked.loadSecrets();
        locked.keychain->setLocked(true);
        locked.keychain->setUnlockHandler([] { return KeychainBackend::UnlockResult::Dismissed; });
        locked.secrets->setOpenAIAPIKey(QStringLiteral("sk-proj-typed-while-locked"));
        SettingsView &window = locked.open(SettingsTab::credentials);
        for (int i = 0; i < 200 && (locked.secrets->unlocking() || !locked.secrets->writesWaiting()); ++i)
            QTest::qWait(10);
        ok &= test::saveScreenshot(settle(window), *out, "settings-credentials-locked");
        window.showTab(SettingsTab::environment);
        ok &= test::saveScreenshot(settle(window), *out, "settings-environment-locked");
        locked.keychain->setUnlockHandler({});
        locked.window.reset();
    }

    // No keyring answered: keys last until quit, and a settings file that cannot be written.
    {
        SettingsFixture lonely;
        lonely.keychain->setReadsFail(true);
        lonely.loadSecrets();
        SettingsView &window = lonely.open(SettingsTab::credentials);
        const QString path = UserDefaults::defaultFilePath();
        QFile::remove(path);
        QDir().mkpath(path);
        window.showStoreProblem(QStringLiteral("The limits could not be saved: %1 cannot be written. The change holds until "
                                               "Plindor quits.")
                                    .arg(path));
        ok &= test::saveScreenshot(settle(window), *out, "settings-no-keyring");
    }

    // A machine in use: keys, variables, a gateway with models, limits and a day of work.
    SettingsFixture f;
    f.loadSecrets();
    f.secrets->setAnthropicAPIKey("sk-ant-fixture-key");
    f.secrets->setGatewayAPIKey("sk-gateway-fixture");
    f.secrets->setCloudflareToken("fixture-bridge-token-0123456789abcdef");
    f.secrets->setVariables({{QUuid::createUuid(), "CLICKUP_API_TOKEN", "pk_fixture"},
                             {QUuid::createUuid(), "GITHUB_TOKEN", "ghp_fixture"},
                             {QUuid::createUuid(), "ANTHROPIC_API_KEY", "sk-ant-env"}});
    GatewaySettings gateway;
    gateway.enabledByDefault = true;
    gateway.baseURL = "http://localhost:4000";
    gateway.sonnetModel = "claude-sonnet-4";
    ok &= f.model->setGatewaySettings(gateway);
    f.model->setGatewayModels({"claude-haiku-3-5", "claude-opus-4", "claude-sonnet-4", "gpt-5"});
    HostLimits limits;
    limits.maxConcurrentAgents = 4;
    limits.dailyBudgetUSD = 50;
    limits.dailyTokenBudget = 2'000'000;
    ok &= f.model->setHostLimits(limits);
    SandboxDefaults sandbox;
    sandbox.allow << "internal.example.com";
    sandbox.cloudflareBridgeURL = "https://corvane-bridge.example.workers.dev";
    ok &= f.model->setSandboxDefaults(sandbox);
    f.addProject("web");
    f.addProject("api");
    f.addProject("docs");
    GuardrailLedger ledger;
    ledger.record("i-1", 812'000, f.clock.wallNow(), 3.42);
    f.model->orchestrators().at(0)->setLedger(ledger);
    f.setRunning(f.model->orchestrators().at(1), {"API-7"});
    f.model->server().start(0);
    test::waitUntil([&] { return f.model->server().port().has_value(); });

    SettingsView &window = f.open();
    if (auto *view = qobject_cast<GatewaySettingsView *>(window.pane(SettingsTab::gateway)))
        view->form()->testRow()->resultLabel()->setResult(std::pair(QString("Connected in 38 ms · 4 models"), true));
    if (auto *view = qobject_cast<SandboxSettingsView *>(window.pane(SettingsTab::sandbox)))
        view->form()->testRow()->resultLabel()->setResult(
            std::pair(QString("bridge returned 401: unauthorized"), false));
    for (SettingsTab tab : SettingsTabs::all()) {
        window.showTab(tab);
        if (tab == SettingsTab::environment) {
            if (auto *environment = qobject_cast<EnvironmentSettings *>(window.pane(tab)))
                environment->setSelection(f.secrets->variables().at(1).id);
        }
        ok &= test::saveScreenshot(settle(window), *out, "settings-" + SettingsTabs::rawValue(tab));
    }
    // The same machine under a desktop's dark scheme, in a window made after the scheme was set.
    window.hide();
    QApplication::setPalette(test::darkPalette());
    {
        SettingsView dark(*f.model, f.desktop, "1.2 (3)");
        dark.show();
        for (SettingsTab tab : {SettingsTab::credentials, SettingsTab::limits}) {
            dark.showTab(tab);
            ok &= test::saveScreenshot(settle(dark), *out, "settings-" + SettingsTabs::rawValue(tab) + "-dark");
        }
    }
    f.model->server().stop();
    return ok ? 0 : 1;
}
