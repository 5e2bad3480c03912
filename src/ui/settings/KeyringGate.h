#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace corvane {

class RemoteConnection;
class SecretField;
class SecretsStore;

// Keeps the secret fields of a window, sheet or pane from being typed into while the keyring is
// locked, and asks the keyring to unlock when its host shows: the moment a user expects a
// prompt, and not later at a write while they type on (the prompt would take the keys). While
// the keyring is locked (not read yet, or a write waits for it) the fields are read-only, keeping
// what they show, and the gate's one line says so, with an Unlock button that asks again; a
// cancelled unlock leaves it so. With no keyring at all there is nothing to unlock: the fields
// stay open (the host says their values last until quit).
class KeyringGate : public QWidget
{
    Q_OBJECT
public:
    // `host` is the window or pane whose showing asks for the unlock; null: the gate's parent.
    explicit KeyringGate(SecretsStore *secrets, QWidget *parent, QWidget *host = nullptr);

    // The fields kept read-only while the keyring is locked.
    void guard(QLineEdit *field);
    void guard(SecretField *field);

    bool closed() const { return m_closed; }
    QLabel *line() const { return m_line; }
    QPushButton *unlockButton() const { return m_unlock; }

    static inline const QString lockedText = QStringLiteral("The keyring is locked.");
    // Closed while the keyring is locked, its prompt is open or a write waits for it (until that
    // write has gone, what the field keeps is not stored), never without a keyring.
    static bool closedFor(bool locked, bool unlocking, bool waiting, bool unavailable);

Q_SIGNALS:
    void closedChanged(bool closed);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    // The host shows: the keyring is asked to unlock now, unless typing in one of the fields has
    // already begun (then only the line and its button ask).
    void hostShown();

    QPointer<SecretsStore> m_secrets;
    QList<QPointer<QLineEdit>> m_fields;
    QList<QPointer<SecretField>> m_secretFields;
    QLabel *m_line;
    QPushButton *m_unlock;
    bool m_closed = false;
};

// The keyring of the application a server connection works for, or null.
SecretsStore *keyringOf(const RemoteConnection *connection);

// A gate for a settings pane, on a line of its own above the pane's form (outside its scroll area,
// so that it stays in sight), added to `column`.
KeyringGate *addPaneGate(QVBoxLayout *column, SecretsStore *secrets, QWidget *pane);

} // namespace corvane
