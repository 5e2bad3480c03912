#include "app/DBusNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>

namespace corvane {

DBusNotifier::DBusNotifier()
    : DBusNotifier(QDBusConnection::sessionBus(), QStringLiteral("org.freedesktop.Notifications"))
{}

DBusNotifier::DBusNotifier(QDBusConnection connection, QString service)
    : m_connection(std::move(connection))
    , m_service(std::move(service))
{}

QString DBusNotifier::escapedBody(const QString &body)
{
    // A notification server may read the body as a small markup language: text from the agent
    // or the tracker must not turn into tags or links there. The summary is always plain text.
    QString escaped;
    escaped.reserve(body.size());
    for (const QChar c : body) {
        if (c == u'&')
            escaped += QLatin1String("&amp;");
        else if (c == u'<')
            escaped += QLatin1String("&lt;");
        else if (c == u'>')
            escaped += QLatin1String("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

void DBusNotifier::post(const QString &title, const QString &body)
{
    if (!m_connection.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, QStringLiteral("/org/freedesktop/Notifications"),
                                                       QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("Notify"));
    // The default sound: the theme's sound for a new message.
    const QVariantMap hints{{QStringLiteral("sound-name"), QStringLiteral("message-new-instant")}};
    call << QString::fromLatin1(applicationName) // app_name
         << quint32(0)                            // replaces_id: always a new notification
         << QString()                             // app_icon
         << title << escapedBody(body) << QStringList() // summary, body, actions
         << hints << qint32(-1);                  // expire_timeout: the server's default
    call.setAutoStartService(true);
    m_connection.asyncCall(call);
}

} // namespace corvane
