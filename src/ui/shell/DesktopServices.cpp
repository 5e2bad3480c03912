#include "ui/shell/DesktopServices.h"

#include "process/ChildEnvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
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

// The application's own PATH first, so that a system program (pkexec) is the one it names and not
// one of the same name in a folder of the user's; then the child environment's, where an editor or
// terminal that only the user's profile puts on PATH is found as the agents are.
QString SystemDesktopServices::findExecutable(const QString &name) const
{
    const QString onPath = QStandardPaths::findExecutable(name);
    // A view asks: the login shell's folders as far as they are known, never a wait for them.
    return !onPath.isEmpty() ? onPath
                             : corvane::findExecutable(name, childEnvironment(LoginEnvironment::knownNow())).value_or(QString());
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
    const QMap<QString, QString> variables = childEnvironment(LoginEnvironment::knownNow());
    QProcess process;
    const QString found = program.contains(QLatin1Char('/')) ? QString() : findExecutable(program);
    process.setProgram(found.isEmpty() ? program : found);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDirectory);
    process.setProcessEnvironment(toProcessEnvironment(variables));
    return process.startDetached();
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
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // The window never waits for the file manager (it may take seconds to start, or never
    // answer): the call goes out at once, and when no file manager takes it the first item
    // opens with its default handler instead.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [first = items.value(0)](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        if (done->isError() && !first.isEmpty())
            QDesktopServices::openUrl(first);
    });
    return true;
}

bool SystemDesktopServices::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace corvane
