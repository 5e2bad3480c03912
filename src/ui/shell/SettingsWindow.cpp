/*
 * Fills the settings window with a centred column of logo, application name and the version text
 * it is given.
 */
#include "ui/shell/SettingsWindow.h"

#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/Theme.h"
#include "ui/shell/Typography.h"

#include <QLabel>
#include <QVBoxLayout>

namespace corvane {

SettingsWindow::SettingsWindow(const QString &versionText, QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Settings"));
    setMinimumSize(460, 300);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    // This stretch and the one after the version share the spare height equally, which keeps the
    // block centred as the window grows.
    column->addStretch();
    auto *logo = new QLabel(this);
    logo->setPixmap(symbolTile(
        64, 16, [](const QRectF &rect) { return QBrush(Theme::brandDiagonal(rect)); },
        QStringLiteral("point.3.filled.connected.trianglepath.dotted"), 30));
    column->addWidget(logo, 0, Qt::AlignHCenter);
    auto *name = plainLabel(QStringLiteral("Plindor"), this);
    setUiFont(name, uiFont(20, QFont::Bold));
    column->addWidget(name, 0, Qt::AlignHCenter);
    auto *version = plainLabel(QStringLiteral("Version %1").arg(versionText), this);
    // The object name lets other code find this label with findChild(), so renaming it can break a
    // lookup.
    version->setObjectName(QStringLiteral("version"));
    setForeground(version, Theme::secondaryForeground());
    column->addWidget(version, 0, Qt::AlignHCenter);
    column->addStretch();
}

} // namespace corvane
