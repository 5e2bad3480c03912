/*
 * Builds the message box for a problem at start without showing it; the caller does that, and owns
 * the box when there is no parent.
 */
#include "ui/shell/StartProblem.h"

namespace corvane {

QMessageBox *startProblemBox(QMessageBox::Icon icon, const QString &text, QWidget *parent)
{
    auto *box = new QMessageBox(icon, QStringLiteral("Plindor"), text, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("startProblem"));
    box->setTextFormat(Qt::PlainText);
    if (parent) {
        box->setWindowModality(Qt::WindowModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
    }
    return box;
}

} // namespace corvane
