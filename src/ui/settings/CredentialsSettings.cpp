#include "ui/settings/CredentialsSettings.h"

#include "app/AppModel.h"
#include "orchestrator/Orchestrator.h"
#include "store/SecretsStore.h"
#include "ui/settings/SettingsForm.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace corvane {

namespace {

QWidget *symbolNote(const QString &symbol, const QString &text, const QColor &color, QWidget *parent)
{
    auto *note = new QWidget(parent);
    auto *row = new QHBoxLayout(note);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(symbolLabel(symbol, 12, color, note), 0, Qt::AlignTop);
    auto *label = styledLabel(text, uiFont(11), color, note);
    label->setWordWrap(true);
    row->addWidget(label, 1);
    return note;
}

QLineEdit *credentialRow(QVBoxLayout *section, const QString &title, QWidget *parent)
{
    auto *field = secureField(QString(), parent);
    field->setMinimumWidth(260);
    field->setAccessibleName(title);
    addFormRow(section, title, field);
    return field;
}

} // namespace

CredentialsSettings::CredentialsSettings(AppModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *form = new SettingsFormPage(this);
    outer->addWidget(form);

    QVBoxLayout *claude = form->addSection(QStringLiteral("Claude Code"), QStringLiteral("sparkle"));
    m_anthropic = credentialRow(claude, QStringLiteral("Anthropic API key (sk-ant-…)"), this);
    m_oauth = credentialRow(claude, QStringLiteral("Claude Code OAuth token (from `claude setup-token`)"), this);
    m_environmentNote = symbolNote(QStringLiteral("checkmark.circle.fill"),
                                   QStringLiteral("Using the Claude key defined in Settings → Environment."),
                                   Theme::brandMint(), this);
    claude->addWidget(m_environmentNote);
    claude->addWidget(formCaption(
        QStringLiteral("Used by Claude Code inside Docker sandboxes (passed to the container by name, never on the "
                       "command line). When running on the host without these, Claude Code uses your existing login."),
        this));

    QVBoxLayout *codex = form->addSection(QStringLiteral("Codex"), QStringLiteral("curlybraces"));
    m_openAI = credentialRow(codex, QStringLiteral("OpenAI API key (optional)"), this);
    codex->addWidget(formCaption(QStringLiteral("Only needed for `runner.kind: codex` inside Docker."), this));

    QVBoxLayout *keychain = form->addSection(QString());
    keychain->addWidget(symbolNote(QStringLiteral("lock.shield.fill"),
                                   QStringLiteral("Stored in your login keyring. Tracker credentials (ClickUp, GitHub) "
                                                  "go in Environment and are stripped from agent processes."),
                                   Theme::secondaryForeground(), this));

    SecretsStore *secrets = m_model.secrets();
    connect(m_anthropic, &QLineEdit::textEdited, secrets, &SecretsStore::setAnthropicAPIKey);
    connect(m_oauth, &QLineEdit::textEdited, secrets, &SecretsStore::setClaudeOAuthToken);
    connect(m_openAI, &QLineEdit::textEdited, secrets, &SecretsStore::setOpenAIAPIKey);
    for (auto signal : {&SecretsStore::anthropicAPIKeyChanged, &SecretsStore::claudeOAuthTokenChanged,
                        &SecretsStore::openAIAPIKeyChanged, &SecretsStore::variablesChanged,
                        &SecretsStore::loadedChanged})
        connect(secrets, signal, this, [this] {
            refresh();
            // A burst of edits in one turn (a paste, a load) is judged once, on its outcome.
            m_check->request();
        });
    m_credential = hasClaudeCredential();
    refresh();
}

bool CredentialsSettings::hasClaudeCredential() const
{
    const AgentCredentials credentials = m_model.secrets()->agentCredentials();
    return credentials.anthropicAPIKey.has_value() || credentials.claudeOAuthToken.has_value();
}

void CredentialsSettings::refresh()
{
    const SecretsStore *secrets = m_model.secrets();
    setFieldText(m_anthropic, secrets->anthropicAPIKey());
    setFieldText(m_oauth, secrets->claudeOAuthToken());
    setFieldText(m_openAI, secrets->openAIAPIKey());
    m_environmentNote->setVisible(secrets->claudeCredentialSource() == QStringLiteral("Settings → Environment"));
}

void CredentialsSettings::checkCredential()
{
    const bool credential = hasClaudeCredential();
    if (credential == m_credential)
        return;
    m_credential = credential;
    for (const QPointer<Orchestrator> orchestrator : m_model.orchestrators()) {
        if (orchestrator)
            orchestrator->requestRefresh();
    }
    Q_EMIT orchestratorsRefreshed();
}

} // namespace corvane
