/*
 * Shows a locked-keyring line with an Unlock button and makes the registered secret fields
 * read-only while it is up. The state comes from `SecretsStore`: its signals run `refresh`, which
 * passes a change on to the fields and to `closedChanged`. Separately, an event filter on the host
 * asks the store for the keyring when the host is shown. Fields are held by weak pointers, so they
 * may be destroyed before the gate.
 */
#include "ui/settings/KeyringGate.h"

#include "orchestrator/OrchestratorHost.h"
#include "remote/RemoteConnection.h"
#include "store/SecretsStore.h"
#include "ui/settings/SettingsForm.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace corvane {

bool KeyringGate::closedFor(bool locked, bool unlocking, bool waiting, bool unavailable)
{
    // A missing keyring outweighs the other three: locked and unavailable together give open,
    // while unlocking alone gives closed.
    return !unavailable && (locked || unlocking || waiting);
}

// `host` or `parent` must be non-null, since the event filter is installed on one of them. A null
// `secrets` is allowed and leaves the gate open and hidden.
KeyringGate::KeyringGate(SecretsStore *secrets, QWidget *parent, QWidget *host) : QWidget(parent), m_secrets(secrets)
{
    setObjectName(QStringLiteral("keyringGate"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(symbolLabel(QStringLiteral("lock.fill"), 12, Theme::brandAmber(), this), 0, Qt::AlignVCenter);
    m_line = styledLabel(lockedText, uiFont(12, QFont::DemiBold), Theme::brandAmber(), this);
    m_line->setObjectName(QStringLiteral("keyringLocked"));
    m_line->setWordWrap(true);
    row->addWidget(m_line, 1);
    auto *unlock = new Button(QStringLiteral("Unlock"), ButtonKind::Glass, std::nullopt, ControlSize::Small, this);
    unlock->setObjectName(QStringLiteral("unlockKeyring"));
    // In a dialog, an auto-default button could be pressed by Enter in one of the fields.
    unlock->setAutoDefault(false);
    m_unlock = unlock;
    row->addWidget(m_unlock);
    connect(m_unlock, &QPushButton::clicked, this, [this] {
        if (m_secrets)
            m_secrets->unlockKeyring();
    });
    if (m_secrets) {
        connect(m_secrets, &SecretsStore::keyringStateChanged, this, &KeyringGate::refresh);
        connect(m_secrets, &SecretsStore::writesPendingChanged, this, &KeyringGate::refresh);
    }
    (host ? host : parent)->installEventFilter(this);
    // Nothing can be connected to `closedChanged` yet, so the owner reads the first state from
    // `closed()`.
    refresh();
}

void KeyringGate::guard(QLineEdit *field)
{
    m_fields.removeAll(nullptr);
    m_fields.append(field);
    // `refresh` touches fields only when the state changes, so a field added later must take the
    // current state here.
    field->setReadOnly(m_closed);
}

void KeyringGate::guard(SecretField *field)
{
    m_secretFields.removeAll(nullptr);
    m_secretFields.append(field);
    field->setLocked(m_closed);
}

bool KeyringGate::eventFilter(QObject *watched, QEvent *event)
{
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored, and do not ask for the keyring.
    if (event->type() == QEvent::Show && !event->spontaneous())
        hostShown();
    return QWidget::eventFilter(watched, event);
}

void KeyringGate::hostShown()
{
    if (!m_secrets)
        return;
    const QWidget *focus = QApplication::focusWidget();
    bool typing = false;
    for (const QPointer<SecretField> &field : std::as_const(m_secretFields))
        typing = typing || (field && field->editPending());
    // A plain field counts as being typed in only if it has the focus and holds text; a secret
    // field reports a pending edit itself.
    for (const QPointer<QLineEdit> &field : std::as_const(m_fields))
        typing = typing || (field && field == focus && !field->text().isEmpty());
    if (typing)
        m_secrets->checkKeyring();
    else
        m_secrets->openKeyringForEditing();
}

void KeyringGate::refresh()
{
    const bool closed = m_secrets && closedFor(m_secrets->keyringLocked(), m_secrets->unlocking(), m_secrets->writesWaiting(),
                                               m_secrets->keyringUnavailable());
    // Line and button are updated before the early return: when the prompt opens on a locked
    // keyring, `closed` stays true, yet the button must be disabled.
    setVisible(closed);
    m_unlock->setEnabled(m_secrets && !m_secrets->unlocking());
    if (closed == m_closed)
        return;
    // Set before the signal, so that a receiver calling `closed()` gets the new state.
    m_closed = closed;
    for (const QPointer<QLineEdit> &field : std::as_const(m_fields)) {
        if (field)
            field->setReadOnly(closed);
    }
    for (const QPointer<SecretField> &field : std::as_const(m_secretFields)) {
        if (field)
            field->setLocked(closed);
    }
    Q_EMIT closedChanged(closed);
}

SecretsStore *keyringOf(const RemoteConnection *connection)
{
    OrchestratorHost *host = connection ? connection->host() : nullptr;
    return host ? host->secrets() : nullptr;
}

KeyringGate *addPaneGate(QVBoxLayout *column, SecretsStore *secrets, QWidget *pane)
{
    auto *gate = new KeyringGate(secrets, pane);
    auto *row = new QVBoxLayout;
    row->setContentsMargins(24, 12, 24, 0);
    row->addWidget(gate);
    column->addLayout(row);
    return gate;
}

} // namespace corvane
