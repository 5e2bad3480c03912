#pragma once

#include "platform/Result.h"
#include "store/TestLogin.h"
#include "ui/servers/ServerSheetsLogic.h"
#include "ui/shell/Sheet.h"

#include <qcoro/qcorotask.h>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace corvane {

class AuthenticatorCodeField;
class ConfirmButton;
class KeyringGate;
class SecretsStore;

// The small form that sets, replaces or removes one variable or test login of a server project.
// Values are write-only: nothing is prefilled, also not when an entry is replaced. Every save
// carries a fresh authenticator code; `submit` talks to the server and answers what went wrong.
class SecretEditSheet : public Sheet
{
    Q_OBJECT
public:
    using Submit = std::function<QCoro::Task<Result<void, QString>>(SecretEdit entry, QString code, QString value, TestLogin login)>;

    SecretEditSheet(SecretEdit edit, Submit submit, QWidget *parent = nullptr);

    const SecretEdit &edit() const { return m_edit; }
    // The keyring the fields wait for: asked to unlock as the sheet opens, the fields read-only
    // (and Save off) while it is locked.
    void guardWithKeyring(SecretsStore *secrets);
    KeyringGate *gate() const { return m_gate; }
    void save();
    bool isBusy() const { return m_busy; }

    // For tests and screenshots (absent fields are null).
    QLabel *titleLabel() const { return m_title; }
    QLineEdit *nameField() const { return m_name; }
    QLineEdit *valueField() const { return m_value; }
    QLineEdit *originsField() const { return m_origins; }
    QLineEdit *usernameField() const { return m_username; }
    QLineEdit *passwordField() const { return m_password; }
    QLineEdit *totpSecretField() const { return m_totpSecret; }
    AuthenticatorCodeField *codeField() const { return m_code; }
    QLabel *errorLabel() const { return m_errorLabel; }
    QPushButton *primaryButton() const;
    QPushButton *cancelButton() const { return m_cancel; }

private:
    QCoro::Task<> runSave(SecretEdit entry, QString code, QString value, TestLogin login);
    SecretEditForm form() const;
    void refresh();

    SecretEdit m_edit;
    Submit m_submit;
    TestLogin m_login;
    std::optional<QString> m_error;
    bool m_busy = false;
    QLabel *m_title;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_value = nullptr;
    QLineEdit *m_origins = nullptr;
    QLineEdit *m_username = nullptr;
    QLineEdit *m_password = nullptr;
    QLineEdit *m_totpSecret = nullptr;
    AuthenticatorCodeField *m_code;
    KeyringGate *m_gate = nullptr;
    QLabel *m_errorLabel;
    ConfirmButton *m_primary;
    QPushButton *m_cancel;
};

} // namespace corvane
