#pragma once

#include "remote/RemoteServer.h"

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QStringList>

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
// The roots the system ships, read from Debian's bundle: the files of the package's own folder
// ("mozilla/" under `bundleRoot`) that the configuration file selects. A root the configuration
// does not list, or deselects ("!mozilla/X.crt"), or that lies in another folder (an
// administrator's "extra/" or /usr/local) does not count. The files are parsed once and again
// only when the configuration or a selected file changes (size or times), so that the requests
// and handshakes that ask for the roots on the GUI thread cost a few file status calls.
class ShippedRoots
{
public:
    ShippedRoots(QString bundleRoot, QString configFile);

    // Absent when no selected root can be read.
    std::optional<QList<QSslCertificate>> roots();
    // How often the certificate files were parsed.
    int reads() const;

    // The package's folder inside the bundle.
    static constexpr QLatin1StringView packageFolder{"mozilla/"};

private:
    struct Stamp
    {
        bool exists = false;
        qint64 size = 0;
        qint64 modified = 0;
        qint64 changed = 0;
        friend bool operator==(const Stamp &, const Stamp &) = default;
    };
    static Stamp stampOf(const QString &path);

    QString m_bundleRoot;
    QString m_configFile;
    mutable std::mutex m_lock;
    bool m_read = false;
    Stamp m_configStamp;
    QStringList m_selected; // paths relative to the bundle root
    QList<Stamp> m_fileStamps;
    std::optional<QList<QSslCertificate>> m_roots;
    int m_reads = 0;
};

// Debian's bundle as above, from /usr/share/ca-certificates and /etc/ca-certificates.conf.
std::optional<QList<QSslCertificate>> systemRootCertificates();

inline const QString anotherHostText = QStringLiteral("The connection went to another host.");
inline const QString rootsUnreadableText = QStringLiteral("Linux's root certificates couldn't be read.");
inline const QString notShippedRootText = QStringLiteral("It isn't issued under one of the root authorities Linux ships.");

} // namespace corvane
