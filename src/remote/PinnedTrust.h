#pragma once

#include "remote/RemoteServer.h"

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

class QNetworkReply;
class QWebSocket;

namespace corvane {

// The certificate judge of one server client. Every connection is set up so that Qt cannot
// accept the server on its own (pinned mode trusts no root at all; public mode trusts only the
// shipped roots), so each handshake ends in `sslErrors` or `encrypted`, both of which come
// before the first byte of the request is written. The judge decides there.
class PinnedTrust
{
public:
    // The root certificates as the system ships them, without locally added or re-trusted ones;
    // absent when they cannot be read.
    using RootProvider = std::function<std::optional<QList<QSslCertificate>>()>;

    // What a refused handshake leaves for the request that failed.
    struct Refusal
    {
        std::optional<QString> presented; // pinned mode: the fingerprint shown
        std::optional<QString> untrusted; // public mode: why
        bool any() const { return presented || untrusted; }
    };

    explicit PinnedTrust(const RemoteServer &server, RootProvider roots = {});

    // Qt's default judge is replaced in tests by a fixed root set.
    static void setDefaultRootProvider(RootProvider provider);
    static RootProvider defaultRootProvider();

    // The TLS settings of every request and socket of this client.
    QSslConfiguration configuration() const;

    // Decides one handshake. `errors` are Qt's verification findings (empty when called from
    // `encrypted`). A refusal is recorded in `refusal` and as the client's last refusal.
    bool judge(const QList<QSslCertificate> &chain, const QString &connectedHost, const QList<QSslError> &errors,
               Refusal &refusal);

    // Wires the judge into a reply or a socket right after it was made.
    void watch(QNetworkReply *reply, std::shared_ptr<Refusal> refusal);
    void watch(QWebSocket *socket, std::shared_ptr<Refusal> refusal);

    const std::optional<QString> &pin() const { return m_pin; }
    RemoteServer::Trust mode() const { return m_mode; }
    // The last refusal of this client, for views that show it.
    Refusal lastRefusal() const;

private:
    std::optional<QString> m_pin;
    RemoteServer::Trust m_mode;
    std::optional<QString> m_host;
    RootProvider m_roots;
    mutable std::mutex m_lock;
    Refusal m_last;
};

// SHA-256 of the certificate's DER bytes, 32 upper-case hex pairs joined by ":".
QString certificateFingerprint(const QSslCertificate &certificate);
// Debian's shipped bundle (/usr/share/ca-certificates) minus the roots /etc/ca-certificates.conf
// deselects; the certificates an administrator added under /usr/local are not part of it.
std::optional<QList<QSslCertificate>> systemRootCertificates();
std::optional<QList<QSslCertificate>> shippedRootCertificates(const QString &bundleRoot, const QString &configFile);

inline const QString anotherHostText = QStringLiteral("The connection went to another host.");
inline const QString rootsUnreadableText = QStringLiteral("Linux's root certificates couldn't be read.");
inline const QString notShippedRootText = QStringLiteral("It isn't issued under one of the root authorities Linux ships.");

} // namespace corvane
