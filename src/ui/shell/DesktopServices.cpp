#include "ui/shell/DesktopServices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

namespace corvane {

namespace {

DesktopServices *g_current = nullptr;

} // namespace

DesktopServices &DesktopServices::current()
{
    static SystemDesktopServices system;
    return g_current ? *g_current : system;
}

void DesktopServices::setCurrent(DesktopServices *services)
{
    g_current = services;
}

QString SystemDesktopServices::findExecutable(const QString &name) const
{
    return QStandardPaths::findExecutable(name);
}

QString SystemDesktopServices::findDesktopEntry(const QString &desktopId) const
{
    return QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopId);
}

QString SystemDesktopServices::environmentValue(const QString &name) const
{
    return qEnvironmentVariable(name.toLocal8Bit().constData());
}

bool SystemDesktopServices::startDetached(const QString &program, const QStringList &arguments,
                                          const QString &workingDirectory)
{
    return QProcess::startDetached(program, arguments, workingDirectory);
}

bool SystemDesktopServices::showItems(const QList<QUrl> &items)
{
    QStringList uris;
    for (const QUrl &item : items)
        uris << item.toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // A short wait: the menu that asked is already closed, and no file manager means a quick error.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool SystemDesktopServices::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace corvane
