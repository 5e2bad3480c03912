#include "server/HTTPConnection.h"

#include "server/APIAccess.h"
#include "server/CorvaneServer.h"

#include <QTcpSocket>

namespace corvane {

namespace {
constexpr qint64 readChunkBytes = 65536;
}

HTTPConnection::HTTPConnection(QTcpSocket *socket, CorvaneServer *server, Clock &clock)
    : QObject(server), m_socket(socket), m_server(server), m_clock(clock)
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(readChunkBytes);
    connect(m_socket, &QTcpSocket::readyRead, this, &HTTPConnection::readAvailable);
    // A peer that goes away before its request is complete gets no answer; one that goes away
    // while its request is served just misses the answer.
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (!m_answering)
            drop();
    });
    armTimeout();
    readAvailable();
}

HTTPConnection::~HTTPConnection()
{
    cancelTimeout();
}

void HTTPConnection::readAvailable()
{
    if (m_answering)
        return;
    while (m_socket->bytesAvailable() > 0) {
        const auto state = m_parser.feed(m_socket->read(readChunkBytes));
        if (state == HTTPRequestParser::State::Invalid) {
            drop();
            return;
        }
        if (state == HTTPRequestParser::State::Complete) {
            requestComplete();
            return;
        }
    }
}

void HTTPConnection::requestComplete()
{
    m_answering = true;
    cancelTimeout();
    const APIRequest &request = m_parser.request();
    if (auto rejection = checkOrigin(request)) {
        send(*rejection);
        return;
    }
    if (!m_server) {
        send(APIResponse::error(503, QStringLiteral("unavailable"), QStringLiteral("server shutting down")));
        return;
    }
    QCoro::connect(m_server->handleRequest(request), this, [this](const APIResponse &response) { send(response); });
}

void HTTPConnection::send(const APIResponse &response)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        deleteLater();
        return;
    }
    m_socket->write(response.serialized());
    // Hand the whole response to the kernel now rather than one buffer block per turn of the
    // event loop.
    m_socket->flush();
    // Closes once the bytes are out; a peer that doesn't read them is cut off by the time-out.
    m_socket->disconnectFromHost();
    armTimeout();
}

void HTTPConnection::drop()
{
    cancelTimeout();
    m_socket->abort();
    deleteLater();
}

void HTTPConnection::armTimeout()
{
    cancelTimeout();
    m_timeout = m_clock.schedule(CorvaneServer::connectionTimeoutMs, this, [this] {
        m_timeout.reset();
        drop();
    });
}

void HTTPConnection::cancelTimeout()
{
    if (m_timeout) {
        m_clock.cancel(*m_timeout);
        m_timeout.reset();
    }
}

} // namespace corvane
