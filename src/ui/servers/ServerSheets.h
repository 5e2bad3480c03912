#pragma once

#include "app/AppModel.h"
#include "platform/Result.h"
#include "ui/shell/MainWindow.h"

#include <qcoro/qcorotask.h>

class QDialog;
class QWidget;

namespace corvane {

// Removes a project from its server with the code, moves the selection off it when it was shown,
// and refreshes the server's project list. Answers the description of a failure.
QCoro::Task<Result<void, QString>> removeServerProject(AppModel &model, AppModel::RemoveServerProjectTarget target, QString code);

// The step-up sheet that removes a server project; an empty sheet when its server has no
// connection.
QDialog *removeServerProjectSheet(AppModel &model, const AppModel::RemoveServerProjectTarget &target, QWidget *parent);

// The main window's "addServer", "serverProject" and "removeServerProject" sheets.
MainWindow::SheetFactory serverSheetFactory(AppModel &model);

} // namespace corvane
