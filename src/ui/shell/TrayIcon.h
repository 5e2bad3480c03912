#pragma once

#include "ui/shell/PageWidgets.h"

#include <QIcon>
#include <QObject>
#include <QPointer>

#include <functional>

class QSystemTrayIcon;

namespace corvane {

class AppModel;
class RemoteSource;
class TrayPanel;

// The tray icon with the working count painted in (tray icons carry no text) and in its
// tooltip; a click drops the panel near the icon, or near the cursor where the tray does not
// tell where the icon is.
class TrayIcon : public QObject
{
    Q_OBJECT
public:
    TrayIcon(AppModel &model, RemoteSource &remote, std::function<void()> openMainWindow,
             std::function<void()> openSettings = {}, QObject *parent = nullptr);
    ~TrayIcon() override;

    void showPanel();
    TrayPanel *panel() const;
    QSystemTrayIcon *systemIcon() const { return m_icon; }
    // The icon for a working count: the brand mark, with the count in a badge when above 0.
    static QIcon iconFor(int working);

private:
    void refresh();
    void scheduleRefresh();
    void watchOrchestrators();

    AppModel &m_model;
    RemoteSource &m_remote;
    std::function<void()> m_openMainWindow;
    std::function<void()> m_openSettings;
    QSystemTrayIcon *m_icon;
    QPointer<TrayPanel> m_panel;
    RefreshSchedule *m_refresh = new RefreshSchedule(this, [this] { refresh(); });
    int m_shownCount = -1;
};

} // namespace corvane
