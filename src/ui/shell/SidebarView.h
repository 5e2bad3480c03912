#pragma once

#include "ui/shell/PageWidgets.h"

#include "app/Navigation.h"
#include "ui/shell/SidebarLogic.h"

#include <QWidget>

#include <functional>

class QListWidget;
class QListWidgetItem;

namespace corvane {

class AppModel;
class DesktopServices;
class Orchestrator;
class RemoteSource;

// The main window's navigation: the destinations, the local projects and the servers with
// their mirrored projects. Selecting a row writes the model's selection; everything shown is
// read from the models on each (batched) refresh.
class SidebarView : public QWidget
{
    Q_OBJECT
public:
    SidebarView(AppModel &model, RemoteSource &remote, DesktopServices &desktop, QWidget *parent = nullptr);

    // Asked before a project is removed with its stored variables; the default asks the user.
    std::function<bool(const QString &projectName)> confirmRemoval;
    // Told when a removal could not be saved; the default shows it in an alert.
    std::function<void(const QString &message)> reportUnsaved;

    QListWidget *list() const { return m_list; }
    // The row tagged with `item`, if shown.
    QListWidgetItem *rowFor(const SidebarItem &item) const;
    QString badgeOf(const SidebarItem &item) const;
    QList<MenuEntry> menuFor(const SidebarItem &item) const;
    void perform(const SidebarItem &item, const MenuEntry &entry);
    void refreshNow();

Q_SIGNALS:
    // Sheets of the server client, which owns their requests.
    void addServerRequested();
    void serverProjectRequested(const QUuid &server, const std::optional<QUuid> &movingProject);
    void removeServerProjectRequested(const QUuid &server, const QString &projectName);
    void settingsRequested();

private:
    void scheduleRefresh();
    void watchModels();
    void syncSelection();
    Orchestrator *orchestratorFor(const QUuid &project) const;
    std::optional<ServerFacts> serverFor(const QUuid &id) const;
    std::optional<QUuid> serverOfProject(const QUuid &project) const;

    AppModel &m_model;
    RemoteSource &m_remote;
    DesktopServices &m_desktop;
    QListWidget *m_list;
    QWidget *m_footer = nullptr;
    QHash<QListWidgetItem *, std::function<void()>> m_buttons;
    QHash<QString, QString> m_badges; // by row key
    RefreshSchedule *m_refresh = new RefreshSchedule(this, [this] { refreshNow(); });
    QString m_footerSignature;
};

} // namespace corvane
