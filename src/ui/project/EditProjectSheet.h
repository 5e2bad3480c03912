#pragma once

#include "model/Project.h"
#include "store/SecretsStore.h"
#include "store/TestLogin.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/Sheet.h"

#include <QHash>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace corvane {

class AppModel;
class Button;
class KeyringGate;
class TextField;
class ToggleSwitch;

// Changes a project's name, start-up flag, host policy, colour and icon, and keeps its variables
// and test logins in the secrets store. Works on copies until Save, which writes only what was
// changed here into the lists as the store then holds them, and stays open saying why when
// projects.json cannot be written or the keyring refuses the lists. A kept secret shows as set;
// typing replaces it. The keyring is asked to unlock when the sheet opens; while it is locked the
// secrets are read-only, and a change to them cannot be saved.
class EditProjectSheet : public Sheet
{
    Q_OBJECT
public:
    EditProjectSheet(const Project &project, AppModel *model, QWidget *parent = nullptr);
    TextField *nameField() const { return m_name; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *addVariableButton() const { return m_addVariable; }
    QPushButton *addLoginButton() const { return m_addLogin; }
    const QList<SecretsStore::EnvVar> &variables() const { return m_variables; }
    const QList<TestLogin> &logins() const { return m_logins; }
    const Project &project() const { return m_project; }
    // The rows of the editors, in order.
    QList<QWidget *> variableRows() const;
    QList<QWidget *> loginRows() const;
    void save();

    // The keyring's variables and test logins were copied in: the lists can be edited and saved.
    bool secretsRead() const { return m_secretsRead; }
    KeyringGate *gate() const { return m_gate; }

private:
    bool storeRead() const;
    void loadSecrets();
    void showKeyringNotes();
    void showVariables();
    void showLogins();
    QWidget *variableRow(const SecretsStore::EnvVar &variable);
    QWidget *loginEditor(const TestLogin &login);
    void updateSave();
    void edited();
    // Waits for the keyring, then closes the sheet or says what was not saved.
    QCoro::Task<> finishSave(std::optional<QString> unsaved, std::optional<QList<SecretsStore::EnvVar>> variables,
                             std::optional<QList<TestLogin>> logins);

    Project m_project;
    QPointer<AppModel> m_model;
    QList<SecretsStore::EnvVar> m_variables;
    QList<TestLogin> m_logins;
    // The lists as read from the store: Save writes only what differs from them.
    QList<SecretsStore::EnvVar> m_readVariables;
    QList<TestLogin> m_readLogins;
    bool m_secretsRead = false;
    bool m_saving = false; // a Save is waiting for the keyring
    bool m_keyringRefused = false; // the last Save's keyring write was refused
    TextField *m_name;
    ToggleSwitch *m_autoStart;
    ToggleSwitch *m_allowHost;
    QLabel *m_hostText;
    QLabel *m_variablesNote;
    QLabel *m_loginsNote;
    QLabel *m_error;
    QLabel *m_lostNote;
    KeyringGate *m_gate;
    QWidget *m_swatches;
    QVBoxLayout *m_variableRows;
    QVBoxLayout *m_loginRows;
    QPushButton *m_addVariable;
    QPushButton *m_addLogin;
    QWidget *m_reading;
    QHash<QUuid, QWidget *> m_variableRowWidgets;
    QHash<QUuid, QWidget *> m_loginRowWidgets;
    Button *m_save;
};

} // namespace corvane
