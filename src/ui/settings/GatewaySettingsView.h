#pragma once

#include "agent/GatewaySettings.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace corvane {

class AppModel;
class KeyringGate;
class Picker;
class SecretField;
class SettingsFormPage;
class ConnectionTestRow;
class TextField;
class ToggleSwitch;

// The model gateway's settings: address, key, how the key is sent, the model behind each slot
// and the advanced switches, with a connection test and a Save button. Holds no storage: the
// host binds the draft and the key text, offers the models, decides when Save is on, and gives
// the test and the save; it calls `refresh` when any of them changes. A key the host keeps
// (`storedKey`) is never put back into the key field; while `keyReading` the field waits.
class GatewayForm : public QWidget
{
    Q_OBJECT
public:
    using TestResult = std::pair<QString, bool>;
    struct Options
    {
        std::function<GatewaySettings()> draft;
        std::function<void(const GatewaySettings &)> setDraft;
        std::function<QString()> key;
        std::function<void(const QString &)> setKey;
        std::function<QString()> storedKey;   // none: nothing kept that the field could show
        std::function<bool()> keyReading;     // none: never reading
        std::optional<QString> keyPrompt;
        std::function<QStringList()> models;
        std::function<bool()> canSave;
        std::function<QCoro::Task<TestResult>()> test;
        std::function<void()> save;
    };

    explicit GatewayForm(Options options, QWidget *parent = nullptr);

    QVBoxLayout *footer() const;
    void refresh();
    // The key field's placeholder, for hosts whose key can change where it is kept.
    void setKeyPrompt(const QString &prompt);

    ToggleSwitch *enabledSwitch() const { return m_enabled; }
    TextField *baseURLField() const { return m_baseURL; }
    QLineEdit *keyField() const;
    SecretField *keySecret() const { return m_key; }
    // Under the key's row: what became of the key (refused, lost at the last quit); the host's.
    QLabel *keyNote() const { return m_keyNote; }
    // Shown while the base URL would carry the key over plain http to another machine.
    QLabel *plainHTTPWarning() const { return m_plainHTTP; }
    Picker *authHeaderPicker() const { return m_authHeader; }
    ConnectionTestRow *testRow() const { return m_test; }
    // The model rows, in order: Opus, Sonnet, Haiku, Codex.
    TextField *modelField(int row) const { return m_modelRows.value(row).field; }
    QToolButton *modelMenuButton(int row) const { return m_modelRows.value(row).menu; }
    Picker *wireAPIPicker() const { return m_wireAPI; }
    ToggleSwitch *tagSwitch() const { return m_tag; }
    ToggleSwitch *betasSwitch() const { return m_betas; }
    QPushButton *saveButton() const { return m_save; }

Q_SIGNALS:
    void testFinished();

private:
    struct ModelRow
    {
        TextField *field = nullptr;
        QToolButton *menu = nullptr;
        QString GatewaySettings::*member = nullptr;
    };
    void addModelRow(QVBoxLayout *section, const QString &title, QString GatewaySettings::*member);
    void editDraft(const std::function<void(GatewaySettings &)> &edit);
    void rebuildMenus();

    Options m_options;
    SettingsFormPage *m_form;
    ToggleSwitch *m_enabled;
    TextField *m_baseURL;
    SecretField *m_key;
    QLabel *m_keyNote;
    QLabel *m_plainHTTP;
    Picker *m_authHeader;
    ConnectionTestRow *m_test;
    QList<ModelRow> m_modelRows;
    Picker *m_wireAPI;
    ToggleSwitch *m_tag;
    ToggleSwitch *m_betas;
    QPushButton *m_save;
    QStringList m_menuModels;
};

// The Model Gateway tab: the form over a working copy of the application's gateway settings and
// the gateway key, reloaded each time the tab is shown; Save stores both (the key trimmed) and
// every local project reloads its workflow. Until the keyring has been read the key waits and
// Save stays off, so a key that was not read is never saved as empty; the draft's other edits
// stay when the key arrives; while the keyring is locked the key is read-only (the tab asks it to
// unlock when it shows). A key the keyring refused says so under its field, and Save stays on to
// try again.
class GatewaySettingsView : public QWidget
{
    Q_OBJECT
public:
    explicit GatewaySettingsView(AppModel &model, QWidget *parent = nullptr);
    GatewayForm *form() const { return m_form; }

    void load();
    void save();
    bool canSave() const;
    QCoro::Task<GatewayForm::TestResult> test();
    // Under the form: no keyring answered.
    QLabel *keyringWarning() const { return m_keyringWarning; }
    KeyringGate *gate() const { return m_gate; }

Q_SIGNALS:
    // A save the user defaults did not take, in the window's words.
    void storeFailed(const QString &message);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showKeyring();

    AppModel &m_model;
    GatewaySettings m_draft;
    QString m_key;
    GatewayForm *m_form;
    QLabel *m_keyringWarning;
    KeyringGate *m_gate;
};

} // namespace corvane
