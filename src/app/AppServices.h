#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace corvane {

// What start-up and shutdown ask of the Docker engine, the saved remote servers and the
// sandbox relay. The base class does nothing; the subsystems that serve these override it.
class AppServices
{
public:
    virtual ~AppServices() = default;

    // Connects every saved server that has no connection yet.
    virtual void connectSavedServers() {}
    // Reads the engine state, the containers and the images.
    virtual QCoro::Task<> refreshDocker() { co_return; }
    // Removes this instance's left-over containers of these roles; gives the removed names.
    virtual QCoro::Task<QStringList> removeLeftoverContainers(QStringList roles)
    {
        Q_UNUSED(roles);
        co_return QStringList();
    }
    // Removes this instance's terminal containers, waiting at most `waitSeconds`.
    virtual void removeTerminalContainers(double waitSeconds) { Q_UNUSED(waitSeconds); }
    // Closes the local preview port of a finished run; false when no route listened there.
    virtual bool stopPreviewRoute(quint16 port)
    {
        Q_UNUSED(port);
        return false;
    }
};

} // namespace corvane
