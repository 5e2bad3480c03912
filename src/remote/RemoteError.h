#pragma once

#include <QString>

#include <optional>

namespace corvane {

// The one error of every server call. `description()` is shown to the user as it is;
// `text()` is the log form, "snake_case_code: detail".
struct RemoteError
{
    enum class Kind { certificateMismatch, certificateUntrusted, http, network, badResponse };

    Kind kind = Kind::badResponse;
    std::optional<QString> presented; // certificateMismatch: the fingerprint the server showed
    QString reason;                   // certificateUntrusted: why; network: the text to show
    int status = 0;                   // http
    QString code;                     // http: the server's "error.code", else "http_<status>"
    QString message;                  // http: the server's "error.message", else the reason phrase

    static RemoteError certificateMismatch(std::optional<QString> presented);
    static RemoteError certificateUntrusted(QString reason);
    static RemoteError http(int status, QString code, QString message);
    static RemoteError network(QString text);
    static RemoteError badResponse();

    bool isUnauthenticated() const { return kind == Kind::http && code == QLatin1String("unauthenticated"); }
    QString description() const;
    QString text() const;

    friend bool operator==(const RemoteError &, const RemoteError &) = default;
};

// The HTTP status table's wording, lower-case ("not found"); a class phrase for unknown codes.
QString httpReasonPhrase(int status);

inline const QString notConnectedText = QStringLiteral("Not connected to the server.");
inline const QString invalidServerURLText = QStringLiteral("the server URL isn't valid");
// A path segment that the network layer would rewrite on the way out (it removes "." and ".."
// with the segment before, and Qt 6.4 also drops a dot and one character before another segment).
inline const QString dotSegmentText = QStringLiteral("a name like \".\", \"..\" or \".x\" can't be sent to the server");

} // namespace corvane
