#pragma once

#include "server/APIMessage.h"

#include <QByteArray>

namespace corvane {

// Reads one HTTP/1.1 request from the bytes of a connection as they arrive. Only what this
// server needs: a request line, header fields and a body of content-length bytes (no chunked
// transfer; a body without content-length counts as empty).
class HTTPRequestParser
{
public:
    // The largest body accepted, and the most bytes held while no request head has been read.
    static constexpr qsizetype maxBodyBytes = 8 * 1024 * 1024;

    enum class State {
        Incomplete, // wait for more bytes
        Complete,   // `request()` holds the request; later bytes are ignored
        Invalid,    // unusable content-length, or too many bytes without a usable head: give up
    };

    // Appends the bytes and reads as far as they go.
    State feed(const QByteArray &bytes);
    State state() const { return m_state; }
    // Once the head has been read (`hasHead`), its method, target and headers; the body once
    // the request is complete.
    const APIRequest &request() const { return m_request; }
    bool hasHead() const { return m_bodyStart >= 0; }
    // The head names Host more than once: which one counts is not for the server to guess, so
    // such a request is refused.
    bool repeatedHost() const { return m_repeatedHost; }
    qsizetype bufferedBytes() const { return m_buffer.size(); }

private:
    State parseHead(qsizetype headEnd);

    QByteArray m_buffer;
    qsizetype m_searchFrom = 0;   // where the search for the end of the head goes on
    qsizetype m_bodyStart = -1;   // set once a usable head has been read
    qsizetype m_bodyLength = 0;
    bool m_unusableHead = false;  // a head whose request line has fewer than two words
    bool m_repeatedHost = false;
    APIRequest m_request;
    State m_state = State::Incomplete;
};

// Reads a content-length value: base-10 digits with an optional sign, 0 to `maxBodyBytes`.
std::optional<qsizetype> parseContentLength(const QString &text);

// Splits a request target into its decoded path and query ("http://localhost" + target read as
// a URL; a target that doesn't read gives the raw target as the path and no query).
void splitRequestTarget(const QString &target, APIRequest &request);

// Decodes %XX sequences; absent on a malformed sequence or bytes that are not UTF-8.
std::optional<QString> strictPercentDecoded(const QString &text);

} // namespace corvane
