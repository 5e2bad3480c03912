#pragma once

#include "model/JSONValue.h"
#include "platform/Result.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace corvane {

// One saved server daemon: how to reach it, whom to sign in as and how to judge its certificate.
// One element of servers.json.
struct RemoteServer
{
    enum class Trust {
        pinned,            // only the certificate with the saved SHA-256 fingerprint
        publicCertificate, // a certificate for the URL's host under a root the system ships
    };

    QUuid id = QUuid::createUuid();
    QString name;
    QString url;         // scheme, host and optional port as typed; no path
    QString fingerprint; // normal form, or empty
    QString username;
    Trust trust = Trust::pinned;

    static QString trustText(Trust trust);
    static std::optional<Trust> trustFromText(const QString &text);

    // The typed URL trimmed, with one trailing "/" dropped; absent when it does not parse.
    std::optional<QUrl> baseURL() const;
    QString trustSummary() const;
    // Every message of the add-server sheet, in a fixed order; empty when the definition is valid.
    QStringList problems() const;

    // The six keys; "id" in standard (lower-case, braceless) UUID text.
    JSONValue toJson() const;
    // "id", "name", "url", "fingerprint", "username" are required; a missing "trust" is pinned.
    static Result<RemoteServer, QString> fromJson(const JSONValue &json);

    friend bool operator==(const RemoteServer &, const RemoteServer &) = default;
};

size_t qHash(const RemoteServer &server, size_t seed = 0) noexcept;

// 32 upper-case hex pairs joined by ":"; absent unless exactly 64 hex digits remain once every
// other character is dropped.
std::optional<QString> normalizedFingerprint(const QString &text);
// An IPv4 or (bracketed) IPv6 literal rather than a host name.
bool isIPAddressLiteral(const QString &host);
// Hosts that plain http may reach.
bool isLoopbackHostName(const QString &host);

} // namespace corvane
