#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace corvane {

// What the open-in helpers ask of the desktop, behind one interface so tests can record it.
class DesktopServices
{
public:
    virtual ~DesktopServices() = default;

    // Full path of a program on PATH, empty when missing.
    virtual QString findExecutable(const QString &name) const = 0;
    // Full path of an installed desktop entry ("code.desktop"), empty when missing.
    virtual QString findDesktopEntry(const QString &desktopId) const = 0;
    virtual QString environmentValue(const QString &name) const = 0;
    virtual bool startDetached(const QString &program, const QStringList &arguments, const QString &workingDirectory) = 0;
    // The file manager's ShowItems call; false when it cannot be made. It does not wait for the
    // file manager: when none takes the call, the first item opens with its default handler.
    virtual bool showItems(const QList<QUrl> &items) = 0;
    virtual bool openUrl(const QUrl &url) = 0;

    // The services every window uses; tests swap in a fake and restore with nullptr.
    static DesktopServices &current();
    static void setCurrent(DesktopServices *services);
};

class SystemDesktopServices : public DesktopServices
{
public:
    QString findExecutable(const QString &name) const override;
    QString findDesktopEntry(const QString &desktopId) const override;
    QString environmentValue(const QString &name) const override;
    bool startDetached(const QString &program, const QStringList &arguments, const QString &workingDirectory) override;
    bool showItems(const QList<QUrl> &items) override;
    bool openUrl(const QUrl &url) override;
};

} // namespace corvane
