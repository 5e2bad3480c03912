#include "server/LoopbackListener.h"

#include "platform/Clock.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane {

namespace {

// Running out of descriptors leaves the connection waiting, and the socket readable: watching
// it meanwhile would spin.
constexpr int outOfDescriptorsPauseMs = 100;

QString systemError(const char *what)
{
    return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

Result<std::unique_ptr<LoopbackListener>, QString> LoopbackListener::open(quint16 port, int backlog, Clock &clock,
                                                                          QObject *parent)
{
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return systemError("socket");
    const auto fail = [descriptor](const char *what) {
        const QString error = systemError(what);
        ::close(descriptor);
        return error;
    };
    // A port whose last connections are still closing can be taken again at once.
    const int reuse = 1;
    if (::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0)
        return fail("setsockopt");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return fail("bind");
    if (::listen(descriptor, backlog) != 0)
        return fail("listen");
    socklen_t length = sizeof address;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return fail("getsockname");
    return std::unique_ptr<LoopbackListener>(new LoopbackListener(descriptor, ntohs(address.sin_port), clock, parent));
}

LoopbackListener::LoopbackListener(int descriptor, quint16 port, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_descriptor(descriptor)
    , m_clock(clock)
    , m_port(port)
    , m_notifier(new QSocketNotifier(descriptor, QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        if (m_pending)
            m_pending();
    });
}

LoopbackListener::~LoopbackListener()
{
    m_notifier->setEnabled(false);
    ::close(m_descriptor);
}

void LoopbackListener::onPending(std::function<void()> pending)
{
    m_pending = std::move(pending);
}

void LoopbackListener::setWatching(bool on)
{
    m_notifier->setEnabled(on);
}

int LoopbackListener::take()
{
    for (;;) {
        const int connection = ::accept4(m_descriptor, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection >= 0)
            return connection;
        switch (errno) {
        case EINTR:
        case ECONNABORTED: // gone before it was taken: the next one
            continue;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            if (m_notifier->isEnabled()) {
                setWatching(false);
                m_clock.schedule(outOfDescriptorsPauseMs, this, [this] { setWatching(true); });
            }
            return -1;
        default:
            return -1;
        }
    }
}

} // namespace corvane
