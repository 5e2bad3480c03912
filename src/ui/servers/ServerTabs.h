#pragma once

#include "remote/RemotePayloads.h"
#include "ui/servers/ServerViewLogic.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <map>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace corvane {

class Button;
class GatewayForm;
class LimitsForm;
class SandboxForm;
class SaveRow;
class KeyringGate;
class ServerSettingsModel;
class SourceRow;
class TextField;
class WriteOnlyField;

// The server tabs edit a draft of the model's settings and never write through: Save hands a
// change to the model, which asks for the authenticator code. Each tab follows the model's
// settings, resetting its draft when they change.

// The three model credentials the server's agents use, write-only.
class ServerCredentialsSettings : public QWidget
{
    Q_OBJECT
public:
    explicit ServerCredentialsSettings(ServerSettingsModel &model, QWidget *parent = nullptr);

    bool hasClaudeCredential() const;
    bool canSave() const;
    void save();

    WriteOnlyField *field(const QString &variable) const { return m_fields.value(variable); }
    QWidget *claudeLabel() const { return m_claude; }
    QWidget *lockLabel() const { return m_lock; }
    SaveRow *saveRow() const { return m_saveRow; }
    const std::optional<QString> &error() const { return m_error; }

private:
    void settingsChanged();
    void refresh();

    QPointer<ServerSettingsModel> m_model;
    std::map<QString, QString> m_values;
    QSet<QString> m_removing;
    std::optional<QString> m_error;
    QHash<QString, WriteOnlyField *> m_fields;
    QWidget *m_claude;
    QWidget *m_lock;
    SaveRow *m_saveRow;
};

// The server's global variables: names and sources from the server, values write-only.
class ServerEnvironmentSettings : public QWidget
{
    Q_OBJECT
public:
    explicit ServerEnvironmentSettings(ServerSettingsModel &model, QWidget *parent = nullptr);

    void loadRows();
    void addRow();
    void removeSelectedRow();
    void setSelection(const std::optional<QUuid> &id);
    bool canSave() const;
    void save();

    const QList<ServerViewLogic::EnvironmentRow> &rows() const { return m_rows; }
    const QSet<QString> &removed() const { return m_removed; }
    const std::optional<QString> &error() const { return m_error; }
    // The editors of a row, in table order: the name (a field only for a row added here) and the value.
    QWidget *nameCell(int row) const;
    TextField *valueField(int row) const;
    Button *addButton() const { return m_add; }
    Button *removeButton() const { return m_remove; }
    Button *saveButton() const { return m_save; }
    QLabel *errorLabel() const { return m_errorLabel; }
    QWidget *lockLabel() const { return m_lock; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct RowWidgets
    {
        QWidget *frame = nullptr;
        QWidget *name = nullptr;
        TextField *value = nullptr;
    };
    RowWidgets makeRow(const ServerViewLogic::EnvironmentRow &row);
    void syncRows();
    void refresh();
    ServerViewLogic::EnvironmentRow *row(const QUuid &id);

    KeyringGate *m_gate = nullptr;
    QPointer<ServerSettingsModel> m_model;
    QList<ServerViewLogic::EnvironmentRow> m_rows;
    QSet<QString> m_removed;
    std::optional<QUuid> m_selection;
    std::optional<QString> m_error;
    QHash<QUuid, RowWidgets> m_widgets;
    QVBoxLayout *m_table;
    QWidget *m_lock;
    Button *m_add;
    Button *m_remove;
    QLabel *m_errorLabel;
    Button *m_save;
};

// The server's model gateway in the application's gateway form, with the server's key.
class ServerGatewaySettings : public QWidget
{
    Q_OBJECT
public:
    explicit ServerGatewaySettings(ServerSettingsModel &model, QWidget *parent = nullptr);

    bool canSave() const;
    void save();
    QCoro::Task<std::pair<QString, bool>> test();

    GatewayForm *form() const { return m_form; }
    SourceRow *sourceRow() const { return m_source; }
    const GatewaySettings &draft() const { return m_draft; }

private:
    void settingsChanged();
    void refresh();

    QPointer<ServerSettingsModel> m_model;
    GatewaySettings m_draft;
    QString m_key;
    std::optional<QString> m_error;
    GatewayForm *m_form;
    SourceRow *m_source;
};

// The server's host limits in the application's limits form.
class ServerLimitsSettings : public QWidget
{
    Q_OBJECT
public:
    explicit ServerLimitsSettings(ServerSettingsModel &model, QWidget *parent = nullptr);

    bool canSave() const;
    void save();

    LimitsForm *form() const { return m_form; }
    SourceRow *sourceRow() const { return m_source; }
    Button *saveButton() const { return m_save; }
    const HostLimits &draft() const { return m_draft; }

private:
    void settingsChanged();
    void refresh();

    QPointer<ServerSettingsModel> m_model;
    HostLimits m_draft;
    std::optional<QString> m_error;
    LimitsForm *m_form;
    SourceRow *m_source;
    Button *m_save;
};

// The server's sandbox defaults and bridge token in the application's sandbox form.
class ServerSandboxSettings : public QWidget
{
    Q_OBJECT
public:
    explicit ServerSandboxSettings(ServerSettingsModel &model, QWidget *parent = nullptr);

    bool canSave() const;
    bool canTest() const;
    void save();
    QCoro::Task<std::pair<QString, bool>> testBridge();

    SandboxForm *form() const { return m_form; }
    SourceRow *sourceRow() const { return m_source; }
    Button *saveButton() const { return m_save; }
    const SandboxDefaults &draft() const { return m_draft; }

private:
    void settingsChanged();
    void refresh();

    QPointer<ServerSettingsModel> m_model;
    SandboxDefaults m_draft;
    QString m_token;
    std::optional<QString> m_error;
    SandboxForm *m_form;
    SourceRow *m_source;
    Button *m_save;
};

} // namespace corvane
