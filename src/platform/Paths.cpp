/*
 * Works out the application's data, log and settings roots as plain strings; nothing here creates
 * a directory or checks that one exists. Each root function asks its override first and returns
 * that path unchanged, otherwise it builds one from an XDG variable or the home directory. The
 * three overrides share one mutex, so tests may set them while other threads read them.
 */
#include "platform/Paths.h"

#include <QDir>
#include <QMutex>

#include <pwd.h>
#include <unistd.h>

namespace corvane::Paths {

namespace {

QMutex overrideLock;
QString dataOverride;
QString logsOverride;
QString settingsOverride;

// The copy is made while the lock is held, so the caller can test and return it even if a setter
// changes the original meanwhile.
QString overridden(const QString &value)
{
    QMutexLocker locker(&overrideLock);
    return value;
}

QString xdg(const char *variable, const QString &fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(variable);
    // An empty or relative value counts as unset: with HOME=/home/a, XDG_DATA_HOME=data gives
    // /home/a/.local/share.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return homeDirectory() + QLatin1Char('/') + fallbackUnderHome;
}

} // namespace

QString homeDirectory()
{
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir)
        return QString::fromLocal8Bit(pw->pw_dir);
    return QDir::homePath();
}

QString dataDirectory()
{
    if (QString o = overridden(dataOverride); !o.isEmpty())
        return o;
#ifdef Q_OS_MACOS
    return homeDirectory() + QStringLiteral("/Library/Application Support/Corvane");
#else
    return xdg("XDG_DATA_HOME", QStringLiteral(".local/share")) + QStringLiteral("/Corvane");
#endif
}

QString logsRoot()
{
    if (QString o = overridden(logsOverride); !o.isEmpty())
        return o;
#ifdef Q_OS_MACOS
    return homeDirectory() + QStringLiteral("/Library/Logs/Corvane");
#else
    return xdg("XDG_STATE_HOME", QStringLiteral(".local/state")) + QStringLiteral("/Corvane/logs");
#endif
}

QString settingsDirectory()
{
    if (QString o = overridden(settingsOverride); !o.isEmpty())
        return o;
    // There is no macOS branch here: settings follow XDG_CONFIG_HOME there as well.
    return xdg("XDG_CONFIG_HOME", QStringLiteral(".config")) + QStringLiteral("/Corvane");
}

void setDataDirectoryOverride(const QString &path)
{
    QMutexLocker locker(&overrideLock);
    dataOverride = path;
}

void setLogsRootOverride(const QString &path)
{
    QMutexLocker locker(&overrideLock);
    logsOverride = path;
}

void setSettingsDirectoryOverride(const QString &path)
{
    QMutexLocker locker(&overrideLock);
    settingsOverride = path;
}

} // namespace corvane::Paths
