/*
 * Collects one secret edit in a sheet and hands it to a submit callback, staying open until that
 * callback reports success. The constructor creates just the fields the edit needs, and later code
 * reads a null field pointer as "not part of this edit". Changes to the fields, the code, the
 * keyring gate or the save state go through refresh(), which derives the error text and button
 * state from the members. save() takes a snapshot of the input, and runSave() awaits the answer,
 * then accepts the sheet or shows the error.
 */
#include "ui/servers/SecretEditSheet.h"

#include "ui/servers/ConfirmButton.h"
#include "ui/servers/SheetForm.h"
#include "ui/servers/StepUpSheet.h"
#include "ui/settings/KeyringGate.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace corvane {

SecretEditSheet::SecretEditSheet(SecretEdit edit, Submit submit, QWidget *parent)
    : Sheet(parent), m_edit(std::move(edit)), m_submit(std::move(submit))
{
    setObjectName(QStringLiteral("secretEditSheet"));
    setSheetWidth(460);
    QVBoxLayout *column = contentLayout();
    m_title = styledLabel(secretEditTitle(m_edit), uiFont(20, QFont::DemiBold), palette().color(QPalette::WindowText), this);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setWordWrap(true);
    setWindowTitle(m_title->text());
    column->addWidget(m_title);

    auto *form = new SheetForm(this);
    const bool login = m_edit.kind == SecretEdit::Kind::login;
    const auto field = [&](const QString &name, const QString &title, const QString &placeholder, bool secure) {
        QLineEdit *line = sheetField(placeholder, false, form);
        line->setObjectName(name);
        if (secure)
            line->setEchoMode(QLineEdit::Password);
        form->addRow(title, line);
        connect(line, &QLineEdit::textChanged, this, [this] {
            refresh();
        });
        return line;
    };
    if (!m_edit.remove) {
        // An edit that already has a name replaces that entry, so its name can't be typed over:
        // m_name stays null and secretEntryName() uses the edit's own name.
        if (m_edit.name.isEmpty())
            m_name = field(QStringLiteral("name"), QStringLiteral("Name"),
                           login ? QStringLiteral("shopper") : QStringLiteral("NPM_TOKEN"), false);
        if (login) {
            m_origins = field(QStringLiteral("origins"), QStringLiteral("Origins"), QStringLiteral("http://localhost:3000"), false);
            m_username = field(QStringLiteral("username"), QStringLiteral("Username"), QString(), false);
            m_password = field(QStringLiteral("password"), QStringLiteral("Password"), QString(), true);
            m_totpSecret = field(QStringLiteral("totpSecret"), QStringLiteral("TOTP secret (optional)"), QString(), true);
        } else {
            m_value = field(QStringLiteral("value"), QStringLiteral("Value"), QString(), true);
        }
    }
    // Created for removals too, because secretEditCanSave() wants a six-character code in every
    // case.
    m_code = new AuthenticatorCodeField(form);
    connect(m_code, &AuthenticatorCodeField::codeChanged, this, &SecretEditSheet::refresh);
    form->addRow(QString(), m_code);
    column->addWidget(form);

    m_errorLabel = sheetCaption(QString(), Theme::brandCoral(), this);
    m_errorLabel->setObjectName(QStringLiteral("error"));
    m_errorLabel->setVisible(false);
    column->addWidget(m_errorLabel);

    auto *row = new QHBoxLayout;
    m_primary = new ConfirmButton(m_edit.remove ? QStringLiteral("Remove") : QStringLiteral("Save"), this);
    connect(m_primary, &QPushButton::clicked, this, &SecretEditSheet::save);
    m_cancel = addSheetButtonRow(this, row, m_primary);
    column->addSpacing(4);
    column->addLayout(row);
    // Must come last: refresh() uses the code field, error label and primary button without null
    // checks.
    refresh();
}

void SecretEditSheet::guardWithKeyring(SecretsStore *secrets)
{
    if (m_gate || !secrets)
        return;
    m_gate = new KeyringGate(secrets, this);
    contentLayout()->insertWidget(1, m_gate);
    // Only the secret inputs are guarded. Fields this edit doesn't have are null, and m_value
    // never exists together with the two login fields.
    for (QLineEdit *field : {m_value, m_password, m_totpSecret}) {
        if (field)
            m_gate->guard(field);
    }
    connect(m_gate, &KeyringGate::closedChanged, this, &SecretEditSheet::refresh);
    refresh();
}

QPushButton *SecretEditSheet::primaryButton() const
{
    return m_primary;
}

SecretEditForm SecretEditSheet::form() const
{
    SecretEditForm form;
    form.name = m_name ? m_name->text() : QString();
    form.value = m_value ? m_value->text() : QString();
    form.password = m_password ? m_password->text() : QString();
    form.code = m_code->code();
    form.busy = m_busy;
    return form;
}

void SecretEditSheet::save()
{
    const SecretEditForm typed = form();
    // save() is public, so it checks again rather than rely on the button state. The busy flag
    // inside the form also stops a second submit while one is running.
    if (!secretEditCanSave(m_edit, typed))
        return;
    m_busy = true;
    refresh();
    SecretEdit entry = m_edit;
    entry.name = secretEntryName(m_edit, typed.name);
    TestLogin login = m_login;
    login.name = entry.name;
    // m_origins stands for all four login fields, which are created together. For a variable or a
    // removal it is null and the login carries just the name.
    if (m_origins) {
        login.origins = originsFromText(m_origins->text());
        login.username = m_username->text();
        login.password = m_password->text();
        // An emptied field means no one-time code, never an empty secret.
        const QString secret = m_totpSecret->text();
        login.totpSecret = secret.isEmpty() ? std::nullopt : std::optional(secret);
    }
    runSave(std::move(entry), typed.code, typed.value, std::move(login));
}

// Arguments are taken by value so they live in the coroutine frame after save() has returned.
QCoro::Task<> SecretEditSheet::runSave(SecretEdit entry, QString code, QString value, TestLogin login)
{
    // Turns null if the sheet is destroyed during the await. No member may be touched after
    // co_await before this is checked.
    QPointer<SecretEditSheet> self(this);
    // The save outlives a sheet closed meanwhile: its answer still reaches the listing.
    const Submit submit = m_submit;
    const Result<void, QString> outcome = co_await submit(std::move(entry), std::move(code), std::move(value), std::move(login));
    if (!self)
        co_return;
    m_busy = false;
    if (outcome) {
        refresh();
        accept();
        co_return;
    }
    m_error = outcome.error();
    // Without a code Save goes off again until a new one is entered. The other fields keep their
    // text for the next try.
    m_code->setCode(QString());
    refresh();
}

void SecretEditSheet::refresh()
{
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
    m_primary->setBusy(m_busy);
    m_primary->setEnabled(secretEditCanSave(m_edit, form()) && !(m_gate && m_gate->closed()));
    // Showing, hiding or rewording the error changes the height needed, so the refit follows those
    // updates.
    refitSheetHeight(this);
}

} // namespace corvane
