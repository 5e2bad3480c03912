#pragma once

#include <QString>

namespace corvane {

// A failure of the bridge client. `description()` is the text users see; `text()` carries the
// code in front for logs and errors that travel between modules.
struct CloudflareError
{
    enum class Kind { notConfigured, http, transport };

    Kind kind = Kind::transport;
    QString message;  // notConfigured and transport: the message; http: the body text
    int status = 0;   // http only

    static CloudflareError notConfigured(QString message) { return {Kind::notConfigured, std::move(message), 0}; }
    static CloudflareError http(int status, QString body) { return {Kind::http, std::move(body), status}; }
    static CloudflareError transport(QString message) { return {Kind::transport, std::move(message), 0}; }

    QString code() const;
    QString description() const;
    QString text() const { return code() + QStringLiteral(": ") + description(); }

    friend bool operator==(const CloudflareError &, const CloudflareError &) = default;
};

} // namespace corvane
