#include "ui/servers/SignInPanel.h"

#include "remote/RemoteConnection.h"
#include "ui/servers/ConfirmButton.h"
#include "ui/servers/ServerViewLogic.h"
#include "ui/servers/StepUpSheet.h"
#include "ui/settings/KeyringGate.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace corvane {

SignInPanel::SignInPanel(RemoteConnection &connection, QWidget *parent)
    : GlassCard(18, 18, std::nullopt, false, parent), m_connection(&connection)
{
    setObjectName(QStringLiteral("signInPanel"));
    setMaximumWidth(480);
    QVBoxLayout *column = contentLayout();
    column->setSpacing(12);
    const RemoteServer &server = connection.server();

    auto *headline = styledLabel(QStringLiteral("Sign in to ") + server.name, uiFont(17, QFont::DemiBold),
                                 palette().color(QPalette::WindowText), this);
    headline->setObjectName(QStringLiteral("headline"));
    headline->setWordWrap(true);
    column->addWidget(headline);

    m_status = new SymbolCaption(this);
    m_status->setObjectName(QStringLiteral("status"));
    column->addWidget(m_status);

    m_password = new TextField(QStringLiteral("Password for ") + server.username, this);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setMaximumWidth(360);
    // The session this signs in to is kept in the keyring: it is asked to unlock now, not over
    // the password being typed.
    m_gate = new KeyringGate(keyringOf(&connection), this);
    m_gate->guard(m_password);
    column->addWidget(m_gate);
    column->addWidget(m_password);

    m_code = new TextField(QStringLiteral("6-digit code from your authenticator"), this);
    m_code->setObjectName(QStringLiteral("code"));
    setUiFont(m_code, uiFont(13, QFont::Normal, true));
    m_code->setMaximumWidth(360);
    // The same digits-only entry as every other authenticator code.
    keepAuthenticatorCode(m_code);
    column->addWidget(m_code);

    m_errorLabel = plainLabel(QString(), this);
    m_errorLabel->setObjectName(QStringLiteral("error"));
    m_errorLabel->setWordWrap(true);
    column->addWidget(m_errorLabel);

    m_button = new ConfirmButton(QStringLiteral("Sign In"), this);
    m_button->setObjectName(QStringLiteral("signIn"));
    column->addWidget(m_button, 0, Qt::AlignLeft);

    column->addWidget(styledLabel(QStringLiteral("The session token is kept in your keyring; your password isn't stored."),
                                  uiFont(11), Theme::secondaryForeground(), this));

    connect(m_password, &QLineEdit::returnPressed, this, &SignInPanel::signIn);
    connect(m_code, &QLineEdit::returnPressed, this, &SignInPanel::signIn);
    connect(m_password, &QLineEdit::textChanged, this, &SignInPanel::refresh);
    connect(m_button, &QPushButton::clicked, this, &SignInPanel::signIn);
    connect(&connection, &RemoteConnection::statusChanged, this, [this] {
        // A connection that fails after a try is the latest word: the try's error is old news.
        m_statusIsLatest = true;
        if (m_connection && m_connection->status().kind == RemoteConnection::Status::Kind::failed && !m_errorIsPrompt)
            m_error.reset();
        refresh();
    });
    refresh();
}

void SignInPanel::showEvent(QShowEvent *event)
{
    GlassCard::showEvent(event);
    // The panel is there to be typed into: the cursor waits in the field the server wants next.
    (m_needsCode ? m_code : m_password)->setFocus(Qt::OtherFocusReason);
}

void SignInPanel::signIn()
{
    // Return in a field while a sign-in runs would send the password a second time.
    if (m_busy || !m_connection)
        return;
    m_busy = true;
    m_error.reset();
    refresh();
    const std::optional<QString> code = m_needsCode ? std::optional(m_code->text()) : std::nullopt;
    run(m_password->text(), code);
}

QCoro::Task<> SignInPanel::run(QString password, std::optional<QString> code)
{
    QPointer<SignInPanel> self(this);
    QPointer<RemoteConnection> connection = m_connection;
    // An empty code is no code.
    if (code && code->isEmpty())
        code.reset();
    const RemoteDone done = co_await connection->signIn(password, code);
    if (!self)
        co_return;
    bool asksForCode = false;
    if (done.ok()) {
        m_password->clear();
        m_code->clear();
    } else {
        const ServerViewLogic::SignInFailure failure = ServerViewLogic::signInFailure(done.error(), m_needsCode);
        asksForCode = !m_needsCode && ServerViewLogic::needsCodeAfter(done.error(), m_needsCode);
        m_needsCode = ServerViewLogic::needsCodeAfter(done.error(), m_needsCode);
        m_error = failure.error;
        m_errorIsPrompt = failure.prompt;
        if (failure.clearCode)
            m_code->clear();
    }
    m_busy = false;
    // What the try ended with is the latest word; a failed connection from before it is old news.
    m_statusIsLatest = false;
    refresh();
    if (asksForCode)
        m_code->setFocus(Qt::OtherFocusReason);
    Q_EMIT signInFinished();
}

void SignInPanel::refresh()
{
    const bool failed = m_connection && m_connection->status().kind == RemoteConnection::Status::Kind::failed;
    m_status->setVisible(failed && m_statusIsLatest);
    m_status->set(QStringLiteral("exclamationmark.shield.fill"), failed ? m_connection->status().message : QString(),
                  Theme::brandCoral());
    m_code->setVisible(m_needsCode);
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
    setForeground(m_errorLabel, m_errorIsPrompt ? QGuiApplication::palette().color(QPalette::WindowText) : Theme::errorColor());
    m_button->setBusy(m_busy);
    m_button->setEnabled(!m_busy && !m_password->text().isEmpty());
}

} // namespace corvane
