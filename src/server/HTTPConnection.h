#pragma once

#include "platform/Clock.h"
#include "server/HTTPRequestParser.h"

#include <QObject>
#include <QPointer>

class QTcpSocket;

namespace corvane {

class CorvaneServer;

// One accepted connection: reads one request, hands it to the server and writes the one
// response, then closes. A head the server refuses is answered before any body is read. Bytes
// that don't make a request in time, or too many of them, close it without an answer; bytes
// beyond what the server may hold across its connections get 503. Deletes itself when the
// connection ends.
class HTTPConnection : public QObject
{
    Q_OBJECT

public:
    HTTPConnection(QTcpSocket *socket, CorvaneServer *server, Clock &clock);
    ~HTTPConnection() override;

private:
    void readAvailable();
    void requestComplete();
    void send(const APIResponse &response);
    // Answers before the request has been read whole.
    void refuse(const APIResponse &response);
    void discardRest();
    void drop();
    void armTimeout();
    void cancelTimeout();

    QTcpSocket *m_socket;
    QPointer<CorvaneServer> m_server;
    Clock &m_clock;
    HTTPRequestParser m_parser;
    std::optional<Clock::TimerId> m_timeout;
    qint64 m_heldBytes = 0; // reserved with the server
    bool m_headChecked = false;
    bool m_answering = false;
    bool m_refused = false;
    qint64 m_discardedBytes = 0;
};

} // namespace corvane
