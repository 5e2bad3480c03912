/*
 * Shows a project's webhook setup and lets the user create or replace its signing secret. The
 * section is driven by update(), which settles the mode, redraws the addresses and starts a check
 * of the secret only when the project or the variable name has changed. The secret sheet stores
 * through callbacks the section hands it: storeSecret sends the value to the server or puts it in
 * the keyring, and secretStored then points the document at the variable. Answers arrive later
 * through coroutines, which hold weak pointers and compare a check number so that a closed form or
 * an outdated question changes nothing.
 */
#include "ui/automation/WebhooksSettingsSection.h"

#include "ui/servers/StepUpSheet.h"

#include "app/AppModel.h"
#include "orchestrator/Orchestrator.h"
#include "remote/RemoteClient.h"
#include "remote/RemoteConnection.h"
#include "remote/RemoteFormats.h"
#include "signals/CronPreset.h"
#include "ui/automation/AutomationWidgets.h"
#include "ui/settings/KeyringGate.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/DisclosureGroup.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/KeyedRows.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

using namespace Theme;

namespace {

QColor toneColor(SecretStatus::Tone tone)
{
    switch (tone) {
    case SecretStatus::Tone::mint:
        return brandMint();
    case SecretStatus::Tone::amber:
        return brandAmber();
    case SecretStatus::Tone::coral:
        return brandCoral();
    case SecretStatus::Tone::secondary:
        break;
    }
    return secondaryForeground();
}

QWidget *statusWidget(const SecretStatus &status, QWidget *parent)
{
    // The variable name is drawn as plain monospaced text in the window's text colour; its symbol
    // and tone are ignored.
    if (status.monospacedName)
        return styledLabel(status.text, uiFont(12, QFont::Normal, true), parent->palette().color(QPalette::WindowText), parent);
    return symbolText(status.symbol, status.text, toneColor(status.tone), 11, parent, false);
}

// A collapsed group: its title opens a wrapped caption text.
QWidget *disclosure(const QString &title, const QString &text, QWidget *parent, QLabel **body = nullptr)
{
    auto *group = new DisclosureGroup(title, uiFont(12), parent);
    group->setObjectName(QStringLiteral("disclosure:") + title);
    auto *label = captionLabel(text, group, {.pixelSize = 11});
    label->setObjectName(QStringLiteral("body"));
    label->setContentsMargins(DisclosureButton::chevronSide + DisclosureButton::gap, 2, 0, 4); // under the title, not the chevron
    group->setContent(label);
    // Hands the label back to a caller that has to rewrite the text later, as the section does
    // when the mode changes.
    if (body)
        *body = label;
    return group;
}

} // namespace

// The secret is generated once, with the sheet, so switching to pasting and back shows the same
// value, and what was copied is what gets saved. The authenticator field exists only for a server
// project; code that touches m_code has to test for it or for m_onServer first.
WebhookSecretSheet::WebhookSecretSheet(QString variable, bool onServer, Store store, std::function<void()> onDone, QWidget *parent)
    : EditorSheet(QStringLiteral("key.horizontal"), QStringLiteral("Webhook secret"), 520, parent)
    , m_variable(std::move(variable))
    , m_onServer(onServer)
    , m_store(std::move(store))
    , m_onDone(std::move(onDone))
    , m_generated(generateWebhookSecret())
{
    setObjectName(QStringLiteral("webhookSecret"));
    QVBoxLayout *column = body();
    auto *explanation = captionLabel(m_onServer ? QStringLiteral("Stored on the server as the project secret ") + m_variable
                                                      + QStringLiteral(". The server never sends it back, so copy it into GitHub now.")
                                                : QStringLiteral("Stored as ") + m_variable
                                                      + QStringLiteral(" in this project's environment (in the keyring), never in "
                                                                       "WORKFLOW.md and never on the bridge. Copy it into GitHub now."),
                                     this, {.pixelSize = 11});
    explanation->setObjectName(QStringLiteral("explanation"));
    column->addWidget(explanation);
    m_generateChoice = new QRadioButton(QStringLiteral("Generate one"), this);
    m_generateChoice->setObjectName(QStringLiteral("generate"));
    m_generateChoice->setChecked(true);
    m_pasteChoice = new QRadioButton(QStringLiteral("Paste one (Sentry's Client Secret)"), this);
    m_pasteChoice->setObjectName(QStringLiteral("paste"));
    column->addWidget(m_generateChoice);
    column->addWidget(m_pasteChoice);
    m_generatedRow = new QWidget(this);
    auto *row = new QHBoxLayout(m_generatedRow);
    row->setContentsMargins(0, 0, 0, 0);
    auto *secret = new ElidedLabel(m_generatedRow, Qt::ElideMiddle);
    secret->setDataText(true);
    secret->setObjectName(QStringLiteral("generatedSecret"));
    setUiFont(secret, uiFont(11, QFont::Normal, true));
    secret->setTextInteractionFlags(Qt::TextSelectableByMouse);
    secret->setFullText(m_generated);
    row->addWidget(secret, 1);
    m_copy = new Button(QStringLiteral("Copy"), ButtonKind::Glass, std::nullopt, ControlSize::Small, m_generatedRow);
    m_copy->setObjectName(QStringLiteral("copy"));
    m_copy->setAutoDefault(false);
    row->addWidget(m_copy);
    column->addWidget(m_generatedRow);
    m_pasted = new TextField(QStringLiteral("Secret"), this);
    m_pasted->setObjectName(QStringLiteral("pasted"));
    m_pasted->setEchoMode(QLineEdit::Password);
    column->addWidget(m_pasted);
    if (m_onServer) {
        column->addWidget(plainLabel(QStringLiteral("Code from your authenticator"), this));
        m_code = new TextField(QStringLiteral("123456"), this);
        m_code->setObjectName(QStringLiteral("code"));
        setUiFont(m_code, uiFont(13, QFont::Normal, true));
        m_code->setAccessibleName(QStringLiteral("Code from your authenticator"));
        keepAuthenticatorCode(m_code);
        column->addWidget(m_code);
    }
    m_hint = styledLabel(QStringLiteral("At least 16 characters."), uiFont(11), brandCoral(), this);
    m_hint->setObjectName(QStringLiteral("hint"));
    column->addWidget(m_hint);
    saveButton()->setObjectName(QStringLiteral("store"));
    saveButton()->setText(m_onServer ? QStringLiteral("Store on Server") : QStringLiteral("Save"));

    connect(this, &EditorSheet::saveRequested, this, &WebhookSecretSheet::save);
    connect(m_copy, &QPushButton::clicked, this, [this] {
        // Copies the stored value and not the label's text, which may be shortened in the middle.
        copyPlainText(m_generated);
        m_copy->setText(QStringLiteral("Copied"));
    });
    // The two radio buttons share a parent and so exclude each other. This one toggles on a change
    // in either direction, which makes a connection to the other unnecessary.
    connect(m_generateChoice, &QRadioButton::toggled, this, &WebhookSecretSheet::refresh);
    connect(m_pasted, &QLineEdit::textChanged, this, &WebhookSecretSheet::refresh);
    if (m_code)
        connect(m_code, &QLineEdit::textChanged, this, &WebhookSecretSheet::refresh);
    // Brings visibility and the Save button in line with the initial choice; until then the
    // generated row and the paste field are both set to show.
    refresh();
}

// Puts a keyring gate at the top of the sheet and keeps Save disabled while it is closed. Only the
// first call with a store has an effect; a null store leaves the sheet without a gate, and refresh
// then skips that condition.
void WebhookSecretSheet::guardWithKeyring(SecretsStore *secrets)
{
    if (m_gate || !secrets)
        return;
    m_gate = new KeyringGate(secrets, this);
    body()->insertWidget(0, m_gate);
    m_gate->guard(m_pasted);
    connect(m_gate, &KeyringGate::closedChanged, this, &WebhookSecretSheet::refresh);
    refresh();
}

QString WebhookSecretSheet::secret() const
{
    // A pasted secret loses the blanks around it, and every length test uses this trimmed value.
    // Fifteen characters and a trailing space are 16 typed but count as 15, too short to save.
    return m_generateChoice->isChecked() ? m_generated : m_pasted->text().trimmed();
}

void WebhookSecretSheet::refresh()
{
    const bool generate = m_generateChoice->isChecked();
    m_generatedRow->setVisible(generate);
    m_pasted->setVisible(!generate);
    // An empty field shows no hint, so the warning does not appear before anything is pasted. The
    // test for emptiness uses the raw text, so a field with nothing but blanks does show it.
    m_hint->setVisible(!generate && !m_pasted->text().isEmpty() && secret().size() <= 15);
    // Save needs all of these at once: no store running, a six-character code when the server is
    // the target, at least 16 characters of secret, and an open gate if there is one. The
    // m_onServer test comes before m_code is read because the field is null otherwise.
    saveButton()->setEnabled(!m_busy && (!m_onServer || m_code->text().size() == 6) && secret().size() >= 16
                             && !(m_gate && m_gate->closed()));
}

void WebhookSecretSheet::save()
{
    // Tests the button again, so a save request that arrives while the conditions are not met, or
    // while a store is running, is dropped.
    if (!saveButton()->isEnabled())
        return;
    m_busy = true;
    // Disables Save through m_busy before the coroutine starts, which keeps a second request from
    // storing twice.
    refresh();
    const std::optional<QString> code = m_onServer ? std::optional<QString>(m_code->text()) : std::nullopt;
    // The store runs to its end even when the sheet is closed meanwhile; its completion still counts.
    [](QPointer<WebhookSecretSheet> self, Store store, std::function<void()> onDone, QString variable, QString secret,
       std::optional<QString> code) -> QCoro::Task<> {
        // The lambda has no captures and takes everything as parameters, because a coroutine
        // copies its parameters into its own frame while captures would die with the temporary
        // lambda. Holding store there also keeps alive the callback being awaited, whose own
        // captures live inside it.
        auto storing = store(variable, secret, code);
        const Result<void, QString> stored = co_await storing;
        if (stored.ok()) {
            // Called before the sheet is looked at, so the section learns of the stored secret
            // even if the sheet is gone.
            onDone();
            if (self)
                self->accept();
        } else if (self) {
            // The sheet stays open with the error and the secret still in place. The code field is
            // emptied, so a server store needs a newly typed code before Save is enabled again.
            self->showSaveError(stored.error());
            if (self->m_code)
                self->m_code->clear();
        }
        // Tested again because accept() or onDone() may have led to the sheet's deletion.
        if (self) {
            self->m_busy = false;
            self->refresh();
        }
    }(QPointer<WebhookSecretSheet>(this), m_store, m_onDone, m_variable, secret(), code);
}

// Builds the rows once and leaves them without state: the status, connection and address widgets
// start as empty containers that showStatus and showURLs fill. The first update() has to follow
// before the section shows anything meaningful.
WebhooksSettingsSection::WebhooksSettingsSection(AppModel *model, DocumentBinding binding, QWidget *parent)
    : FormSection(QStringLiteral("Webhooks"), QStringLiteral("bolt.horizontal"), QString(), parent)
    , m_model(model)
    , m_binding(std::move(binding))
{
    setObjectName(QStringLiteral("webhooks"));
    auto *secret = new QWidget(this);
    auto *secretColumn = new QVBoxLayout(secret);
    secretColumn->setContentsMargins(0, 0, 0, 0);
    secretColumn->setSpacing(6);
    m_status = new QWidget(secret);
    m_status->setObjectName(QStringLiteral("secretStatus"));
    auto *statusRow = new QHBoxLayout(m_status);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(8);
    secretColumn->addWidget(m_status);
    m_secretButton = new Button(QString(), ButtonKind::Glass, std::nullopt, ControlSize::Small, secret);
    m_secretButton->setObjectName(QStringLiteral("secretButton"));
    secretColumn->addWidget(m_secretButton, 0, Qt::AlignLeft);
    m_noticeLabel = styledLabel(QString(), uiFont(11), brandMint(), secret);
    m_noticeLabel->setObjectName(QStringLiteral("notice"));
    m_noticeLabel->setWordWrap(true);
    m_noticeLabel->hide();
    secretColumn->addWidget(m_noticeLabel);
    m_secretRow = addRow(QStringLiteral("Secret"), QString(), secret);

    m_connection = new QWidget(this);
    m_connection->setObjectName(QStringLiteral("connection"));
    auto *connectionLayout = new QHBoxLayout(m_connection);
    connectionLayout->setContentsMargins(0, 0, 0, 0);
    m_connectionRow = addRow(QStringLiteral("Connection"), QStringLiteral("This computer's outbound connection to the bridge."), m_connection);

    m_urls = new QWidget(this);
    m_urls->setObjectName(QStringLiteral("urls"));
    auto *urlColumn = new QVBoxLayout(m_urls);
    urlColumn->setContentsMargins(0, 0, 0, 0);
    urlColumn->setSpacing(4);
    takeRowWidth(m_urls);
    QWidget *urlRow = addRow(QStringLiteral("URLs"), QStringLiteral("One per schedule or watcher. POST only; anything without a valid "
                                                                   "signature gets 401."),
                             m_urls);

    auto *instructions = new QWidget(this);
    auto *instructionColumn = new QVBoxLayout(instructions);
    instructionColumn->setContentsMargins(0, 0, 0, 0);
    instructionColumn->setSpacing(6);
    instructionColumn->addWidget(disclosure(QStringLiteral("GitHub"),
                                            QStringLiteral("Repository → Settings → Webhooks → Add webhook. Payload URL: the CI watcher's URL "
                                                           "above. Content type: application/json. Secret: the secret. Events: Let me select "
                                                           "individual events → Workflow runs (and untick Pushes)."),
                                            instructions));
    instructionColumn->addWidget(disclosure(QStringLiteral("Sentry"),
                                            QStringLiteral("Settings → Developer Settings → your internal integration → Webhook URL: the Sentry "
                                                           "watcher's URL above, with Issue events on. Sentry signs with the integration's "
                                                           "Client Secret: use Replace secret… and paste that instead of generating one."),
                                            instructions));
    // Starts empty because its text depends on the mode; update() fills it through m_anythingElse.
    instructionColumn->addWidget(disclosure(QStringLiteral("Anything else (a schedule from cron, a deploy script…)"), QString(), instructions,
                                            &m_anythingElse));
    takeRowWidth(instructions);
    QWidget *setupRow = addRow(QStringLiteral("Set up at the source"), std::nullopt, instructions);
    // These rows appear and disappear together with the mode. The connection row is among them but
    // gets a stricter test afterwards.
    m_rows = {m_secretRow, m_connectionRow, urlRow, setupRow};

    connect(m_secretButton, &QPushButton::clicked, this, &WebhooksSettingsSection::openSecretSheet);
}

WebhookMode WebhooksSettingsSection::mode() const
{
    // A server target comes first; the bridge counts only without one.
    return m_target ? WebhookMode::server : m_bridge ? WebhookMode::bridge : WebhookMode::none;
}

// Called again for each change of the form, so it must stay cheap and repeatable. The members are
// set first because mode() and the methods called below read them, and refreshSecretState comes
// before showStatus so that the status drawn belongs to the new reference.
void WebhooksSettingsSection::update(const ServiceConfig &config, const std::optional<WebhookTarget> &target,
                                     const std::optional<BridgeWebhooks> &bridge)
{
    m_target = target;
    // Keeps at most one of the two set, so the tests of m_bridge further down need not ask about
    // the target as well.
    m_bridge = target ? std::nullopt : bridge;
    m_reference = SecretReference::of(config.signals.webhookSecret);
    const WebhookMode current = mode();
    setNote(webhooksNote(current));
    for (QWidget *row : m_rows)
        row->setVisible(current != WebhookMode::none);
    // Must come after the loop, which has just shown this row for a server project too.
    m_connectionRow->setVisible(current == WebhookMode::bridge);
    // The help text is expected to be the second label found in the row, after its title. Adding a
    // label ahead of it would send the text to the wrong place; with fewer than two labels nothing
    // is written.
    if (const QList<QLabel *> labels = m_secretRow->findChildren<QLabel *>(); labels.size() > 1)
        labels[1]->setText(secretHelp(current));
    m_secretButton->setText(m_reference.kind == SecretReference::Kind::reference ? QStringLiteral("Replace secret…")
                                                                                 : QStringLiteral("Create secret…"));
    // The mode is tested first because m_target is empty in the other modes. openSecretSheet
    // relies on the disabled button as well, so the role is decided here alone.
    const bool refused = current == WebhookMode::server && !m_target->isAdmin;
    m_secretButton->setEnabled(!refused);
    setPlainToolTip(m_secretButton, refused ? QStringLiteral("Setting a server secret needs the admin role") : QString());
    m_anythingElse->setText(anythingElseInstructions(current));
    showURLs(signalNames(config.signals));
    refreshSecretState();
    showStatus();
}

// One signal's address with its copy button, or why it has none yet; kept by the signal's name.
class WebhookURLLine : public QWidget
{
public:
    WebhookURLLine(const QString &name, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("url:") + name);
        auto *h = new QHBoxLayout(this);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        m_address = new ElidedLabel(this, Qt::ElideMiddle);
        m_address->setDataText(true);
        m_address->setObjectName(QStringLiteral("address"));
        setUiFont(m_address, uiFont(11, QFont::Normal, true));
        m_address->setTextInteractionFlags(Qt::TextSelectableByMouse);
        h->addWidget(m_address, 1);
        m_copy = iconButton(QStringLiteral("doc.on.doc"), QStringLiteral("Copy"), QStringLiteral("copy"), secondaryForeground(), this);
        // Takes the full address from the label, since the visible text may be elided in the
        // middle.
        connect(m_copy, &QToolButton::clicked, this, [this] { copyPlainText(m_address->fullText()); });
        h->addWidget(m_copy);
        m_pending = captionLabel(name + QStringLiteral(": save WORKFLOW.md to get its URL"), this, {.pixelSize = 11});
        h->addWidget(m_pending, 1);
    }
    // Shows either the address with its copy button or the pending caption, not both. An empty
    // optional also clears the old address, so none lingers behind the hidden label.
    void set(const std::optional<QString> &url)
    {
        m_address->setFullText(url.value_or(QString()));
        m_address->setVisible(url.has_value());
        m_copy->setVisible(url.has_value());
        m_pending->setVisible(!url);
    }

private:
    ElidedLabel *m_address;
    QToolButton *m_copy;
    QLabel *m_pending;
};

void WebhooksSettingsSection::showURLs(const QStringList &names)
{
    QList<std::pair<QString, std::optional<QString>>> lines;
    for (const QString &name : names) {
        // A server address is computed from the name and so exists at once. A bridge address has
        // to be in the relay's map: if that holds "nightly" but not "ci", the first line shows its
        // address and the second asks for a save.
        if (m_target)
            lines.append({name, serverWebhookURL(*m_target, name)});
        else if (m_bridge)
            lines.append({name, m_bridge->urls.contains(name) ? std::optional<QString>(m_bridge->urls.value(name)) : std::nullopt});
    }
    m_urlLines = lines;
    // Lines are kept by name and updated: a copy button under the pointer stays.
    auto *column = static_cast<QVBoxLayout *>(m_urls->layout());
    // Made on the first call and kept from then on, only shown or hidden. It holds position 0 of
    // the column, which is why the keyed rows below start at 1.
    if (!m_noURLs) {
        m_noURLs = captionLabel(QStringLiteral("None yet: add a schedule or watcher above, and each gets its own URL here."), m_urls, {.pixelSize = 11});
        column->addWidget(m_noURLs);
    }
    m_noURLs->setVisible(names.isEmpty());
    QList<QString> keys;
    for (const auto &line : std::as_const(lines))
        keys << line.first;
    // After the "none yet" caption.
    syncKeyedRows(m_urlRows, keys, column, 1, [this](const QString &name) { return new WebhookURLLine(name, m_urls); });
    // Runs after the rows have been synced to the same names, so each lookup finds its line. Lines
    // that were kept get a new address here too.
    for (const auto &[name, url] : std::as_const(lines))
        m_urlRows.value(name)->set(url);
}

void WebhooksSettingsSection::showStatus()
{
    // The form refreshes every section on each keystroke; the labels are made again only when
    // what they say changes.
    const QList<SecretStatus> lines = secretStatusLines(m_reference, m_secretIsSet, mode(), m_checking);
    // The list has at least one entry in every state, so the first call differs from the empty
    // m_shownStatus and builds the labels.
    if (lines != m_shownStatus) {
        m_shownStatus = lines;
        QLayout *row = m_status->layout();
        clearLayout(row);
        for (const SecretStatus &status : lines)
            row->addWidget(statusWidget(status, m_status));
        // Clearing the row took the stretch with it; it goes back last to keep the labels at the
        // left.
        static_cast<QHBoxLayout *>(row)->addStretch(1);
    }
    m_noticeLabel->setText(m_notice.value_or(QString()));
    m_noticeLabel->setVisible(m_notice.has_value());
    if (m_bridge) {
        const SecretStatus label = connectionLabel(*m_bridge, m_reference);
        // Compared separately from the secret's lines, so a relay that connects redraws this label
        // alone.
        if (m_shownConnection != label) {
            m_shownConnection = label;
            QLayout *connection = m_connection->layout();
            clearLayout(connection);
            connection->addWidget(symbolText(label.symbol, label.text, toneColor(label.tone), 11, m_connection, false));
        }
    }
}

QString WebhooksSettingsSection::statusShown() const
{
    QStringList texts;
    // Recomputes the lines from the current state instead of reading the labels, and joins them
    // with blanks, for example "$SIGNALS_WEBHOOK_SECRET set on the server".
    for (const SecretStatus &status : secretStatusLines(m_reference, m_secretIsSet, mode(), m_checking))
        texts.append(status.text);
    return texts.join(QLatin1Char(' '));
}

QString WebhooksSettingsSection::connectionShown() const
{
    return m_bridge ? connectionLabel(*m_bridge, m_reference).text : QString();
}

// Finds out whether the referenced variable is set, from the keyring for a bridge project or by
// asking the server. The result goes into m_secretIsSet, where empty means it can't be known;
// m_checking is true only while an answer is awaited.
void WebhooksSettingsSection::refreshSecretState()
{
    const QString name = m_reference.kind == SecretReference::Kind::reference ? m_reference.name : QString();
    const QString identity = (m_target ? m_target->project : QString())
                             + (m_bridge ? m_bridge->projectID.toString(QUuid::WithoutBraces) : QString()) + name;
    // Skips the check while project and variable name are the same, so typing elsewhere in the
    // form starts no new request. The count matters on the first call: without a project or a
    // reference the identity is empty, equal to the initial one, and the check would be skipped.
    if (identity == m_checkIdentity && m_check > 0)
        return;
    m_checkIdentity = identity;
    const int check = ++m_check; // a newer check makes this one's answer moot
    m_secretIsSet.reset();
    m_checking = true; // until the answer, or the knowledge that there is none, comes
    // Serves the cases settled within this call, which is why it may capture this directly. The
    // coroutines below outlive the call and repeat these steps through a weak pointer.
    const auto answer = [this, check](std::optional<bool> isSet) {
        if (check != m_check)
            return;
        m_checking = false;
        m_secretIsSet = isSet;
        showStatus();
        Q_EMIT secretStateChanged();
    };
    // An absent or inline secret names no variable to look up, so the state is left unknown and
    // secretStatusLines describes the kind alone.
    if (m_reference.kind != SecretReference::Kind::reference) {
        answer(std::nullopt);
        return;
    }
    if (m_bridge) {
        SecretsStore *secrets = m_model ? m_model->secrets() : nullptr;
        if (!secrets) {
            answer(std::nullopt);
            return;
        }
        // Before the stored variables are read, a set secret would read as missing.
        [](QPointer<WebhooksSettingsSection> self, QPointer<SecretsStore> store, QUuid project, QString name, int check) -> QCoro::Task<> {
            auto loading = store->whenLoaded();
            co_await loading;
            // The form or the store may be gone after the wait, or the name edited. If check 1
            // waits for one name and an edit starts check 2, the first finds m_check at 2 and
            // leaves without clearing m_checking, which now belongs to the second.
            if (!self || !store || self->m_check != check)
                co_return;
            self->m_checking = false;
            self->m_secretIsSet = bridgeSecretIsSet(*store, project, name);
            self->showStatus();
            Q_EMIT self->secretStateChanged();
        }(QPointer<WebhooksSettingsSection>(this), QPointer<SecretsStore>(secrets), m_bridge->projectID, name, check);
        return;
    }
    if (!m_target || !m_target->connection) {
        answer(std::nullopt);
        return;
    }
    QPointer<WebhooksSettingsSection> self(this);
    [](QPointer<WebhooksSettingsSection> self, QPointer<RemoteConnection> connection, QString project, QString name, int check)
        -> QCoro::Task<> {
        // A QCoro task starts running when it is called, so this line still sees the connection
        // tested just before. After the wait it is not used again.
        auto asking = connection->client().secrets(project);
        const auto listed = co_await asking;
        if (!self || self->m_check != check)
            co_return;
        self->m_checking = false;
        // A failed request gives an unknown state rather than "not set", so a network error does
        // not claim that webhooks are refused.
        self->m_secretIsSet = listed.ok() ? serverSecretIsSet(listed.value(), name) : std::nullopt;
        self->showStatus();
        Q_EMIT self->secretStateChanged();
    }(self, m_target->connection, m_target->project, name, check);
}

// Opens the sheet for the current mode and variable, closing one that is still open. The button's
// state is tested too, so a call that does not come from a click respects the admin rule set in
// update().
void WebhooksSettingsSection::openSecretSheet()
{
    if (mode() == WebhookMode::none || !m_secretButton->isEnabled())
        return;
    if (m_sheet)
        m_sheet->close();
    // An absent or inline secret gets the default variable. secretStored writes a reference to
    // that same name, so the two places have to agree.
    const QString variable = m_reference.kind == SecretReference::Kind::reference ? m_reference.name : defaultWebhookSecretVariable();
    QPointer<WebhooksSettingsSection> self(this);
    auto *sheet = new WebhookSecretSheet(
        variable, mode() == WebhookMode::server,
        [self](QString variable, QString secret, std::optional<QString> code) -> QCoro::Task<Result<void, QString>> {
            // The section may be gone when the store begins. The error returned here ends up as
            // the sheet's save error if the sheet still exists.
            if (!self)
                co_return Result<void, QString>(QStringLiteral("The settings form was closed before the secret was stored."));
            auto storing = self->storeSecret(variable, secret, code);
            co_return co_await storing;
        },
        [self] {
            if (self)
                self->secretStored();
        },
        this);
    sheet->guardWithKeyring(m_model ? m_model->secrets() : nullptr);
    m_sheet = sheet;
    sheet->open();
}

// Stores the value where the mode keeps it and returns an error text on failure. Members are read
// only before the first wait; afterwards the code uses parameters and local copies, because the
// section can be deleted while the request or the keyring is pending.
QCoro::Task<Result<void, QString>> WebhooksSettingsSection::storeSecret(QString variable, QString secret, std::optional<QString> code)
{
    using Stored = Result<void, QString>;
    if (m_target) {
        QPointer<RemoteConnection> connection = m_target->connection;
        if (!connection)
            co_return Stored(QStringLiteral("Not connected to the server."));
        // Both names are encoded as single path segments, so a character with a meaning in
        // addresses can't change which secret is written.
        const QString path = QStringLiteral("/api/v1/projects/") + percentEncodedPathSegment(m_target->project) + QStringLiteral("/secrets/")
                             + percentEncodedPathSegment(variable);
        const JSONValue body(JSONValue::Object{{QStringLiteral("totp"), JSONValue(code.value_or(QString()))},
                                               {QStringLiteral("value"), JSONValue(secret)}});
        auto sending = connection->client().send(QStringLiteral("PUT"), path, {}, body);
        const auto sent = co_await sending;
        if (!sent.ok())
            co_return Stored(sent.error().description());
        co_return Stored();
    }
    if (!m_bridge)
        co_return Stored();
    // Weak because the model is needed again after two waits, for the reload at the end.
    QPointer<AppModel> model(m_model);
    SecretsStore *secrets = model ? model->secrets() : nullptr;
    if (!secrets)
        co_return Stored(QStringLiteral("The secrets store isn't available."));
    const QUuid project = m_bridge->projectID;
    // A list built before the stored variables were read would replace them.
    QPointer<SecretsStore> store(secrets);
    auto loading = store->whenLoaded();
    co_await loading;
    if (!store)
        co_return Stored(QStringLiteral("The secrets store isn't available."));
    const QString refused = QStringLiteral("The keyring didn't take the secret, so nothing was stored. Unlock the keyring and try again.");
    // A secret kept only until quit would leave the webhooks failing after the next start.
    if (store->keyringUnavailable())
        co_return Stored(refused);
    // Passes the project's whole list with the one variable changed, so its other variables are
    // kept. The list is read here, after loading, and not earlier.
    auto storing = store->storeProjectSecrets(project, withVariable(store->projectVariables().value(project), variable, secret), std::nullopt);
    const Stored stored = co_await storing;
    if (!stored)
        co_return Stored(refused);
    // Only after a successful store do the local orchestrators reload their workflow, since an
    // earlier reload would still find the old value. Remote ones are skipped; their secrets are on
    // the server.
    if (model)
        for (Orchestrator *orchestrator : model->orchestrators())
            if (!orchestrator->remote)
                orchestrator->reloadWorkflow(false, true);
    co_return Stored();
}

// Runs after a successful store. An existing reference already names the variable, so the document
// stays untouched and the notice only reminds the user of the sender's copy. Otherwise the
// reference is written to the document, replacing an inline value if there was one, and takes
// effect once WORKFLOW.md is saved.
void WebhooksSettingsSection::secretStored()
{
    if (m_reference.kind == SecretReference::Kind::reference) {
        m_notice = QStringLiteral("Replaced. Update it at GitHub or Sentry too.");
    } else {
        m_binding.write({QStringLiteral("signals"), QStringLiteral("webhook_secret")}, JSONValue(QStringLiteral("$") + defaultWebhookSecretVariable()));
        m_notice = (mode() == WebhookMode::server ? QStringLiteral("Stored on the server") : QStringLiteral("Stored in Project → Environment"))
                   + QStringLiteral(". Save WORKFLOW.md to start accepting webhooks.");
    }
    // Set directly because replacing a secret changes neither project nor name, so
    // refreshSecretState would see the same identity and not ask again.
    m_secretIsSet = true;
    m_checking = false;
    showStatus();
    Q_EMIT secretStateChanged();
}

} // namespace corvane
