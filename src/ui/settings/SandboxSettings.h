#pragma once

#include "workflow/SandboxSettings.h"

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace corvane {

class AppModel;
class KeyringGate;
class ChipEditor;
class Clock;
class SecretField;
class SettingsFormPage;
class ConnectionTestRow;
class TextField;

// The hosts every sandbox may reach and the sandbox bridge, with a connection test. Holds no
// storage: the host binds the defaults and the token text, says whether a test may run, gives
// the Cloudflare help text and the test, and calls `refresh` when the bound values change. A
// token the host keeps (`storedToken`) is never put back into the token field; while
// `tokenReading` the field waits.
class SandboxForm : public QWidget
{
    Q_OBJECT
public:
    using TestResult = std::pair<QString, bool>;
    struct Options
    {
        std::function<SandboxDefaults()> defaults;
        std::function<void(const SandboxDefaults &)> setDefaults;
        std::function<QString()> token;
        std::function<void(const QString &)> setToken;
        // Whether `setToken` writes the keyring: it is then called once the edit ends, not per
        // keystroke (a draft follows each keystroke).
        bool tokenWrittenAtEditEnd = false;
        std::function<QString()> storedToken; // none: nothing kept that the field could show
        std::function<bool()> tokenReading;   // none: never reading
        std::optional<QString> tokenPrompt;
        std::function<bool()> canTest;
        QString cloudflareFooter;
        std::function<QCoro::Task<TestResult>()> test;
    };

    explicit SandboxForm(Options options, QWidget *parent = nullptr);

    QVBoxLayout *footer() const;
    void refresh();
    // The token field's placeholder, for hosts whose token can change where it is kept.
    void setTokenPrompt(const QString &prompt);

    ChipEditor *allowEditor() const { return m_allow; }
    QPushButton *restoreButton() const { return m_restore; }
    TextField *bridgeField() const { return m_bridge; }
    QLineEdit *tokenField() const;
    SecretField *tokenSecret() const { return m_token; }
    // Under the token's row: what became of the token (refused, lost at the last quit); the host's.
    QLabel *tokenNote() const { return m_tokenNote; }
    ConnectionTestRow *testRow() const { return m_test; }

Q_SIGNALS:
    void testFinished();

private:
    Options m_options;
    SettingsFormPage *m_form;
    ChipEditor *m_allow;
    QPushButton *m_restore;
    TextField *m_bridge;
    SecretField *m_token;
    QLabel *m_tokenNote;
    ConnectionTestRow *m_test;
};

// The Sandbox tab: the form over the application's sandbox defaults and the bridge token in
// the vault, and the bridge test run from this machine. Every edit holds at once; the defaults
// are written off the GUI thread, the bridge address when its edit ends and every other edit at
// once; the token is stored once the vault has been read.
class SandboxSettingsView : public QWidget
{
    Q_OBJECT
public:
    // How long the test command may run before the bridge is asked to stop it.
    static constexpr qint64 testCommandLimitMs = 120'000;

    explicit SandboxSettingsView(AppModel &model, QWidget *parent = nullptr);
    ~SandboxSettingsView() override;
    SandboxForm *form() const { return m_form; }
    KeyringGate *gate() const { return m_gate; }

    // Starts a throw-away sandbox on the bridge, runs `true` in it and removes it again; never
    // fails, the outcome is the message and whether it succeeded.
    static QCoro::Task<SandboxForm::TestResult> testBridge(std::optional<QString> bridgeURL, QString token,
                                                           QString hubID, Clock *clock = nullptr);

Q_SIGNALS:
    // A change the user defaults did not take, in the window's words.
    void storeFailed(const QString &message);

private:
    // Writes the defaults in use; a failure is said through storeFailed.
    void save();

    QPointer<AppModel> m_app;
    SandboxForm *m_form;
    QLabel *m_keyringWarning;
    KeyringGate *m_gate;
    bool m_unsaved = false; // defaults in use that are not written yet
};

} // namespace corvane
