#pragma once

#include "workflow/SandboxSettings.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace corvane {

class AppModel;
class ChipEditor;
class Clock;
class SettingsFormPage;
class ConnectionTestRow;

// The hosts every sandbox may reach and the sandbox bridge, with a connection test. Holds no
// storage: the host binds the defaults and the token text, says whether a test may run, gives
// the Cloudflare help text and the test, and calls `refresh` when the bound values change.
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
    QLineEdit *bridgeField() const { return m_bridge; }
    QLineEdit *tokenField() const { return m_token; }
    ConnectionTestRow *testRow() const { return m_test; }


Q_SIGNALS:
    void testFinished();

private:
    Options m_options;
    SettingsFormPage *m_form;
    ChipEditor *m_allow;
    QPushButton *m_restore;
    QLineEdit *m_bridge;
    QLineEdit *m_token;
    ConnectionTestRow *m_test;
};

// The Sandbox tab: the form over the application's sandbox defaults and the bridge token in
// the vault, every edit stored at once, and the bridge test run from this machine.
class SandboxSettingsView : public QWidget
{
    Q_OBJECT
public:
    // How long the test command may run before the bridge is asked to stop it.
    static constexpr qint64 testCommandLimitMs = 120'000;

    explicit SandboxSettingsView(AppModel &model, QWidget *parent = nullptr);
    SandboxForm *form() const { return m_form; }

    // Starts a throw-away sandbox on the bridge, runs `true` in it and removes it again; never
    // fails, the outcome is the message and whether it succeeded.
    static QCoro::Task<SandboxForm::TestResult> testBridge(std::optional<QString> bridgeURL, QString token,
                                                           QString hubID, Clock *clock = nullptr);

private:
    SandboxForm *m_form;
};

} // namespace corvane
