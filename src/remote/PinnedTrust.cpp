/*
 * Decides whether a TLS handshake with a server is accepted, either by the fingerprint of its
 * certificate or by Qt's verification against the root certificates that Debian ships. The
 * configuration has to be set on a request or socket before it connects and the watch added right
 * after, because the judge is reached through Qt's signals. A refusal goes both to the object
 * shared with the request and, under a lock, to the client's last refusal. The roots come from a
 * provider, by default one process-wide cache that compares file stamps on each call and parses
 * again when they differ.
 */
#include "remote/PinnedTrust.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QPointer>
#include <QWebSocket>

namespace corvane {

namespace {

// Returned by reference so that setDefaultRootProvider can replace it. A PinnedTrust copies the
// provider when it is constructed, so a replacement reaches just the clients made afterwards.
PinnedTrust::RootProvider &defaultRoots()
{
    static PinnedTrust::RootProvider provider = [] { return systemRootCertificates(); };
    return provider;
}

QString joinedErrors(const QList<QSslError> &errors)
{
    QStringList texts;
    for (const QSslError &error : errors) {
        if (!texts.contains(error.errorString()))
            texts << error.errorString();
    }
    return texts.join(QStringLiteral(" "));
}

// Findings that only say the chain ends in no root of the set.
bool onlyIssuerErrors(const QList<QSslError> &errors)
{
    // An empty list also yields true, so the caller has to rule out "no errors" first.
    for (const QSslError &error : errors) {
        switch (error.error()) {
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::CertificateUntrusted:
            break;
        default:
            return false;
        }
    }
    return true;
}

} // namespace

PinnedTrust::PinnedTrust(const RemoteServer &server, RootProvider roots)
    : m_pin(normalizedFingerprint(server.fingerprint))
    , m_mode(server.trust)
    , m_roots(roots ? std::move(roots) : defaultRoots())
{
    // Without a usable base URL m_host stays unset, and judge then refuses each connection in
    // public mode.
    if (const auto base = server.baseURL(); base && !base->host().isEmpty())
        m_host = base->host();
}

void PinnedTrust::setDefaultRootProvider(RootProvider provider)
{
    defaultRoots() = provider ? std::move(provider) : [] { return systemRootCertificates(); };
}

PinnedTrust::RootProvider PinnedTrust::defaultRootProvider()
{
    return defaultRoots();
}

QSslConfiguration PinnedTrust::configuration() const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Setting the list, even empty, also stops Qt from loading the system store on demand.
    QList<QSslCertificate> anchors;
    // Roots that cannot be read become an empty list, under which no chain verifies; judge then
    // finds the same lack and gives it as the reason.
    if (m_mode == RemoteServer::Trust::publicCertificate)
        anchors = m_roots().value_or(QList<QSslCertificate>{});
    config.setCaCertificates(anchors);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return config;
}

bool PinnedTrust::judge(const QList<QSslCertificate> &chain, const QString &connectedHost,
                        const QList<QSslError> &errors, Refusal &refusal)
{
    const auto refuseUntrusted = [&](const QString &reason) {
        refusal.untrusted = reason;
        std::lock_guard guard(m_lock);
        m_last.untrusted = reason;
        return false;
    };
    if (m_mode == RemoteServer::Trust::pinned) {
        // A handshake without a certificate is refused with nothing recorded, as there is no
        // fingerprint to show.
        if (chain.isEmpty() || chain.first().isNull())
            return false;
        const QString presented = certificateFingerprint(chain.first());
        // The pin alone decides in this mode and `errors` is not consulted. With no valid pin the
        // certificate is refused, and its fingerprint is still recorded for display.
        if (m_pin && presented == *m_pin)
            return true;
        refusal.presented = presented;
        std::lock_guard guard(m_lock);
        m_last.presented = presented;
        return false;
    }
    if (!m_host || m_host->compare(connectedHost, Qt::CaseInsensitive) != 0)
        return refuseUntrusted(anotherHostText);
    const auto roots = m_roots();
    if (!roots || roots->isEmpty())
        return refuseUntrusted(rootsUnreadableText);
    // An unknown issuer alone gives the text about shipped roots. An unknown issuer together with
    // an expired certificate gives Qt's own texts, so the expiry is not hidden.
    if (!errors.isEmpty())
        return refuseUntrusted(onlyIssuerErrors(errors) ? notShippedRootText : joinedErrors(errors));
    // No findings: Qt verified the chain, for this host, against the shipped roots alone.
    return true;
}

void PinnedTrust::watch(QNetworkReply *reply, std::shared_ptr<Refusal> refusal)
{
    const QString host = reply->url().host();
    // Qt needs ignoreSslErrors to be called while this signal is being handled. The lambda holds a
    // plain `this`, so the PinnedTrust must outlive the reply.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [this, reply, refusal, host](const QList<QSslError> &errors) {
        if (judge(reply->sslConfiguration().peerCertificateChain(), host, errors, *refusal))
            reply->ignoreSslErrors();
    });
    // A handshake that Qt passed on its own is judged again before anything is written.
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [this, reply, refusal, host] {
        if (refusal->any())
            return;
        Refusal check;
        // The mode is tested as well because a pinned refusal for an empty chain leaves `check`
        // empty and must still abort.
        if (!judge(reply->sslConfiguration().peerCertificateChain(), host, {}, check)
            && (m_mode == RemoteServer::Trust::pinned || check.any())) {
            *refusal = check;
            // The refusal is stored first, since abort makes the reply finish and its handlers may
            // look for the reason.
            reply->abort();
        }
    });
}

void PinnedTrust::watch(QWebSocket *socket, std::shared_ptr<Refusal> refusal)
{
    QObject::connect(socket, &QWebSocket::sslErrors, socket, [this, socket, refusal](const QList<QSslError> &errors) {
        if (judge(socket->sslConfiguration().peerCertificateChain(), socket->requestUrl().host(), errors, *refusal))
            socket->ignoreSslErrors();
    });
}

PinnedTrust::Refusal PinnedTrust::lastRefusal() const
{
    std::lock_guard guard(m_lock);
    return m_last;
}

QString certificateFingerprint(const QSslCertificate &certificate)
{
    const QByteArray digest = QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256);
    QStringList pairs;
    for (const char byte : digest)
        pairs << QStringLiteral("%1").arg(uchar(byte), 2, 16, QLatin1Char('0')).toUpper();
    return pairs.join(QLatin1Char(':'));
}

ShippedRoots::ShippedRoots(QString bundleRoot, QString configFile)
    : m_bundleRoot(std::move(bundleRoot))
    , m_configFile(std::move(configFile))
{
}

ShippedRoots::Stamp ShippedRoots::stampOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    // A missing file has the default stamp, so appearing and vanishing count as changes too. The
    // metadata time catches a rewrite that kept both size and modification time.
    return {true, info.size(), info.lastModified().toMSecsSinceEpoch(), info.metadataChangeTime().toMSecsSinceEpoch()};
}

int ShippedRoots::reads() const
{
    std::lock_guard guard(m_lock);
    return m_reads;
}

std::optional<QList<QSslCertificate>> ShippedRoots::roots()
{
    std::lock_guard guard(m_lock);
    // Taken before the file is read, so a change made during the read shows as a different stamp
    // on the next call. The m_read test covers the first call, when a missing file would equal the
    // default stamp.
    const Stamp configStamp = stampOf(m_configFile);
    if (!m_read || configStamp != m_configStamp) {
        // A line names a root the machine trusts; "!" deselects one, "#" begins a comment.
        m_selected.clear();
        QFile config(m_configFile);
        if (config.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : config.readAll().split('\n')) {
                const QString entry = QString::fromUtf8(line.trimmed());
                if (entry.isEmpty() || entry.startsWith(u'#') || entry.startsWith(u'!'))
                    continue;
                // Cleaned before the prefix test: "mozilla/../extra/X.crt" becomes "extra/X.crt"
                // and is left out.
                const QString path = QDir::cleanPath(entry);
                if (path.startsWith(packageFolder) && !m_selected.contains(path))
                    m_selected << path;
            }
        }
        m_configStamp = configStamp;
        // Forces a parse even if the new selection happens to have equal file stamps.
        m_read = false;
    }
    QList<Stamp> fileStamps;
    fileStamps.reserve(m_selected.size());
    for (const QString &path : std::as_const(m_selected))
        fileStamps << stampOf(m_bundleRoot + u'/' + path);
    // Stamps are compared by position, in the order of m_selected. The lock is held throughout, so
    // a second caller waits and then gets the cached list.
    if (m_read && fileStamps == m_fileStamps)
        return m_roots;

    ++m_reads;
    QList<QSslCertificate> roots;
    // A file that cannot be read adds nothing, and the others still count.
    for (const QString &path : std::as_const(m_selected))
        roots << QSslCertificate::fromPath(m_bundleRoot + u'/' + path, QSsl::Pem);
    // The absent result is cached as well and is not tried again until a stamp changes.
    m_roots = roots.isEmpty() ? std::nullopt : std::optional(roots);
    m_fileStamps = fileStamps;
    m_read = true;
    return m_roots;
}

std::optional<QList<QSslCertificate>> systemRootCertificates()
{
    static ShippedRoots debian(QStringLiteral("/usr/share/ca-certificates"), QStringLiteral("/etc/ca-certificates.conf"));
    return debian.roots();
}

} // namespace corvane
