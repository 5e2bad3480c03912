#pragma once

#include "ui/shell/Routing.h"

#include <QDialog>
#include <QMainWindow>
#include <QPointer>

#include <functional>

class QAction;
class QDialog;
class QStackedLayout;

namespace corvane {

class AppModel;
class AuroraBackground;
class PageCrossFade;
class DesktopServices;
class RemoteSource;
class SidebarView;

// "1.2 (3)" unless a version and build are given.
QString appVersionText(const std::optional<QString> &version = std::nullopt,
                       const std::optional<QString> &build = std::nullopt);

// The tray label: "Plindor" with "waveform.path" while nothing runs, else the count with "waveform".
struct TrayLabel
{
    QString text;
    QString symbol;
};
TrayLabel trayLabel(int runningTotal);

// The main window: the sidebar beside the routed detail pane over the aurora background, the
// sheets the model's fields ask for, and the menu commands.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // Builds the page of a route; pages plug in here as they are built. Null: a placeholder.
    using PageFactory = std::function<QWidget *(const Route &route, QWidget *parent)>;
    // Builds the sheet for a model field ("addProject", "addServer", "serverProject",
    // "removeServerProject", "terminal"); null: not this factory's sheet.
    using SheetFactory = std::function<QDialog *(const QString &sheet, QWidget *parent)>;
    // Builds the settings window; null: the placeholder with the About facts.
    using SettingsFactory = std::function<QWidget *()>;

    // How long a change of page cross-fades the old and the new page.
    static constexpr int pageTransitionMs = 250;

    MainWindow(AppModel &model, RemoteSource &remote, DesktopServices &desktop, QWidget *parent = nullptr);

    void setPageFactory(PageFactory factory);
    void setSheetFactory(SheetFactory factory);
    // Several factories, each building its own sheets: the first one that gives a sheet wins.
    void setSheetFactories(QList<SheetFactory> factories);
    void setSettingsFactory(SettingsFactory factory);
    // Opens the settings window, or brings the open one to the front. Escape and Ctrl+W close it.
    void showSettings();
    // Opens it on the tab a message names ("Set a key in Settings → Credentials"), else as it was:
    // for the errors, banners and panels that send the user to a setting.
    void showSettingsFor(const QString &message);
    QWidget *settingsWindow() const { return m_settings; }
    // Shows the window (also from the tray) and brings it to the front.
    void bringToFront();
    // The action of a menu command by its title.
    QAction *command(const QString &title) const;
    SidebarView *sidebar() const { return m_sidebar; }
    AuroraBackground *background() const { return m_detail; }
    QWidget *currentPage() const { return m_page; }
    const Route &currentRoute() const { return m_route; }
    QDialog *openSheet() const { return m_sheet; }
    // True while a change of page is being cross-faded.
    bool isTransitioning() const;

private:
    void buildMenus();
    void reroute();
    void syncSheets();
    void clearSheetField(const QString &sheet);

    AppModel &m_model;
    RemoteSource &m_remote;
    SidebarView *m_sidebar;
    AuroraBackground *m_detail;
    QStackedLayout *m_stack;
    QPointer<QWidget> m_page;
    QWidget *m_blank; // shown under the cross-fade in place of the arriving page
    Route m_route;
    bool m_routed = false;
    PageCrossFade *m_fade = nullptr;
    PageFactory m_pages;
    SettingsFactory m_settingsFactory;
    QPointer<QWidget> m_settings;
    QList<SheetFactory> m_sheets;
    QPointer<QDialog> m_sheet;
    QString m_sheetName;
    QUuid m_sheetItem; // the target a sheet was opened for: a new target opens a new sheet
    QHash<QString, QAction *> m_commands;
};

} // namespace corvane
