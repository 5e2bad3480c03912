#pragma once

#include "app/Notifier.h"

#include <QDBusConnection>

namespace corvane {

// Notifications through the desktop's notification service on the session bus
// (org.freedesktop.Notifications). Calls are sent without waiting for an answer, so a missing
// or slow service never blocks the GUI thread.
class DBusNotifier final : public Notifier
{
public:
    DBusNotifier();
    // Another bus or service name (tests register their own service on the bus).
    DBusNotifier(QDBusConnection connection, QString service);

    void post(const QString &title, const QString &body) override;

    static constexpr const char *applicationName = "Plindor";

    // The body with "&", "<" and ">" written as entities, as the body markup wants them.
    static QString escapedBody(const QString &body);

private:
    QDBusConnection m_connection;
    QString m_service;
};

} // namespace corvane
