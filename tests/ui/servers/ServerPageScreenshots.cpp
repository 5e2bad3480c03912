// A server's page for review, part of servers_screenshots: the sign-in panel (password, then the
// code step), every tab of a signed-in administrator's page against a fake daemon, and the
// step-up sheet.

#include "SettingsFixture.h"
#include "support/Screenshots.h"
#include "ui/servers/StepUpSheet.h"
#include "ui/servers/ServerTabs.h"
#include "ui/servers/ServerView.h"
#include "ui/servers/SignInPanel.h"
#include "ui/settings/LimitsSettings.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FakeDesktopServices.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QVBoxLayout>

using namespace corvane;
using namespace corvane::test;

namespace {

// The page over the window's aurora, as the main window shows it.
struct Host
{
    QWidget window;
    ServerView *view;
    Host(RemoteConnection &connection, DesktopServices &desktop)
    {
        window.resize(1100, 820);
        auto *aurora = new AuroraBackground(1.0, &window);
        auto *layout = new QVBoxLayout(aurora);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new ServerView(connection, desktop, "0.1.0 (1)", aurora);
        layout->addWidget(view);
        auto *outer = new QVBoxLayout(&window);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(aurora);
        window.show();
    }
};

} // namespace

bool saveServerPageScreenshots(const QString &folder)
{
    bool ok = true;
    FakeDesktopServices desktop;

    {
        SignedOutFixture server("123456");
        Host host(*server.connection, desktop);
        ok &= saveSettled(host.window, folder, "server-signin-password");
        SignInPanel *panel = host.view->signInPanel();
        panel->passwordField()->setText("secret");
        QSignalSpy finished(panel, &SignInPanel::signInFinished);
        panel->signIn();
        finished.wait();
        panel->codeField()->setText("12345");
        ok &= saveSettled(host.window, folder, "server-signin-code");
    }
    {
        // A refused password; then the certificate stops matching and the connection fails.
        SignedOutFixture server;
        server.daemon.on("POST", "/auth/login",
                         ScriptedResponse::jsonText(R"({"error":{"code":"bad_credentials","message":"wrong username or password"}})", 401));
        Host host(*server.connection, desktop);
        SignInPanel *panel = host.view->signInPanel();
        panel->passwordField()->setText("secret");
        QSignalSpy finished(panel, &SignInPanel::signInFinished);
        panel->signIn();
        finished.wait();
        ok &= saveSettled(host.window, folder, "server-signin-refused");
        server.connection->handleError(RemoteError::certificateMismatch(
            QStringLiteral("9C:41:0D:7A:52:E8:11:B3:6F:20:AD:C4:98:E5:17:3B:2A:6D:F0:84:1E:49:C5:A3:62:0F:BD:17:95:E9:53:C7")));
        ok &= saveSettled(host.window, folder, "server-signin-connection-failed");
    }
    {
        // A saved session being checked with a server that has not answered yet.
        SignedOutFixture server;
        const bool signedIn = settle(server.connection->signIn(QStringLiteral("secret"))).ok();
        const RemoteServer saved = server.connection->server();
        server.connection.reset();
        server.daemon.on("GET", "/api/v1/whoami", ScriptedResponse::stall());
        server.connection = std::make_unique<RemoteConnection>(saved, &server.host, server.vault, server.clock);
        ok &= signedIn && QTest::qWaitFor([&] {
            return server.connection->status().kind == RemoteConnection::Status::Kind::connecting;
        }, 5000);
        Host host(*server.connection, desktop);
        ok &= saveSettled(host.window, folder, "server-connecting");
    }

    RemoteServerSettings settings = serverSettings();
    settings.gateway.sonnetModel = "claude-sonnet-4";
    settings.sandbox.allow = {"registry.npmjs.org", "pypi.org", "github.com"};
    SettingsFixture server("admin", settings, true);
    if (!server.connection)
        return false;
    server.daemon.on("GET", "/api/v1/server",
                     ScriptedResponse::jsonText(R"({"tls":true,"tools_listen":"172.17.0.1:7879","users":3,
                        "require_totp_for_admins":true,"session":{"idle_minutes":30,"absolute_hours":12},"projects":1,"docker":true})"));
    Host host(*server.connection, desktop);
    QSignalSpy loaded(host.view, &ServerView::settingsLoaded);
    loaded.wait();
    for (SettingsTab tab : SettingsTabs::all()) {
        host.view->showTab(tab);
        ok &= saveSettled(host.window, folder, "server-tab-" + SettingsTabs::rawValue(tab));
    }
    host.view->showTab(SettingsTab::limits);
    auto *limits = qobject_cast<ServerLimitsSettings *>(host.view->tabContent());
    Stepper *agents = limits->form()->agentsStepper();
    agents->stepBy(int(6 - agents->value()));
    limits->save();
    if (StepUpSheet *sheet = host.view->stepUpSheet()) {
        sheet->codeField()->setText("123");
        ok &= saveSettled(*sheet, folder, "server-stepup");
    }
    // A viewer: the shared form is off and says who may change it; a server that would not
    // hand out its settings.
    {
        SettingsFixture viewer("viewer", serverSettings(false));
        if (viewer.connection) {
            Host page(*viewer.connection, desktop);
            QSignalSpy done(page.view, &ServerView::settingsLoaded);
            done.wait();
            page.view->showTab(SettingsTab::limits);
            ok &= saveSettled(page.window, folder, "server-viewer-limits");
        }
        SettingsFixture broken;
        if (broken.connection) {
            broken.daemon.on("GET", "/api/v1/server/settings",
                             ScriptedResponse::jsonText(R"({"error":{"code":"boom","message":"settings store is locked"}})", 500));
            Host page(*broken.connection, desktop);
            QSignalSpy done(page.view, &ServerView::settingsLoaded);
            done.wait();
            ok &= saveSettled(page.window, folder, "server-load-failed");
        }
    }
    return ok;
}
