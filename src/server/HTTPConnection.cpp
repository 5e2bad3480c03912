#include "server/HTTPConnection.h"

#include "server/CorvaneServer.h"

#include <QTcpSocket>

#include <sys/socket.h>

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
    // Gone with the server itself, when there is nothing left to account to.
    if (m_server) {
        m_server->releaseBytes(m_heldBytes);
        m_server->connectionEnded();
    }
}

void HTTPConnection::readAvailable()
{
    if (m_refused) {
        discardRest();
        return;
    }
    if (m_answering)
        return;
    while (m_socket->bytesAvailable() > 0) {
        if (!m_server) {
            refuse(APIResponse::error(503, QStringLiteral("unavailable"), QStringLiteral("server shutting down")));
            return;
        }
        const QByteArray chunk = m_socket->read(readChunkBytes);
        if (!m_server->reserveBytes(chunk.size())) {
            refuse(APIResponse::error(503, QStringLiteral("unavailable"), QStringLiteral("server busy")));
            return;
        }
        m_heldBytes += chunk.size();
        const auto state = m_parser.feed(chunk);
        if (state == HTTPRequestParser::State::Invalid) {
            drop();
            return;
        }
        // Origin, host and credentials are all in the head: a refused request gets its answer
        // before its body, however large it says it is, is read.
        if (m_parser.hasHead() && !m_headChecked) {
            m_headChecked = true;
            if (auto refusal = m_server->refusal(m_parser.request())) {
                refuse(*refusal);
                return;
            }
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
    QCoro::connect(m_server->handleRequest(m_parser.request()), this,
                   [this](const APIResponse &response) { send(response); });
}

void HTTPConnection::refuse(const APIResponse &response)
{
    m_answering = true;
    m_refused = true;
    cancelTimeout();
    // Nothing read so far is needed any more.
    m_parser = HTTPRequestParser();
    if (m_server)
        m_server->releaseBytes(std::exchange(m_heldBytes, 0));
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        deleteLater();
        return;
    }
    m_socket->write(response.serialized());
    m_socket->flush();
    // Closing with the peer's body still coming would reset the connection, and the peer could
    // lose the answer with it. So only this side is closed; whatever else arrives is read and
    // thrown away until the peer closes too, the discard limit is passed or the time-out ends it.
    if (m_socket->bytesToWrite() > 0 || ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR) != 0) {
        m_socket->disconnectFromHost();
        armTimeout();
        return;
    }
    armTimeout();
    discardRest();
}

void HTTPConnection::discardRest()
{
    while (m_socket->bytesAvailable() > 0) {
        m_discardedBytes += m_socket->skip(readChunkBytes);
        if (m_discardedBytes > HTTPRequestParser::maxBodyBytes) {
            drop();
            return;
        }
    }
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
