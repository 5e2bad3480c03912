#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QSpinBox;

namespace corvane {

class AppModel;
class DesktopServices;
class ToggleSwitch;

// The General pane: the local server's port (applied with a restart), its status and counters,
// the notifications switch and the data and log folders. The port and the switch are read
// afresh each time the pane is shown, so a port typed but not applied does not linger.
class GeneralSettings : public QWidget
{
    Q_OBJECT
public:
    GeneralSettings(AppModel &model, DesktopServices &desktop, QWidget *parent = nullptr);

    QSpinBox *portField() const { return m_port; }
    QPushButton *applyButton() const { return m_apply; }
    QLabel *statusLabel() const { return m_status; }
    QLabel *requestsLabel() const { return m_requests; }
    ToggleSwitch *notificationsSwitch() const { return m_notifications; }
    QPushButton *revealDataButton() const { return m_revealData; }
    QPushButton *revealLogsButton() const { return m_revealLogs; }

    // Stores the port as entered and restarts the server on it, clamped to 0–65535.
    void applyAndRestart();
    void revealLogs();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void load();
    void refreshServer();

    AppModel &m_model;
    DesktopServices &m_desktop;
    QSpinBox *m_port;
    QPushButton *m_apply;
    QLabel *m_status;
    QLabel *m_requests;
    ToggleSwitch *m_notifications;
    QPushButton *m_revealData;
    QPushButton *m_revealLogs;
};

} // namespace corvane
