#pragma once

#include "store/SecretsStore.h"
#include "ui/shell/PageWidgets.h"

#include <QWidget>

class QLabel;

namespace corvane {

class AppModel;
class KeyringGate;
class SecretField;

// The Credentials pane: the model keys agents get, written to the secrets store when their edit
// ends (no save step). A stored key is never shown again, not even masked: its field says it is
// set, and typing replaces it; until the keyring has taken what was typed, the field keeps its
// dots. Until the store has been read the fields wait, so nothing typed is lost to the load, and
// while the keyring is locked they are read-only (the pane asks it to unlock when it shows).
// Whenever a Claude credential appears or disappears the orchestrators refresh, once per turn of
// the event loop however many edits that turn made. A key the keyring refused, or that the last
// quit left unstored, says so under its field, and the note below does not call the keys stored.
class CredentialsSettings : public QWidget
{
    Q_OBJECT
public:
    explicit CredentialsSettings(AppModel &model, QWidget *parent = nullptr);
    ~CredentialsSettings() override;

    SecretField *anthropicField() const { return m_anthropic; }
    SecretField *oauthField() const { return m_oauth; }
    SecretField *openAIField() const { return m_openAI; }
    QWidget *environmentNote() const { return m_environmentNote; }
    // Where the keys are kept, or that nothing keeps them.
    QLabel *keyringNote() const { return m_keyringNote; }
    // The line under a key's field that says the keyring refused it (or the last quit lost it);
    // hidden otherwise.
    QLabel *refusedLine(SecretsStore::Secret secret) const;
    KeyringGate *gate() const { return m_gate; }

Q_SIGNALS:
    // The orchestrators were asked to refresh because the Claude credential came or went.
    void orchestratorsRefreshed();

private:
    void refresh();
    void checkCredential();
    bool hasClaudeCredential() const;

    AppModel &m_model;
    SecretField *m_anthropic;
    SecretField *m_oauth;
    SecretField *m_openAI;
    QWidget *m_environmentNote;
    QLabel *m_keyringNote;
    QLabel *m_keyringSymbol;
    QList<std::pair<SecretsStore::Secret, QLabel *>> m_refusedLines;
    KeyringGate *m_gate;
    bool m_credential = false; // the flag last acted on
    RefreshSchedule *m_check = new RefreshSchedule(this, [this] { checkCredential(); });
};

} // namespace corvane
