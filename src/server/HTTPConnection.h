#pragma once

#include "platform/Clock.h"
#include "server/HTTPRequestParser.h"

#include <QObject>
#include <QPointer>

class QTcpSocket;

namespace corvane {

class CorvaneServer;

// One accepted connection: reads one request, hands it to the server and writes the one
// response, then closes. Bytes that don't make a request in time, or too many of them, close
// it without an answer. Deletes itself when the connection ends.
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
    void drop();
    void armTimeout();
    void cancelTimeout();

    QTcpSocket *m_socket;
    QPointer<CorvaneServer> m_server;
    Clock &m_clock;
    HTTPRequestParser m_parser;
    std::optional<Clock::TimerId> m_timeout;
    bool m_answering = false;
};

} // namespace corvane
