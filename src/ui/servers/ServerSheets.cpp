/*
 * Supplies the main window's server sheets by name and carries out the removal of a server
 * project. The factory reads the target from the model when a sheet is requested, and the removal
 * sheet calls removeServerProject() with the code it collects. That coroutine deletes on the
 * server first and touches the selection and project list only after success.
 */
#include "ui/servers/ServerSheets.h"

#include "remote/RemoteConnection.h"
#include "remote/RemoteFormats.h"
#include "remote/RemoteStore.h"
#include "ui/servers/AddServerProjectSheet.h"
#include "ui/servers/AddServerSheet.h"
#include "ui/servers/StepUpSheet.h"

#include <QPointer>

namespace corvane {

// `target` and `code` are copies held by the coroutine, but `model` is a reference and must
// outlive the request.
QCoro::Task<Result<void, QString>> removeServerProject(AppModel &model, AppModel::RemoveServerProjectTarget target, QString code)
{
    QPointer<RemoteConnection> connection = model.remote().connection(target.server);
    if (!connection)
        co_return Result<void, QString>(notConnectedText);
    const RemoteDone removed = co_await connection->client().removeProject(target.name, code);
    if (!removed.ok())
        co_return Result<void, QString>(removed.error().description());
    // The project is already removed at this point, so a connection lost during the request still
    // means success; there is just no list left to refresh.
    if (!connection)
        co_return Result<void, QString>();
    const QUuid serverId = connection->server().id;
    // The page of a project that is going away gives way to its server's.
    if (model.selection() == SidebarItem::project(remoteProjectIdentity(serverId, target.name).id))
        model.setSelection(SidebarItem::server(serverId));
    // Follows the selection change, so the page of the removed project isn't the selected one when
    // the list is reloaded.
    co_await connection->refreshProjects();
    co_return Result<void, QString>();
}

QDialog *removeServerProjectSheet(AppModel &model, const AppModel::RemoveServerProjectTarget &target, QWidget *parent)
{
    RemoteConnection *connection = model.remote().connection(target.server);
    if (!connection) {
        auto *empty = new Sheet(parent);
        empty->setObjectName(QStringLiteral("removeServerProjectSheet"));
        empty->addCloseButton(QStringLiteral("Close"), QStringLiteral("close"));
        return empty;
    }
    // The callback captures the target, not the connection found above, so the connection is
    // looked up again when a code is submitted.
    auto *sheet = new StepUpSheet(
        QStringLiteral("Remove ") + target.name + QStringLiteral(" from ") + connection->server().name,
        QStringLiteral("Its orchestrator stops and its variables and test logins are deleted from the server. The server keeps its "
                       "clone, with any saved task branches, so adding it again under the same name picks it up."),
        [&model, target](QString code) { return removeServerProject(model, target, std::move(code)); }, parent);
    sheet->setObjectName(QStringLiteral("removeServerProjectSheet"));
    return sheet;
}

MainWindow::SheetFactory serverSheetFactory(AppModel &model)
{
    return [&model](const QString &sheet, QWidget *parent) -> QDialog * {
        if (sheet == u"addServer")
            return new AddServerSheet(model, parent);
        if (sheet == u"serverProject" && model.serverProjectTarget())
            return new AddServerProjectSheet(model, *model.serverProjectTarget(), parent);
        if (sheet == u"removeServerProject" && model.removeServerProject())
            return removeServerProjectSheet(model, *model.removeServerProject(), parent);
        // Reached for an unknown name, and also for a known one whose target isn't set in the
        // model.
        return nullptr;
    };
}

} // namespace corvane
