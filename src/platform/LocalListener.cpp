#include "platform/LocalListener.h"

#include "platform/Clock.h"
#include "platform/ConnectionLimits.h"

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

Result<std::unique_ptr<LocalListener>, QString> LocalListener::open(const QString &address, quint16 port,
                                                                    ConnectionLimits &limits, Clock &clock, Take take,
                                                                    QObject *parent)
{
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.toLatin1().constData(), &bound.sin_addr) != 1)
        return QStringLiteral("not an IPv4 address: ") + address;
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
    if (::bind(descriptor, reinterpret_cast<const sockaddr *>(&bound), sizeof bound) != 0)
        return fail("bind");
    if (::listen(descriptor, limits.bounds().listenBacklog) != 0)
        return fail("listen");
    socklen_t length = sizeof bound;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr *>(&bound), &length) != 0)
        return fail("getsockname");
    return std::unique_ptr<LocalListener>(
        new LocalListener(descriptor, ntohs(bound.sin_port), limits, clock, std::move(take), parent));
}

LocalListener::LocalListener(int descriptor, quint16 port, ConnectionLimits &limits, Clock &clock, Take take,
                             QObject *parent)
    : QObject(parent)
    , m_descriptor(descriptor)
    , m_port(port)
    , m_limits(&limits)
    , m_clock(clock)
    , m_take(std::move(take))
    , m_notifier(new QSocketNotifier(descriptor, QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, &LocalListener::acceptConnections);
    connect(&limits, &ConnectionLimits::roomMade, this, [this] {
        setWatching(true);
        acceptConnections();
    });
}

LocalListener::~LocalListener()
{
    m_notifier->setEnabled(false);
    ::close(m_descriptor);
    if (m_heldDescriptor >= 0)
        ::close(m_heldDescriptor);
}

void LocalListener::acceptConnections()
{
    // A few at a time, however many wait: between them the event loop has its turn, and with
    // it the connections that ended are freed.
    for (int taken = 0; taken < acceptBurst; ++taken) {
        // The bounds went with their owner: nothing more is taken.
        if (!m_limits) {
            setWatching(false);
            return;
        }
        if (m_heldDescriptor < 0)
            m_heldDescriptor = nextConnection();
        if (m_heldDescriptor < 0)
            return;
        // No room: it and the rest wait, in the backlog, for a connection to end or give way.
        if (!m_limits->makeRoom()) {
            setWatching(false);
            return;
        }
        m_take(std::exchange(m_heldDescriptor, -1));
    }
}

void LocalListener::setWatching(bool on)
{
    m_notifier->setEnabled(on);
}

int LocalListener::nextConnection()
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
