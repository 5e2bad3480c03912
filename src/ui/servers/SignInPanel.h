#pragma once

#include "ui/shell/ComponentWidgets.h"

#include <QPointer>
#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;

namespace corvane {

class ConfirmButton;
class KeyringGate;
class RemoteConnection;
class SymbolCaption;
class TextField;

// Signs the user in to one server: the password of the user name saved with the server and,
// once the server asks for one, the code from the user's authenticator app. The password lives
// only in the field while it is typed.
class SignInPanel : public GlassCard
{
    Q_OBJECT
public:
    explicit SignInPanel(RemoteConnection &connection, QWidget *parent = nullptr);

    // The button's action, and Return's in either field; ignored while a sign-in runs.
    void signIn();

    bool needsCode() const { return m_needsCode; }
    bool isBusy() const { return m_busy; }
    const std::optional<QString> &error() const { return m_error; }

    TextField *passwordField() const { return m_password; }
    KeyringGate *gate() const { return m_gate; }
    TextField *codeField() const { return m_code; }
    ConfirmButton *signInButton() const { return m_button; }
    SymbolCaption *statusLabel() const { return m_status; }
    QLabel *errorLabel() const { return m_errorLabel; }

Q_SIGNALS:
    // A sign-in ended (whatever its outcome).
    void signInFinished();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> run(QString password, std::optional<QString> code);
    void refresh();

    QPointer<RemoteConnection> m_connection;
    bool m_needsCode = false;
    bool m_busy = false;
    std::optional<QString> m_error;
    bool m_errorIsPrompt = false;
    // Whether the connection's status changed since the last try ended: then its failure, if
    // any, is what the panel shows, else the try's own error.
    bool m_statusIsLatest = true;
    SymbolCaption *m_status;
    TextField *m_password;
    KeyringGate *m_gate;
    TextField *m_code;
    QLabel *m_errorLabel;
    ConfirmButton *m_button;
};

} // namespace corvane
