/*
 * Builds the sandbox settings pane: a storage-free form for the allowed hosts and the Cloudflare
 * bridge, and the view that binds it to the application and its secrets store. An edit travels
 * from a widget through the form's option callbacks to the host, and refresh() then reads the
 * host's values back into the widgets. The view puts changed defaults into use at once, but tells
 * apart edits to save immediately from an address still being typed, tracked by m_unsaved. The
 * connection test is a coroutine that creates a sandbox through the bridge, runs a command in it
 * and removes it again.
 */
#include "ui/settings/SandboxSettings.h"

#include "app/AppModel.h"
#include "platform/Clock.h"
#include "sandbox/cloudflare/CloudflareBridge.h"
#include "sandbox/cloudflare/CloudflareProcess.h"
#include "sandbox/cloudflare/CloudflareRelay.h"
#include "store/SecretsStore.h"
#include "ui/settings/KeyringGate.h"
#include "ui/settings/SettingsForm.h"
#include "ui/settings/SettingsLogic.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ChipEditor.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

// The closing refresh() already calls defaults, token and canTest, so a host must set these before
// construction, and they must not rely on the host's own pointer to this form, which is not
// assigned yet. setDefaults, setToken and test are called without a check later on. Only
// storedToken and tokenReading are tested for being empty first.
SandboxForm::SandboxForm(Options options, QWidget *parent) : QWidget(parent), m_options(std::move(options))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_form = new SettingsFormPage(this);
    outer->addWidget(m_form);

    QVBoxLayout *hosts = m_form->addSection(
        QStringLiteral("Hosts every sandbox may reach"), QStringLiteral("network.badge.shield.half.filled"),
        QStringLiteral("Applies to Docker and Cloudflare sandboxes in allowlist mode (the default). Each run also gets "
                       "its model endpoint and Plindor's tracker tools. Projects add their own hosts in WORKFLOW.md "
                       "(sandbox.network.allow) or turn these defaults off. Cloud metadata endpoints are always "
                       "blocked, and hosts that resolve to private addresses must be named exactly."));
    // Starts from the host's current defaults and replaces the list alone, so the bridge address
    // is carried over unchanged. The refresh puts the cleaned list back into the editor, which may
    // differ from the items it reported.
    m_allow = new ChipEditor(QStringLiteral("host"), [this](const QStringList &items) {
        SandboxDefaults defaults = m_options.defaults();
        defaults.allow = SettingsLogic::cleanedAllowlist(items);
        m_options.setDefaults(defaults);
        refresh();
    }, this);
    hosts->addWidget(m_allow);
    m_restore = new Button(QStringLiteral("Restore Plindor defaults"), ButtonKind::Glass, std::nullopt, ControlSize::Small, this);
    m_restore->setObjectName(QStringLiteral("restore"));
    auto *restoreRow = new QHBoxLayout;
    restoreRow->addStretch();
    restoreRow->addWidget(m_restore);
    hosts->addLayout(restoreRow);

    QVBoxLayout *cloudflare =
        m_form->addSection(QStringLiteral("Cloudflare sandboxes"), QStringLiteral("cloud"), m_options.cloudflareFooter);
    m_bridge = new TextField(QStringLiteral("https://corvane-bridge.<you>.workers.dev"), this);
    setUiFont(m_bridge, uiFont(12, QFont::Normal, true));
    m_bridge->setAccessibleName(QStringLiteral("Bridge URL"));
    addFieldRow(cloudflare, QStringLiteral("Bridge URL"), {m_bridge}, 320);
    m_token = new SecretField(m_options.tokenPrompt.value_or(QString()), this);
    // Without a kept value to remove, an emptied draft only means "no change": no Remove.
    m_token->setRemovable(bool(m_options.storedToken));
    setUiFont(m_token->field(), uiFont(12, QFont::Normal, true));
    m_token->field()->setAccessibleName(QStringLiteral("Bridge token (CORVANE_BRIDGE_TOKEN)"));
    addFieldRow(cloudflare, QStringLiteral("Bridge token (CORVANE_BRIDGE_TOKEN)"), {m_token}, 320);
    m_tokenNote = fieldNoteUnder(cloudflare, this);
    // Makes the field show its pending note while an edit has not ended. It must agree with the
    // signal chosen for setToken below, or the note would be wrong about when the token is handed
    // over.
    m_token->setWritesAtEditEnd(m_options.tokenWrittenAtEditEnd);
    m_test = new ConnectionTestRow(m_options.test, this);
    cloudflare->addWidget(m_test);

    connect(m_restore, &QPushButton::clicked, this, [this] {
        SandboxDefaults defaults = m_options.defaults();
        defaults.allow = SandboxDefaults::builtInAllow();
        m_options.setDefaults(defaults);
        refresh();
    });
    // textEdited fires for the user's typing only, not for text set by code, so an address written
    // by refresh() does not come back here as an edit. Each keystroke reaches the host; when to
    // save is the host's decision.
    connect(m_bridge, &QLineEdit::textEdited, this, [this](const QString &text) {
        SandboxDefaults defaults = m_options.defaults();
        defaults.cloudflareBridgeURL = SettingsLogic::bridgeURLFromText(text);
        m_options.setDefaults(defaults);
        refresh();
    });
    // One signal is connected, never both: committed comes once when the edit ends, edited on each
    // keystroke. The field's Remove button emits both with an empty text, so a removal arrives
    // exactly once in either mode.
    connect(m_token, m_options.tokenWrittenAtEditEnd ? &SecretField::committed : &SecretField::edited, this,
            [this](const QString &text) {
                m_options.setToken(text);
                // Shows what the host kept, not what was typed: a host that trims turns "abc "
                // into "abc", and one that ignored the text gets its earlier value shown again.
                refresh();
            });
    connect(m_test, &ConnectionTestRow::finished, this, [this] {
        refresh();
        Q_EMIT testFinished();
    });
    // Comes last because it touches the widgets created above; it gives them their first values
    // and the test button its first state.
    refresh();
}

void SandboxForm::setTokenPrompt(const QString &prompt)
{
    m_token->setPlaceholder(prompt);
}

QLineEdit *SandboxForm::tokenField() const
{
    return m_token->field();
}

// Sections are inserted ahead of the trailer, so whatever a host adds here stays below all of
// them.
QVBoxLayout *SandboxForm::footer() const
{
    return m_form->trailer();
}

void SandboxForm::refresh()
{
    const SandboxDefaults defaults = m_options.defaults();
    m_allow->setValues(defaults.allow);
    m_restore->setEnabled(defaults.allow != SandboxDefaults::builtInAllow());
    // The field keeps what is being typed (spaces and all) while it means the stored address.
    if (!m_bridge->hasFocus() || SettingsLogic::bridgeURLFromText(m_bridge->text()) != defaults.cloudflareBridgeURL)
        m_bridge->showText(defaults.cloudflareBridgeURL.value_or(QString()));
    m_token->setReading(m_options.tokenReading && m_options.tokenReading());
    // The field compares the two values: token "abc" with stored "abc" leaves it empty with a
    // prompt saying a token is set, while "abc" with nothing stored shows the text itself, masked
    // as a password.
    m_token->showSecret(m_options.token(), m_options.storedToken ? m_options.storedToken() : QString());
    m_test->setAllowed(m_options.canTest());
}

SandboxSettingsView::SandboxSettingsView(AppModel &model, QWidget *parent) : QWidget(parent), m_app(&model)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_gate = addPaneGate(outer, model.secrets(), this);
    QPointer<AppModel> app(&model);
    QPointer<SandboxSettingsView> self(this);
    SandboxForm::Options options;
    options.defaults = [app] { return app ? app->sandboxDefaults() : SandboxDefaults{}; };
    // Unchanged defaults stop here, so an edit that still means the same address, such as an added
    // space, neither marks the settings unsaved nor writes them.
    options.setDefaults = [app, self](const SandboxDefaults &defaults) {
        if (!app || !self || defaults == app->sandboxDefaults())
            return;
        // Only the bridge field changes the address alone: it is saved when its edit ends.
        SandboxDefaults sameAddress = defaults;
        // Puts the address in use into the new defaults; if they then equal the current ones, the
        // address was the only difference. With hosts {a} and address X in use, {a} with Y counts
        // as typing and waits, while {a, b} with X is saved at once.
        sameAddress.cloudflareBridgeURL = app->sandboxDefaults().cloudflareBridgeURL;
        const bool typing = sameAddress == app->sandboxDefaults();
        // Must follow the comparison above, which needs the defaults as they were before this
        // edit.
        app->useSandboxDefaults(defaults);
        self->m_unsaved = true;
        if (!typing)
            self->save();
    };
    options.token = [app] { return app ? app->secrets()->cloudflareToken() : QString(); };
    // Kept unless its write waits for the keyring to be unlocked: then the field keeps its dots.
    options.storedToken = [app] {
        return app && !app->secrets()->writeWaiting(SecretsStore::Secret::cloudflareToken) ? app->secrets()->cloudflareToken()
                                                                                            : QString();
    };
    options.tokenReading = [app] { return app && !app->secrets()->loaded(); };
    // A pasted token often brings a newline along; the bridge compares it exactly. A token typed
    // before the vault was read would be replaced by the load: the field waits for it.
    options.setToken = [app](const QString &text) {
        if (app && app->secrets()->loaded())
            app->secrets()->setCloudflareToken(text.trimmed());
    };
    options.tokenWrittenAtEditEnd = true;
    options.canTest = [app] {
        return app && SettingsLogic::sandboxCanTest(app->sandboxDefaults().cloudflareBridgeURL,
                                                    app->secrets()->cloudflareToken(), false);
    };
    options.cloudflareFooter = QStringLiteral(
        "Projects with sandbox.provider: cloudflare run in Cloudflare Containers through the bridge Worker in "
        "cloudflare/bridge. Model keys and tracker traffic are relayed through this computer, so credentials never enter "
        "Cloudflare and private services (a LiteLLM proxy on your VPN) stay private.");
    // The address, token and hub ID are read when the test starts and passed by value, so editing
    // the fields meanwhile does not alter a running test. The captured pointer is not used after
    // the await.
    options.test = [app]() -> QCoro::Task<SandboxForm::TestResult> {
        if (!app)
            co_return SandboxForm::TestResult{QStringLiteral("bridge connection failed: the application is gone"), false};
        co_return co_await testBridge(app->sandboxDefaults().cloudflareBridgeURL, app->secrets()->cloudflareToken(),
                                      CloudflareRelay::shared().hubID());
    };
    m_form = new SandboxForm(std::move(options), this);
    outer->addWidget(m_form);
    m_gate->guard(m_form->tokenSecret());
    // Ends the wait begun by typing an address. The flag keeps merely leaving the field from
    // causing a write, also when another edit has saved the address in the meantime.
    connect(m_form->bridgeField(), &QLineEdit::editingFinished, this, [this] {
        if (m_unsaved)
            save();
    });
    m_keyringWarning = styledLabel(SettingsLogic::keyringUnavailableText, uiFont(11), Theme::brandAmber(), this);
    m_keyringWarning->setObjectName(QStringLiteral("keyringWarning"));
    m_keyringWarning->setWordWrap(true);
    m_form->footer()->addWidget(m_keyringWarning);
    // No keyring at all: the token lasts until quit. One the keyring refused (or the last quit
    // lost) says so under its own field.
    auto showKeyring = [this, app] {
        const SecretsStore *secrets = app ? app->secrets() : nullptr;
        const auto warning = secrets ? SettingsLogic::keyWarningText(secrets->loaded(), secrets->keyringUnavailable())
                                     : std::nullopt;
        m_keyringWarning->setText(warning.value_or(QString()));
        m_keyringWarning->setVisible(warning.has_value());
        const SecretsStore::Secret token = SecretsStore::Secret::cloudflareToken;
        showFieldNote(m_form->tokenNote(), secrets ? SettingsLogic::fieldNoteText(secrets->notStored(token), secrets->lostAtLastQuit(token))
                                                   : std::nullopt);
    };
    // The signals below report changes only, so the present state has to be shown once by hand.
    showKeyring();
    for (auto signal : {&SecretsStore::storedStateChanged, &SecretsStore::writesPendingChanged})
        connect(model.secrets(), signal, this, [this, showKeyring] {
            showKeyring();
            m_form->refresh();
        });
    connect(&model, &AppModel::sandboxDefaultsChanged, m_form, &SandboxForm::refresh);
    connect(model.secrets(), &SecretsStore::cloudflareTokenChanged, m_form, &SandboxForm::refresh);
    // Loading ends the field's reading state and lets setToken accept text; the refresh also
    // decides anew whether a test may run.
    connect(model.secrets(), &SecretsStore::loadedChanged, this, [this, showKeyring] {
        showKeyring();
        m_form->refresh();
    });
}

// Runs while the child widgets still exist, since QWidget deletes them only after this body.
// Ending the token edit first lets its commit reach the store through the form's callbacks.
SandboxSettingsView::~SandboxSettingsView()
{
    // An address or a token still being typed when the window goes is kept all the same.
    m_form->tokenSecret()->finishEdit();
    if (m_unsaved && m_app)
        save();
}

void SandboxSettingsView::save()
{
    // Cleared before the write is started, so an edit made while it is under way sets the flag
    // again and gets a write of its own.
    m_unsaved = false;
    if (!m_app)
        return;
    // Off the GUI thread: the write waits for the disk (fsync).
    whenSettingSaved(m_app->saveSandboxDefaults(), this,
                     SettingsLogic::unsavedSettingText(QStringLiteral("The sandbox settings"), m_app->userDefaultsPath()),
                     [this](const QString &message) { Q_EMIT storeFailed(message); });
}

// The parameters are values because the coroutine outlives the caller's expressions across its
// awaits. Failures come back as a message paired with false, and settings that make no bridge end
// the test before a request is sent.
QCoro::Task<SandboxForm::TestResult> SandboxSettingsView::testBridge(std::optional<QString> bridgeURL, QString token,
                                                                     QString hubID, Clock *clock)
{
    const Result<CloudflareBridge, CloudflareError> made = CloudflareBridge::fromSettings(bridgeURL, token);
    if (!made)
        co_return SandboxForm::TestResult{made.error().description(), false};
    const CloudflareBridge bridge = made.value();
    // One fixed name per hub, so a sandbox a crashed test left behind is reused, not multiplied.
    const QString sandbox = hubID + QStringLiteral("-settings-check");

    JSONValue::Object body;
    // An empty list suffices: the command run below needs no network.
    body[QStringLiteral("allow")] = JSONValue(JSONValue::Array{});
    body[QStringLiteral("hub")] = JSONValue(hubID);
    body[QStringLiteral("image")] = JSONValue(QStringLiteral("sandbox"));
    auto create = bridge.send(bridge.request(QStringLiteral("v1/sandboxes/") + sandbox, "POST", JSONValue(body)));
    const Result<QByteArray, CloudflareError> created = co_await create;
    if (!created)
        co_return SandboxForm::TestResult{created.error().description(), false};

    // The limit is kept in milliseconds and passed in seconds: 120000 / 1000.0 gives 120.0.
    auto run = runInSandbox(CloudflareRun{std::make_shared<CloudflareBridge>(bridge), sandbox}, {QStringLiteral("true")},
                            QStringLiteral("/workspace"), {}, std::nullopt, testCommandLimitMs / 1000.0, clock);
    const CloudflareBridge::RunResult result = co_await run;
    // The test sandbox goes whatever happened to the command: a broken channel must not leave
    // a container running on the user's account.
    auto destroy = bridge.destroySandbox(sandbox);
    // The outcome of the removal is not looked at, so the message depends on the command alone.
    co_await destroy;
    // `true` writes nothing, so an error text with no exit status is the channel's own failure.
    const QString failure = QString::fromUtf8(result.stderr);
    // Both conditions must hold. An exit code of -1 with any other text, like an exit code of 1,
    // falls through to the last message: the bridge answered, but the command did not succeed.
    if (result.exitCode == -1 && failure.startsWith(CloudflareError::transport(QString()).description()))
        co_return SandboxForm::TestResult{failure, false};
    const qint32 exitCode = result.exitCode;
    if (exitCode == 0)
        co_return SandboxForm::TestResult{QStringLiteral("Connected — a sandbox started and ran a command"), true};
    co_return SandboxForm::TestResult{QStringLiteral("Connected, but the test command failed"), false};
}

} // namespace corvane
