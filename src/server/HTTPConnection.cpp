#include "server/HTTPConnection.h"

#include "server/CorvaneServer.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane {

namespace {
constexpr qint64 readChunkBytes = 65536;

enum class Received { Bytes, Nothing, Closed, Failed };

// Reads what is there without waiting: the bytes, none for now, the peer's end or a failure.
Received receive(int descriptor, QByteArray &chunk)
{
    chunk.resize(readChunkBytes);
    for (;;) {
        const ssize_t got = ::recv(descriptor, chunk.data(), size_t(chunk.size()), 0);
        if (got > 0) {
            chunk.truncate(got);
            return Received::Bytes;
        }
        chunk.clear();
        if (got == 0)
            return Received::Closed;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Received::Nothing : Received::Failed;
    }
}
} // namespace

HTTPConnection::HTTPConnection(int descriptor, CorvaneServer *server, Clock &clock, Reach reach)
    : QObject(server)
    , m_descriptor(descriptor)
    , m_readNotifier(new QSocketNotifier(descriptor, QSocketNotifier::Read, this))
    , m_writeNotifier(new QSocketNotifier(descriptor, QSocketNotifier::Write, this))
    , m_server(server)
    , m_clock(clock)
    , m_reach(reach)
{
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    m_slot = server->limits().add([this] { drop(); });
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &HTTPConnection::readAvailable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &HTTPConnection::writePending);
    armTimeout(CorvaneServer::connectionTimeoutMs);
    readAvailable();
}

HTTPConnection::~HTTPConnection()
{
    cancelTimeout();
    closeDescriptor();
    giveToolCallRoomBack();
    // Gone with the server itself, when there is nothing left to account to.
    if (m_server) {
        m_server->releaseBytes(m_heldBytes);
        m_server->limits().remove(m_slot);
    }
}

void HTTPConnection::readAvailable()
{
    if (m_refused) {
        discardRest();
        return;
    }
    // Once the request is complete nothing more is read: a peer that half-closes after its
    // request still gets its answer, and one that goes away just misses it.
    if (m_answering || m_dropped)
        return;
    QByteArray chunk;
    for (;;) {
        if (!m_server) {
            refuse(APIResponse::error(503, QStringLiteral("unavailable"), QStringLiteral("server shutting down")));
            return;
        }
        switch (receive(m_descriptor, chunk)) {
        case Received::Nothing:
            return;
        case Received::Closed:
        case Received::Failed:
            // The peer went away before its request was complete: no answer.
            drop();
            return;
        case Received::Bytes:
            break;
        }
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
            const QString &path = m_parser.request().path;
            const bool toolCall = path.startsWith(QStringLiteral("/mcp/"));
            if (!toolCall && m_reach == Reach::toolCalls) {
                refuse(APIResponse::error(404, QStringLiteral("not_found"), QStringLiteral("no route for ") + path));
                return;
            }
            if (m_parser.repeatedHost()) {
                refuse(APIResponse::error(400, QStringLiteral("bad_request"), QStringLiteral("the request names Host more than once")));
                return;
            }
            if (auto refusal = m_server->refusal(m_parser.request())) {
                refuse(*refusal);
                return;
            }
            if (toolCall) {
                if (!m_server->takeToolCallRoom(path.mid(5))) {
                    refuse(APIResponse::error(503, QStringLiteral("unavailable"), QStringLiteral("server busy")));
                    return;
                }
                m_toolSession = path.mid(5);
            }
            if (!m_server->limits().serve(m_slot, toolCall)) {
                refuse(APIResponse::error(503, QStringLiteral("unavailable"), QStringLiteral("server busy")));
                return;
            }
            // From here on it no longer gives way to other connections: the body has to come
            // soon, however slowly it trickles in.
            if (state != HTTPRequestParser::State::Complete)
                armTimeout(CorvaneServer::bodyTimeoutMs);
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
    m_readNotifier->setEnabled(false);
    cancelTimeout();
    QCoro::connect(m_server->handleRequest(m_parser.request()), this,
                   [this](const APIResponse &response) { send(response); });
}

void HTTPConnection::refuse(const APIResponse &response)
{
    m_answering = true;
    m_refused = true;
    cancelTimeout();
    giveToolCallRoomBack();
    if (m_server)
        m_server->limits().answered(m_slot);
    // Nothing read so far is needed any more.
    m_parser = HTTPRequestParser();
    if (m_server)
        m_server->releaseBytes(std::exchange(m_heldBytes, 0));
    // No more reading until the answer is out.
    m_readNotifier->setEnabled(false);
    m_out = response.serialized();
    armTimeout(CorvaneServer::connectionTimeoutMs);
    writePending();
}

void HTTPConnection::send(const APIResponse &response)
{
    if (m_dropped)
        return;
    m_out = response.serialized();
    // A peer that doesn't take the answer is cut off by the time-out.
    armTimeout(CorvaneServer::connectionTimeoutMs);
    writePending();
}

void HTTPConnection::writePending()
{
    while (!m_dropped && m_written < m_out.size()) {
        const ssize_t sent = ::send(m_descriptor, m_out.constData() + m_written, size_t(m_out.size() - m_written),
                                    MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                m_writeNotifier->setEnabled(true);
                return;
            }
            drop();
            return;
        }
        m_written += sent;
    }
    m_writeNotifier->setEnabled(false);
    if (!m_dropped)
        allWritten();
}

void HTTPConnection::allWritten()
{
    if (!m_refused) {
        // The answer is with the kernel: the connection is done.
        cancelTimeout();
        ::shutdown(m_descriptor, SHUT_WR);
        closeDescriptor();
        deleteLater();
        return;
    }
    // Closing with the peer's body still coming would reset the connection, and the peer could
    // lose the answer with it. So only this side is closed; whatever else arrives is read and
    // thrown away until the peer closes too, the discard limit is passed or the time-out ends it.
    ::shutdown(m_descriptor, SHUT_WR);
    m_readNotifier->setEnabled(true);
    discardRest();
}

void HTTPConnection::discardRest()
{
    if (m_dropped || m_written < m_out.size())
        return;
    QByteArray chunk;
    for (;;) {
        switch (receive(m_descriptor, chunk)) {
        case Received::Nothing:
            return;
        case Received::Closed:
        case Received::Failed:
            drop();
            return;
        case Received::Bytes:
            m_discardedBytes += chunk.size();
            if (m_discardedBytes > HTTPRequestParser::maxBodyBytes) {
                drop();
                return;
            }
            break;
        }
    }
}

void HTTPConnection::drop()
{
    if (m_dropped)
        return;
    cancelTimeout();
    closeDescriptor();
    deleteLater();
}

void HTTPConnection::closeDescriptor()
{
    if (m_descriptor < 0)
        return;
    // The notifiers go before the descriptor they watch.
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    ::close(std::exchange(m_descriptor, -1));
    m_dropped = true;
    // Its room and its memory are free now, not only once the object goes at a later turn of
    // the event loop: under a steady load many connections end before that turn comes.
    giveToolCallRoomBack();
    m_parser = HTTPRequestParser();
    m_out = QByteArray();
    if (m_server) {
        m_server->limits().remove(m_slot);
        m_server->releaseBytes(std::exchange(m_heldBytes, 0));
    }
}

void HTTPConnection::giveToolCallRoomBack()
{
    if (m_toolSession.isEmpty())
        return;
    if (m_server)
        m_server->giveToolCallRoomBack(m_toolSession);
    m_toolSession.clear();
}

void HTTPConnection::armTimeout(qint64 ms)
{
    cancelTimeout();
    m_timeout = m_clock.schedule(ms, this, [this] {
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
