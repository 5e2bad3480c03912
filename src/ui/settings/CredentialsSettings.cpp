#include "ui/settings/CredentialsSettings.h"

#include "app/AppModel.h"
#include "orchestrator/Orchestrator.h"
#include "store/SecretsStore.h"
#include "ui/settings/KeyringGate.h"
#include "ui/settings/SettingsForm.h"
#include "ui/settings/SettingsLogic.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace corvane {

namespace {

constexpr int credentialFieldWidth = 260;

QWidget *symbolNote(const QString &symbol, const QString &text, const QColor &color, QWidget *parent,
                    QLabel **textLabel = nullptr, QLabel **symbolLabelOut = nullptr)
{
    auto *note = new QWidget(parent);
    auto *row = new QHBoxLayout(note);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    QLabel *icon = symbolLabel(symbol, 12, color, note);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *label = styledLabel(text, uiFont(11), color, note);
    label->setWordWrap(true);
    row->addWidget(label, 1);
    if (textLabel)
        *textLabel = label;
    if (symbolLabelOut)
        *symbolLabelOut = icon;
    return note;
}

SecretField *credentialRow(QVBoxLayout *section, const QString &title, QWidget *parent)
{
    auto *field = new SecretField(QString(), parent);
    field->field()->setAccessibleName(title);
    addFieldRow(section, title, {field}, credentialFieldWidth);
    return field;
}

} // namespace

CredentialsSettings::CredentialsSettings(AppModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_gate = addPaneGate(outer, m_model.secrets(), this);
    auto *form = new SettingsFormPage(this);
    outer->addWidget(form);

    QVBoxLayout *claude = form->addSection(QStringLiteral("Claude Code"), QStringLiteral("sparkle"));
    m_anthropic = credentialRow(claude, QStringLiteral("Anthropic API key (sk-ant-…)"), this);
    m_refusedLines.append({SecretsStore::Secret::anthropicAPIKey, fieldNoteUnder(claude, this)});
    m_oauth = credentialRow(claude, QStringLiteral("Claude Code OAuth token (from `claude setup-token`)"), this);
    m_refusedLines.append({SecretsStore::Secret::claudeOAuthToken, fieldNoteUnder(claude, this)});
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
    m_refusedLines.append({SecretsStore::Secret::openAIAPIKey, fieldNoteUnder(codex, this)});
    codex->addWidget(formCaption(QStringLiteral("Only needed for `runner.kind: codex` inside Docker."), this));

    QVBoxLayout *keychain = form->addSection(QString());
    keychain->addWidget(symbolNote(QStringLiteral("lock.shield.fill"), QString(), Theme::secondaryForeground(), this,
                                   &m_keyringNote, &m_keyringSymbol));
    m_keyringNote->setObjectName(QStringLiteral("keyringNote"));

    SecretsStore *secrets = m_model.secrets();
    for (SecretField *field : {m_anthropic, m_oauth, m_openAI}) {
        field->setWritesAtEditEnd(true);
        m_gate->guard(field);
    }
    // Each write is a keyring write: a key is written once its edit ends, whole.
    connect(m_anthropic, &SecretField::committed, secrets, &SecretsStore::setAnthropicAPIKey);
    connect(m_oauth, &SecretField::committed, secrets, &SecretsStore::setClaudeOAuthToken);
    connect(m_openAI, &SecretField::committed, secrets, &SecretsStore::setOpenAIAPIKey);
    for (auto signal : {&SecretsStore::anthropicAPIKeyChanged, &SecretsStore::claudeOAuthTokenChanged,
                        &SecretsStore::openAIAPIKeyChanged, &SecretsStore::variablesChanged,
                        &SecretsStore::loadedChanged, &SecretsStore::storedStateChanged,
                        &SecretsStore::writesPendingChanged, &SecretsStore::keyringStateChanged})
        connect(secrets, signal, this, [this] {
            refresh();
            // A burst of edits in one turn (a paste, a load) is judged once, on its outcome.
            m_check->request();
        });
    m_credential = hasClaudeCredential();
    refresh();
}

CredentialsSettings::~CredentialsSettings()
{
    // A key still being typed when the window goes is kept all the same.
    for (SecretField *field : {m_anthropic, m_oauth, m_openAI})
        field->finishEdit();
}

QLabel *CredentialsSettings::refusedLine(SecretsStore::Secret secret) const
{
    for (const auto &[shown, line] : m_refusedLines)
        if (shown == secret)
            return line;
    return nullptr;
}

bool CredentialsSettings::hasClaudeCredential() const
{
    const AgentCredentials credentials = m_model.secrets()->agentCredentials();
    return credentials.anthropicAPIKey.has_value() || credentials.claudeOAuthToken.has_value();
}

void CredentialsSettings::refresh()
{
    const SecretsStore *secrets = m_model.secrets();
    // The store is edited directly: what it holds is the value, and it is kept unless its write
    // waits for the keyring to be unlocked (then the read-only field keeps its dots).
    const std::pair<SecretField *, SecretsStore::Secret> fields[] = {{m_anthropic, SecretsStore::Secret::anthropicAPIKey},
                                                                     {m_oauth, SecretsStore::Secret::claudeOAuthToken},
                                                                     {m_openAI, SecretsStore::Secret::openAIAPIKey}};
    SettingsLogic::KeyringFacts facts{secrets->loaded(), secrets->keyringUnavailable(), secrets->held()};
    for (const auto &[field, secret] : fields) {
        const QString value = secret == SecretsStore::Secret::anthropicAPIKey ? secrets->anthropicAPIKey()
                              : secret == SecretsStore::Secret::claudeOAuthToken ? secrets->claudeOAuthToken()
                                                                                 : secrets->openAIAPIKey();
        field->setReading(!secrets->loaded());
        field->showSecret(value, secrets->writeWaiting(secret) ? QString() : value);
        facts.refused = facts.refused || secrets->notStored(secret);
        facts.lost = facts.lost || secrets->lostAtLastQuit(secret);
        facts.waiting = facts.waiting || secrets->writeWaiting(secret);
    }
    m_environmentNote->setVisible(secrets->claudeCredentialSource() == QStringLiteral("Settings → Environment"));
    for (const auto &[secret, line] : std::as_const(m_refusedLines))
        showFieldNote(line, SettingsLogic::fieldNoteText(secrets->notStored(secret), secrets->lostAtLastQuit(secret)));
    const SettingsLogic::KeyringNote note = SettingsLogic::credentialsKeyringNote(facts);
    const QColor color = note.warning ? Theme::brandAmber() : Theme::secondaryForeground();
    m_keyringNote->setText(note.text);
    setForeground(m_keyringNote, color);
    setSymbolPixmap(m_keyringSymbol, note.symbol, QSize(12, 12), color);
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
