#pragma once

#include "platform/Clock.h"
#include "platform/ConnectionLimits.h"
#include "server/HTTPRequestParser.h"

#include <QObject>
#include <QPointer>

class QSocketNotifier;

namespace corvane {

class CorvaneServer;

// One accepted connection: reads one request, hands it to the server and writes the one
// response, then closes. A head the server refuses is answered before any body is read. Bytes
// that don't make a request in time (a head, then its body), or too many of them, close it
// without an answer; bytes beyond what the server may hold across its connections get 503. It
// works on the descriptor itself, so that a peer that half-closes once its request is sent still
// gets the answer. Deletes itself when the connection ends, and gives back what it held at once.
class HTTPConnection : public QObject
{
    Q_OBJECT

public:
    // What a connection may ask for: every route (the loopback), or tool calls alone (the relay
    // that brings containers' calls here; anything else is answered 404 there, so the dashboard
    // and the API stay on the loopback).
    enum class Reach { everything, toolCalls };

    // Takes over the connected descriptor.
    HTTPConnection(int descriptor, CorvaneServer *server, Clock &clock, Reach reach);
    ~HTTPConnection() override;

private:
    void readAvailable();
    void requestComplete();
    void send(const APIResponse &response);
    // Answers before the request has been read whole.
    void refuse(const APIResponse &response);
    void writePending();
    void allWritten();
    void discardRest();
    void drop();
    // Drops the connection `ms` from now.
    void armTimeout(qint64 ms);
    void cancelTimeout();
    void closeDescriptor();
    void giveToolCallRoomBack();

    int m_descriptor;
    QSocketNotifier *m_readNotifier;
    QSocketNotifier *m_writeNotifier;
    QPointer<CorvaneServer> m_server;
    Clock &m_clock;
    Reach m_reach;
    HTTPRequestParser m_parser;
    std::optional<Clock::TimerId> m_timeout;
    ConnectionLimits::Id m_slot = 0;
    qint64 m_heldBytes = 0; // reserved with the server
    QString m_toolSession;  // the session whose tool-call room this connection holds
    QByteArray m_out;
    qsizetype m_written = 0;
    bool m_headChecked = false;
    bool m_answering = false;
    bool m_refused = false;
    bool m_dropped = false;
    qint64 m_discardedBytes = 0;
};

} // namespace corvane
