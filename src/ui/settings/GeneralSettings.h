#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace corvane {

class AppModel;
class DesktopServices;
class TextField;
class ToggleSwitch;

// The General pane: the local server's port (applied with a restart), its status and counters,
// the notifications switch and the data and log folders. The port and the switch are read
// afresh each time the pane is shown, so a port typed but not applied does not linger.
class GeneralSettings : public QWidget
{
    Q_OBJECT
public:
    GeneralSettings(AppModel &model, DesktopServices &desktop, QWidget *parent = nullptr);

    TextField *portField() const { return m_port; }
    QPushButton *applyButton() const { return m_apply; }
    QLabel *statusLabel() const { return m_status; }
    QLabel *requestsLabel() const { return m_requests; }
    ToggleSwitch *notificationsSwitch() const { return m_notifications; }
    QPushButton *revealDataButton() const { return m_revealData; }
    QPushButton *revealLogsButton() const { return m_revealLogs; }

    // Stores the port as entered and restarts the server on it, clamped to 0–65535. A field
    // that holds no number is marked and nothing is applied.
    void applyAndRestart();
    void revealLogs();

Q_SIGNALS:
    // A change the user defaults did not take, in the window's words.
    void storeFailed(const QString &message);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void load();
    void refreshServer();

    AppModel &m_model;
    DesktopServices &m_desktop;
    TextField *m_port;
    QPushButton *m_apply;
    QLabel *m_status;
    QLabel *m_requests;
    ToggleSwitch *m_notifications;
    QPushButton *m_revealData;
    QPushButton *m_revealLogs;
};

} // namespace corvane
