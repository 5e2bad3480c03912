#include "ui/servers/ServerTabs.h"

#include "remote/RemoteConnection.h"
#include "ui/servers/ServerSettingsModel.h"
#include "ui/servers/ServerSettingsRows.h"
#include "ui/settings/GatewaySettingsView.h"
#include "ui/settings/KeyringGate.h"
#include "ui/settings/LimitsSettings.h"
#include "ui/settings/SandboxSettings.h"
#include "ui/settings/SettingsForm.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/KeyedRows.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/RichLabel.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QAbstractSpinBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace corvane {

namespace {

const QString anthropicKey = QStringLiteral("ANTHROPIC_API_KEY");
const QString oauthToken = QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN");
const QString openAIKey = QStringLiteral("OPENAI_API_KEY");

QVBoxLayout *flatColumn(QWidget *widget)
{
    auto *column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    return column;
}

// The Save button of a form's footer, after flexible space.
Button *footerSaveButton(QVBoxLayout *footer, QWidget *parent)
{
    auto *row = new QHBoxLayout;
    row->addStretch();
    Button *save = tabSaveButton(parent);
    row->addWidget(save);
    footer->addLayout(row);
    return save;
}

// A labelled row of a form whose title's `code` spans show as code: the title, then the control.
void addMarkdownRow(QVBoxLayout *section, const QString &title, QWidget *control)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    auto *label = new QLabel(section->parentWidget());
    setUiFont(label, uiFont(13));
    setInlineMarkdownText(label, title);
    // A long title wraps rather than pushing the control out of the page.
    label->setWordWrap(true);
    row->addWidget(label, 1);
    row->addWidget(control, 0, Qt::AlignVCenter);
    section->addLayout(row);
}

// Above a tab with secret fields: the local keyring is asked to unlock as the tab shows, as every
// window with a secret field asks, so that no prompt opens later over what is typed here.
KeyringGate *tabGate(QVBoxLayout *column, ServerSettingsModel &model, QWidget *tab)
{
    return addPaneGate(column, model.hasConnection() ? keyringOf(&model.connection()) : nullptr, tab);
}

// A caption of the app's own words whose `code` spans show as code.
QLabel *markdownCaption(const QString &text, QWidget *parent)
{
    QLabel *caption = formCaption(QString(), parent);
    setInlineMarkdownText(caption, text);
    return caption;
}

} // namespace

// --- Credentials -----------------------------------------------------------------------------

ServerCredentialsSettings::ServerCredentialsSettings(ServerSettingsModel &model, QWidget *parent)
    : QWidget(parent), m_model(&model)
{
    auto *form = new SettingsFormPage(this);
    QVBoxLayout *column = flatColumn(this);
    KeyringGate *gate = tabGate(column, model, this);
    column->addWidget(form);
    auto addField = [this, gate](QVBoxLayout *section, const QString &title, const QString &name) {
        auto *field = new WriteOnlyField(this);
        gate->guard(field->field());
        field->setObjectName(name);
        field->field()->setAccessibleName(title);
        addMarkdownRow(section, title, field);
        connect(field, &WriteOnlyField::valueEdited, this, [this, name](const QString &text) {
            m_values[name] = text;
            refresh();
        });
        connect(field, &WriteOnlyField::toggleRemove, this, [this, name] {
            if (!m_removing.remove(name))
                m_removing.insert(name);
            refresh();
        });
        m_fields.insert(name, field);
    };
    QVBoxLayout *claude = form->addSection(QStringLiteral("Claude Code"), QStringLiteral("sparkle"));
    addField(claude, QStringLiteral("Anthropic API key (sk-ant-…)"), anthropicKey);
    addField(claude, QStringLiteral("Claude Code OAuth token (from `claude setup-token`)"), oauthToken);
    m_claude = symbolCaption(QStringLiteral("checkmark.circle.fill"), QStringLiteral("The server has a Claude credential."),
                             Theme::brandMint(), this);
    m_claude->setObjectName(QStringLiteral("claudeCredential"));
    claude->addWidget(m_claude);
    claude->addWidget(formCaption(QStringLiteral("Used by Claude Code inside the server's Docker sandboxes (passed to the "
                                                 "container by name, never on the command line)."),
                                  this));
    QVBoxLayout *codex = form->addSection(QStringLiteral("Codex"), QStringLiteral("curlybraces"));
    addField(codex, QStringLiteral("OpenAI API key (optional)"), openAIKey);
    codex->addWidget(markdownCaption(QStringLiteral("Only needed for `runner.kind: codex` inside Docker."), this));

    m_lock = symbolCaption(QStringLiteral("lock.fill"), QStringLiteral("Only the server's admins can see or change its credentials."),
                           Theme::secondaryForeground(), this);
    m_lock->setObjectName(QStringLiteral("lock"));
    form->trailer()->addWidget(m_lock);
    auto *stored = new GlassCard(10, 12, std::nullopt, false, this);
    stored->contentLayout()->addWidget(symbolCaption(
        QStringLiteral("lock.shield.fill"),
        QStringLiteral("Stored on the server and write-only: values are never sent back. Saving asks for a code from your "
                       "authenticator and is audited. Tracker credentials (ClickUp, GitHub) go in Environment and are "
                       "stripped from agent processes."),
        Theme::secondaryForeground(), stored));
    form->trailer()->addWidget(stored);
    m_saveRow = new SaveRow(this);
    form->trailer()->addWidget(m_saveRow);
    connect(m_saveRow, &SaveRow::save, this, &ServerCredentialsSettings::save);
    connect(&model, &ServerSettingsModel::settingsChanged, this, &ServerCredentialsSettings::settingsChanged);
    refresh();
}

bool ServerCredentialsSettings::hasClaudeCredential() const
{
    return m_model && ServerViewLogic::hasClaudeCredential(m_model->settings(), m_removing);
}

bool ServerCredentialsSettings::canSave() const
{
    return ServerViewLogic::credentialsCanSave(m_values, m_removing);
}

void ServerCredentialsSettings::save()
{
    if (!m_model)
        return;
    m_error = m_model->save(QStringLiteral("Save credentials"), ServerViewLogic::credentialsChange(m_values, m_removing));
    refresh();
}

void ServerCredentialsSettings::settingsChanged()
{
    // The server's answer is the new state: typed values and removal marks are spent.
    m_values.clear();
    m_removing.clear();
    refresh();
}

void ServerCredentialsSettings::refresh()
{
    const bool canEdit = m_model && m_model->canEdit();
    for (auto it = m_fields.cbegin(); it != m_fields.cend(); ++it) {
        const auto value = m_values.find(it.key());
        it.value()->update(m_model ? m_model->variable(it.key()) : std::nullopt, m_removing.contains(it.key()),
                           value == m_values.end() ? QString() : value->second);
    }
    m_claude->setVisible(hasClaudeCredential());
    m_lock->setVisible(!canEdit);
    m_saveRow->update(m_error, canEdit && canSave());
}

// --- Environment -----------------------------------------------------------------------------

ServerEnvironmentSettings::ServerEnvironmentSettings(ServerSettingsModel &model, QWidget *parent)
    : QWidget(parent), m_model(&model)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    column->addWidget(markdownCaption(
        QStringLiteral("Variables available to `$VAR` references in WORKFLOW.md and to workspace hooks on this server. Values "
                       "are write-only: the server never sends them back, so type a value to replace one."),
        this));
    m_lock = symbolCaption(QStringLiteral("lock.fill"), QStringLiteral("Only the server's admins can see or change its variables."),
                           Theme::secondaryForeground(), this);
    m_lock->setObjectName(QStringLiteral("lock"));
    column->addWidget(m_lock);

    m_gate = new KeyringGate(model.hasConnection() ? keyringOf(&model.connection()) : nullptr, this);
    column->addWidget(m_gate);
    m_table = addVariablesTable(column, QStringLiteral("serverVariables"), this);

    auto *bar = new QHBoxLayout;
    bar->setSpacing(4);
    const auto barButton = [this](const QString &symbol, const QString &name) {
        auto *button = new Button(QString(), ButtonKind::Glass, std::nullopt, ControlSize::Small, this);
        button->setSymbol(symbol);
        button->setAccessibleName(name);
        button->setAutoDefault(false);
        return button;
    };
    m_add = barButton(QStringLiteral("plus"), QStringLiteral("Add variable"));
    m_remove = barButton(QStringLiteral("minus"), QStringLiteral("Remove variable"));
    bar->addWidget(m_add);
    bar->addWidget(m_remove);
    bar->addStretch();
    m_errorLabel = plainLabel(QString(), this);
    m_errorLabel->setObjectName(QStringLiteral("error"));
    setUiFont(m_errorLabel, uiFont(11));
    m_errorLabel->setWordWrap(true);
    setForeground(m_errorLabel, Theme::brandCoral());
    bar->addWidget(m_errorLabel, 1);
    bar->addWidget(styledLabel(QStringLiteral("Stored on the server · write-only"), uiFont(11), Theme::tertiaryForeground(), this));
    m_save = tabSaveButton(this);
    bar->addWidget(m_save);
    column->addLayout(bar);

    connect(m_add, &QPushButton::clicked, this, &ServerEnvironmentSettings::addRow);
    connect(m_remove, &QPushButton::clicked, this, &ServerEnvironmentSettings::removeSelectedRow);
    connect(m_save, &QPushButton::clicked, this, &ServerEnvironmentSettings::save);
    connect(&model, &ServerSettingsModel::settingsChanged, this, &ServerEnvironmentSettings::loadRows);
    loadRows();
}

void ServerEnvironmentSettings::loadRows()
{
    m_rows = m_model && m_model->settings() ? ServerViewLogic::environmentRows(*m_model->settings())
                                            : QList<ServerViewLogic::EnvironmentRow>{};
    m_removed.clear();
    m_error.reset();
    syncRows();
}

void ServerEnvironmentSettings::addRow()
{
    m_rows.append(ServerViewLogic::EnvironmentRow{});
    syncRows();
}

void ServerEnvironmentSettings::removeSelectedRow()
{
    const ServerViewLogic::EnvironmentRow *selected = m_selection ? row(*m_selection) : nullptr;
    if (!selected)
        return;
    if (selected->source == ServerViewLogic::sourceCorvane)
        m_removed.insert(selected->name);
    const QUuid id = selected->id;
    m_rows.removeIf([&](const ServerViewLogic::EnvironmentRow &r) { return r.id == id; });
    m_selection.reset();
    syncRows();
}

void ServerEnvironmentSettings::setSelection(const std::optional<QUuid> &id)
{
    m_selection = id;
    refresh();
}

bool ServerEnvironmentSettings::canSave() const
{
    return ServerViewLogic::environmentCanSave(m_rows, m_removed);
}

void ServerEnvironmentSettings::save()
{
    if (!m_model)
        return;
    const ServerViewLogic::EnvironmentSave made = ServerViewLogic::environmentChange(m_rows, m_removed);
    m_error = made.change ? m_model->save(QStringLiteral("Save environment"), *made.change) : std::optional(made.error);
    refresh();
}

ServerViewLogic::EnvironmentRow *ServerEnvironmentSettings::row(const QUuid &id)
{
    for (ServerViewLogic::EnvironmentRow &r : m_rows)
        if (r.id == id)
            return &r;
    return nullptr;
}

QWidget *ServerEnvironmentSettings::nameCell(int index) const
{
    return m_widgets.value(m_rows.value(index).id).name;
}

TextField *ServerEnvironmentSettings::valueField(int index) const
{
    return m_widgets.value(m_rows.value(index).id).value;
}

ServerEnvironmentSettings::RowWidgets ServerEnvironmentSettings::makeRow(const ServerViewLogic::EnvironmentRow &data)
{
    RowWidgets widgets;
    widgets.frame = new QFrame(m_table->parentWidget());
    widgets.frame->setObjectName(QStringLiteral("variableRow"));
    auto *line = new QHBoxLayout(widgets.frame);
    line->setContentsMargins(4, 2, 4, 2);
    line->setSpacing(8);
    const QUuid id = data.id;
    if (data.source) {
        auto *name = new ElidedLabel(widgets.frame, Qt::ElideMiddle);
        name->setDataText(true);
        name->setFullText(data.name);
        setUiFont(name, uiFont(12, QFont::Normal, true));
        widgets.name = name;
    } else {
        auto *name = new TextField(QStringLiteral("NAME"), widgets.frame);
        setUiFont(name, uiFont(12, QFont::Normal, true));
        connect(name, &QLineEdit::textEdited, this, [this, id](const QString &text) {
            if (auto *r = row(id))
                r->name = text;
        });
        widgets.name = name;
    }
    widgets.value = secretField(ServerViewLogic::environmentValuePrompt(data.source), widgets.frame);
    widgets.value->setAccessibleName(QStringLiteral("value"));
    m_gate->guard(widgets.value);
    widgets.value->installEventFilter(this);
    connect(widgets.value, &QLineEdit::textEdited, this, [this, id](const QString &text) {
        if (auto *r = row(id))
            r->value = text;
        refresh();
    });
    line->addWidget(widgets.name, 1);
    line->addWidget(widgets.value, 1);
    // A click anywhere on the row selects it, its read-only name and its margins too.
    widgets.frame->installEventFilter(this);
    widgets.name->installEventFilter(this);
    return widgets;
}

void ServerEnvironmentSettings::syncRows()
{
    QList<QUuid> ids;
    for (const ServerViewLogic::EnvironmentRow &r : std::as_const(m_rows))
        ids << r.id;
    // Rows that left the table go; the others keep their editors, and the caret with them.
    syncKeyedRows(m_widgets, ids, m_table, 0,
                  [this](const QUuid &id) {
                      const ServerViewLogic::EnvironmentRow *r = row(id);
                      return r ? makeRow(*r) : RowWidgets{};
                  },
                  [](const RowWidgets &widgets) { return widgets.frame; });
    for (const ServerViewLogic::EnvironmentRow &r : std::as_const(m_rows)) {
        const RowWidgets &found = m_widgets[r.id];
        if (auto *name = qobject_cast<TextField *>(found.name))
            name->showText(r.name);
        found.value->showText(r.value);
    }
    refresh();
}

void ServerEnvironmentSettings::refresh()
{
    const bool canEdit = m_model && m_model->canEdit();
    m_lock->setVisible(!canEdit);
    const ServerViewLogic::EnvironmentRow *selected = m_selection ? row(*m_selection) : nullptr;
    const bool fromFile = selected && selected->source == ServerViewLogic::sourceFile;
    m_remove->setEnabled(selected && !fromFile);
    setPlainToolTip(m_remove, fromFile ? QStringLiteral("Set in secrets.env on the server; remove it there") : QString());
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
    m_save->setEnabled(canEdit && canSave());
    const QString selectedStyle =
        QStringLiteral("QFrame#variableRow { background: %1; border-radius: 5px; }").arg(Theme::css(Theme::selectionFill()));
    for (auto it = m_widgets.cbegin(); it != m_widgets.cend(); ++it) {
        const QString style = m_selection == it.key() ? selectedStyle : QString();
        if (it->frame->styleSheet() != style)
            it->frame->setStyleSheet(style);
    }
}

bool ServerEnvironmentSettings::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::MouseButtonPress) {
        for (auto it = m_widgets.cbegin(); it != m_widgets.cend(); ++it) {
            if (watched == it->frame || watched == it->name || watched == it->value) {
                if (m_selection != it.key())
                    setSelection(it.key());
                break;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- Model Gateway ---------------------------------------------------------------------------

ServerGatewaySettings::ServerGatewaySettings(ServerSettingsModel &model, QWidget *parent)
    : QWidget(parent), m_model(&model)
{
    GatewayForm::Options options;
    options.draft = [this] { return m_draft; };
    options.setDraft = [this](const GatewaySettings &draft) { m_draft = draft; };
    options.key = [this] { return m_key; };
    options.setKey = [this](const QString &key) { m_key = key; };
    options.keyPrompt = ServerViewLogic::keyPrompt(model.variable(ServerViewLogic::gatewayKeyName).has_value());
    options.models = [this] { return m_model ? m_model->gatewayModels() : QStringList{}; };
    options.canSave = [this] { return canSave(); };
    options.test = [this] { return test(); };
    options.save = [this] { save(); };
    if (model.settings())
        m_draft = model.settings()->gateway;
    m_form = new GatewayForm(std::move(options), this);
    QVBoxLayout *column = flatColumn(this);
    tabGate(column, model, this)->guard(m_form->keySecret());
    column->addWidget(m_form);
    m_source = new SourceRow(QStringLiteral("gateway"), model, this);
    m_form->footer()->insertWidget(0, m_source);
    connect(&model, &ServerSettingsModel::settingsChanged, this, &ServerGatewaySettings::settingsChanged);
    connect(&model, &ServerSettingsModel::gatewayModelsChanged, m_form, &GatewayForm::refresh);
    refresh();
}

bool ServerGatewaySettings::canSave() const
{
    return m_model && m_model->settings()
           && ServerViewLogic::gatewayCanSave(m_model->canEdit(), m_draft, m_model->settings()->gateway, m_key);
}

void ServerGatewaySettings::save()
{
    if (!m_model || !m_model->settings())
        return;
    m_error = m_model->save(QStringLiteral("Save model gateway"),
                            ServerViewLogic::gatewayChange(m_draft, m_model->settings()->gateway, m_key));
    refresh();
}

QCoro::Task<std::pair<QString, bool>> ServerGatewaySettings::test()
{
    QPointer<ServerSettingsModel> model = m_model;
    if (!model || !model->hasConnection())
        co_return std::pair<QString, bool>{notConnectedText, false};
    const auto tested = co_await model->connection().client().testGateway(m_draft.baseURL, m_draft.authHeader,
                                                                          ServerViewLogic::sentValue(m_key));
    if (!tested.ok())
        co_return std::pair<QString, bool>{tested.error().description(), false};
    if (model)
        model->setGatewayModels(tested.value().models);
    co_return std::pair<QString, bool>{
        ServerViewLogic::gatewayTestMessage(tested.value().latencyMs, tested.value().models.size()), true};
}

void ServerGatewaySettings::settingsChanged()
{
    if (m_model && m_model->settings())
        m_draft = m_model->settings()->gateway;
    m_key.clear();
    refresh();
}

void ServerGatewaySettings::refresh()
{
    if (!m_model || !m_model->settings())
        return;
    m_form->setKeyPrompt(ServerViewLogic::keyPrompt(m_model->variable(ServerViewLogic::gatewayKeyName).has_value()));
    m_source->update(*m_model->settings(), m_error);
    m_form->refresh();
}

// --- Limits ----------------------------------------------------------------------------------

ServerLimitsSettings::ServerLimitsSettings(ServerSettingsModel &model, QWidget *parent)
    : QWidget(parent), m_model(&model)
{
    if (model.settings())
        m_draft = model.settings()->limits;
    QPointer<RemoteConnection> connection(&model.connection());
    m_form = new LimitsForm({[this] { return m_draft; },
                             [this](const HostLimits &limits) {
                                 m_draft = limits;
                                 refresh();
                             }},
                            [connection] { return connection ? connection->orchestrators() : QList<Orchestrator *>{}; },
                            this);
    flatColumn(this)->addWidget(m_form);
    m_source = new SourceRow(QStringLiteral("limits"), model, this);
    m_form->footer()->addWidget(m_source);
    m_save = footerSaveButton(m_form->footer(), this);
    connect(m_save, &QPushButton::clicked, this, &ServerLimitsSettings::save);
    connect(&model, &ServerSettingsModel::settingsChanged, this, &ServerLimitsSettings::settingsChanged);
    connect(&model.connection(), &RemoteConnection::mirrorsChanged, m_form, &LimitsForm::refresh);
    refresh();
}

bool ServerLimitsSettings::canSave() const
{
    return m_model && m_model->settings() && m_model->canEdit() && m_draft != m_model->settings()->limits;
}

void ServerLimitsSettings::save()
{
    // The whole section is sent: never a draft that was not read from the server.
    if (!m_model || !m_model->settings())
        return;
    m_error = m_model->save(QStringLiteral("Save limits"), ServerViewLogic::limitsChange(m_draft));
    refresh();
}

void ServerLimitsSettings::settingsChanged()
{
    if (m_model && m_model->settings())
        m_draft = m_model->settings()->limits;
    refresh();
}

void ServerLimitsSettings::refresh()
{
    if (!m_model || !m_model->settings())
        return;
    // A viewer's controls are off; today's spend beside them is information, drawn as text, so
    // the form itself stays on.
    const bool canEdit = m_model->canEdit();
    for (QWidget *child : m_form->findChildren<QWidget *>())
        if (qobject_cast<QAbstractButton *>(child) || qobject_cast<QAbstractSpinBox *>(child) || qobject_cast<QLineEdit *>(child))
            child->setEnabled(canEdit);
    m_source->update(*m_model->settings(), m_error);
    m_save->setEnabled(canSave());
    m_form->refresh();
}

// --- Sandbox ---------------------------------------------------------------------------------

ServerSandboxSettings::ServerSandboxSettings(ServerSettingsModel &model, QWidget *parent)
    : QWidget(parent), m_model(&model)
{
    if (model.settings())
        m_draft = model.settings()->sandbox;
    SandboxForm::Options options;
    options.defaults = [this] { return m_draft; };
    options.setDefaults = [this](const SandboxDefaults &defaults) {
        m_draft = defaults;
        refresh();
    };
    options.token = [this] { return m_token; };
    options.setToken = [this](const QString &token) {
        m_token = token;
        refresh();
    };
    options.tokenPrompt = ServerViewLogic::keyPrompt(model.variable(ServerViewLogic::cloudflareTokenName).has_value());
    options.canTest = [this] { return canTest(); };
    options.cloudflareFooter = QStringLiteral(
        "Projects with sandbox.provider: cloudflare run in Cloudflare Containers through the bridge Worker in "
        "cloudflare/bridge. The test runs from the server with its saved token (save a new token first).");
    options.test = [this] { return testBridge(); };
    m_form = new SandboxForm(std::move(options), this);
    QVBoxLayout *column = flatColumn(this);
    tabGate(column, model, this)->guard(m_form->tokenSecret());
    column->addWidget(m_form);
    m_source = new SourceRow(QStringLiteral("sandbox"), model, this);
    m_form->footer()->addWidget(m_source);
    m_save = footerSaveButton(m_form->footer(), this);
    connect(m_save, &QPushButton::clicked, this, &ServerSandboxSettings::save);
    connect(&model, &ServerSettingsModel::settingsChanged, this, &ServerSandboxSettings::settingsChanged);
    refresh();
}

bool ServerSandboxSettings::canSave() const
{
    return m_model && m_model->settings()
           && ServerViewLogic::sandboxCanSave(m_model->canEdit(), m_draft, m_model->settings()->sandbox, m_token);
}

bool ServerSandboxSettings::canTest() const
{
    return m_model && ServerViewLogic::sandboxCanTest(m_draft, m_model->variable(ServerViewLogic::cloudflareTokenName).has_value());
}

void ServerSandboxSettings::save()
{
    if (!m_model || !m_model->settings())
        return;
    m_error = m_model->save(QStringLiteral("Save sandbox settings"),
                            ServerViewLogic::sandboxChange(m_draft, m_model->settings()->sandbox, m_token));
    refresh();
}

QCoro::Task<std::pair<QString, bool>> ServerSandboxSettings::testBridge()
{
    QPointer<ServerSettingsModel> model = m_model;
    if (!model || !model->hasConnection())
        co_return std::pair<QString, bool>{notConnectedText, false};
    // The server tests with the token it has saved; one typed here is not sent.
    const auto tested = co_await model->connection().client().testSandboxBridge(m_draft.cloudflareBridgeURL);
    if (!tested.ok())
        co_return std::pair<QString, bool>{tested.error().description(), false};
    co_return std::pair<QString, bool>{tested.value().message, tested.value().ok};
}

void ServerSandboxSettings::settingsChanged()
{
    if (m_model && m_model->settings())
        m_draft = m_model->settings()->sandbox;
    m_token.clear();
    refresh();
}

void ServerSandboxSettings::refresh()
{
    if (!m_model || !m_model->settings())
        return;
    m_form->setTokenPrompt(ServerViewLogic::keyPrompt(m_model->variable(ServerViewLogic::cloudflareTokenName).has_value()));
    m_source->update(*m_model->settings(), m_error);
    m_save->setEnabled(canSave());
    m_form->refresh();
}

} // namespace corvane
