#pragma once

#include "ui/settings/SettingsTab.h"
#include "ui/shell/SettingsWindow.h"

#include <QWidget>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace corvane {

class AppModel;
class MainWindow;
class SettingsTabBar;
class DesktopServices;

// The application's Settings window: a row of tabs, one per settings area, over that area's
// pane; 680 × 600, starting on General. Every pane writes straight through to the model, except
// where it says otherwise.
class SettingsView : public QWidget, public SettingsPages
{
    Q_OBJECT
public:
    static constexpr int windowWidth = 680;
    static constexpr int windowHeight = 600;

    SettingsView(AppModel &model, DesktopServices &desktop, const QString &versionText, QWidget *parent = nullptr);

    SettingsTabBar *tabBar() const { return m_bar; }
    SettingsTab currentTab() const;
    // Brings a tab forward, for the messages that send the user to one ("Settings → Model Gateway").
    void showTab(SettingsTab tab);
    bool showTabNamedIn(const QString &message) override;
    // The pane of a tab.
    QWidget *pane(SettingsTab tab) const;
    // The line that says a change could not be saved; hidden while there is none, and until the
    // user closes it once there is.
    QWidget *storeProblem() const { return m_problem; }
    QString storeProblemText() const;
    void showStoreProblem(const QString &message);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SettingsTabBar *m_bar;
    QStackedWidget *m_panes;
    QWidget *m_problem;
    QLabel *m_problemText;
};

// Opens the main window's Settings window on a tab (when the window is this one).
void openSettings(MainWindow &window, SettingsTab tab);
// Opens the tab a message names ("Settings → Model Gateway"), else just the window.
void openSettingsFor(MainWindow &window, const QString &message);

// A row of one button per settings area, for hosts that switch the areas themselves (the
// server window). The host owns the selection; the bar shows it and reports picks.
class SettingsTabBar : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsTabBar(SettingsTab selection = SettingsTab::general, QWidget *parent = nullptr);
    SettingsTab selection() const { return m_selection; }
    void setSelection(SettingsTab tab);
    QToolButton *button(SettingsTab tab) const;

Q_SIGNALS:
    // The user picked a tab (also the one already selected).
    void selectionPicked(SettingsTab tab);

private:
    void paintSelection();
    SettingsTab m_selection;
    QList<QToolButton *> m_buttons;
};

} // namespace corvane
