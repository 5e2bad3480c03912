#pragma once

#include <QMessageBox>
#include <QString>

namespace corvane {

// A start that cannot go on, or goes on without its guard, says why in a window as well as on its
// standard error: started from the desktop's menu, nobody reads the latter. `text` is plain text.
// Over `parent` the box is modal to that window and frees itself when closed.
QMessageBox *startProblemBox(QMessageBox::Icon icon, const QString &text, QWidget *parent = nullptr);

} // namespace corvane
