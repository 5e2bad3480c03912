#pragma once

#include "store/SecretsStore.h"
#include "ui/shell/PageWidgets.h"

#include <QHash>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace corvane {

class AppModel;
class EditEnd;
class KeyringGate;
class SecretField;

// The Environment pane: the application-wide variables, a table of name and masked value that
// writes a name or value to the secrets store (and so the keyring) when its edit ends. A row
// that "plus" adds is the pane's own until a name is typed into it: only then does it reach the
// store, with whatever value was typed meanwhile; "plus" puts the cursor in its name. A stored
// value is never shown again: its field says it is set, and typing replaces it; until the keyring
// has taken it, the field keeps its dots. Until the store has been read the table waits, so
// nothing typed is lost to the load, and while the keyring is locked it is read-only (the pane
// asks it to unlock when it shows). With no variable the pane says what belongs here instead of
// an empty table. Every change while the pane is shown makes each project reload its workflow,
// once per turn of the event loop.
class EnvironmentSettings : public QWidget
{
    Q_OBJECT
public:
    explicit EnvironmentSettings(AppModel &model, QWidget *parent = nullptr);
    ~EnvironmentSettings() override;

    std::optional<QUuid> selection() const { return m_selection; }
    void setSelection(const std::optional<QUuid> &id);
    QToolButton *addButton() const { return m_add; }
    QToolButton *removeButton() const { return m_remove; }
    // The editors of a row, in list order.
    int rowCount() const;
    QLineEdit *nameField(int row) const;
    SecretField *valueField(int row) const;
    // Where the variables are kept, or that nothing keeps them.
    QLabel *keyringNote() const { return m_keyringNote; }
    // What the pane shows while there is no variable, in place of the table.
    QLabel *emptyHint() const { return m_emptyHint; }
    QWidget *table() const { return m_table; }
    KeyringGate *gate() const { return m_gate; }
    // The row's "Not saved yet" line.
    QLabel *pendingNote(int row) const;

    void addVariable();
    void removeSelected();

Q_SIGNALS:
    // Every orchestrator was asked to reload its workflow.
    void workflowsReloaded();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Row
    {
        QWidget *frame = nullptr;
        QLineEdit *name = nullptr;
        EditEnd *nameEnd = nullptr;
        SecretField *value = nullptr;
        QLabel *pending = nullptr;
    };
    void syncRows();
    Row makeRow(const QUuid &id);
    // The row not yet stored, if `id` is one.
    SecretsStore::EnvVar *draft(const QUuid &id);
    void nameEnded(const QUuid &id, const QString &name);
    void valueEnded(const QUuid &id, const QString &value);
    void reloadWorkflows();
    void paintSelection();
    void showLoadState();

    AppModel &m_model;
    QVBoxLayout *m_rows;
    QHash<QUuid, Row> m_rowsById;
    QList<QUuid> m_order;
    // Rows added here that have no name yet, after the stored ones.
    QList<SecretsStore::EnvVar> m_drafts;
    std::optional<QUuid> m_selection;
    QToolButton *m_add;
    QToolButton *m_remove;
    QLabel *m_keyringNote;
    QLabel *m_emptyHint;
    QWidget *m_table;
    KeyringGate *m_gate;
    // Rows whose value the keyring has not taken yet: they keep their dots until it has.
    QSet<QUuid> m_unsavedValues;
    RefreshSchedule *m_reload = new RefreshSchedule(this, [this] { reloadWorkflows(); });
};

} // namespace corvane
