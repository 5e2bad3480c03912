#pragma once

#include "browser/BrowserWindowID.h"
#include "ui/browser/BrowserWindowLogic.h"
#include "platform/Result.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QStackedWidget;

namespace corvane {

class BrowserCanvas;
class LiveBrowserSession;
class Orchestrator;
class RefreshSchedule;
class Spinner;

// Opens the session for a window: the project's orchestrator opens it, or the text of why not.
using BrowserSessionSource = std::function<Result<std::unique_ptr<LiveBrowserSession>, QString>(const BrowserWindowID &)>;
// The source over the loaded projects: "The project isn't loaded." when `find` has none.
BrowserSessionSource orchestratorSessionSource(std::function<Orchestrator *(const QUuid &projectID)> find);

// One running task's sandbox browser, live, in a window of its own.
class BrowserWindow : public QWidget
{
    Q_OBJECT

public:
    BrowserWindow(BrowserWindowID key, BrowserSessionSource source, QWidget *parent = nullptr);
    ~BrowserWindow() override;

    // The window for `key`, made when none is open, else the open one raised.
    static BrowserWindow *openOrRaise(const BrowserWindowID &key, const BrowserSessionSource &source);
    // How many windows the registry behind openOrRaise holds.
    static qsizetype registeredWindowCount();

    const BrowserWindowID &key() const { return m_key; }
    LiveBrowserSession *session() const { return m_session.get(); }
    const QString &error() const { return m_error; }
    BrowserCanvas *canvas() const { return m_canvas; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void open();
    void buildSessionView();
    void refresh();
    void refreshTabs();
    void refreshAddress();

    BrowserWindowID m_key;
    BrowserSessionSource m_source;
    std::unique_ptr<LiveBrowserSession> m_session;
    QString m_error;
    RefreshSchedule *m_refreshSchedule; // one redraw for a burst of session changes
    QString m_shownURL;
    std::optional<QList<BrowserWindowLogic::TabItem>> m_shownTabs; // what the tabs menu holds

    QStackedWidget *m_stack = nullptr;
    QWidget *m_placeholder = nullptr;
    QToolButton *m_back = nullptr;
    QToolButton *m_forward = nullptr;
    QToolButton *m_reload = nullptr;
    QLineEdit *m_address = nullptr;
    QToolButton *m_tabs = nullptr;
    QLineEdit *m_note = nullptr;
    QPushButton *m_handBack = nullptr;
    QPushButton *m_takeControl = nullptr;
    QWidget *m_banner = nullptr;
    BrowserCanvas *m_canvas = nullptr;
    QWidget *m_overlay = nullptr;
    Spinner *m_overlaySpinner = nullptr;
    QLabel *m_overlayIcon = nullptr;
    QLabel *m_overlayText = nullptr;
    QWidget *m_state = nullptr;
    QLabel *m_title = nullptr;
    QWidget *m_waiting = nullptr;
};

} // namespace corvane
