#include "app/SingleInstance.h"

#include "git/DataDirectory.h"
#include "platform/Paths.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace corvane {

namespace {

// What an instance says first to every later start: whether its window is on a screen.
const QByteArray ShowsWindow = QByteArrayLiteral("window\n");
const QByteArray ShowsNoWindow = QByteArrayLiteral("no-window\n");

// The socket of the peer must belong to this user: in a shared temporary folder anyone could
// connect otherwise.
bool peerIsThisUser(const QLocalSocket *socket)
{
    struct ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == getuid();
}

// A socket listening at `path` that only this user may connect to, or -1 with errno set. Made
// here rather than by the local server's own user-only option, which binds in a temporary folder
// and moves the file into place (a millisecond of the start-up). The file's mode is narrowed
// before the socket listens, so nobody can connect in between; the peer check stays besides.
int listeningSocket(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (native.size() >= qsizetype(sizeof address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return -1;
    if (::bind(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(socket);
        errno = error;
        return -1;
    }
    if (::chmod(native.constData(), S_IRUSR | S_IWUSR) != 0 || ::listen(socket, 50) != 0) {
        const int error = errno;
        ::unlink(native.constData());
        ::close(socket);
        errno = error;
        return -1;
    }
    return socket;
}

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent)
    , m_socketPath(socketPath.isEmpty() ? defaultSocketPath() : std::move(socketPath))
{}

SingleInstance::~SingleInstance()
{
    if (m_lockFile >= 0)
        ::close(m_lockFile);
}

QString SingleInstance::defaultSocketPath()
{
    QString directory = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (directory.isEmpty() || !QDir::isAbsolutePath(directory))
        directory = QDir::tempPath();
    return directory + QStringLiteral("/plindor-") + instanceID(Paths::dataDirectory()) + QStringLiteral(".sock");
}

bool SingleInstance::forwardToRunningInstance(const QStringList &messages, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray data;
    for (const QString &message : messages)
        data += message.toUtf8().replace('\n', ' ') + '\n';
    // An empty line alone still says "someone started the application again".
    if (messages.isEmpty())
        data = "\n";
    socket.write(data);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    m_runningShowsWindow.reset();
    if (socket.canReadLine() || socket.waitForReadyRead(timeoutMs)) {
        const QByteArray said = socket.readLine(64);
        if (said == ShowsWindow || said == ShowsNoWindow)
            m_runningShowsWindow = said == ShowsWindow;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::listen()
{
    if (m_server)
        return m_server->isListening();
    m_server = new QLocalServer(this);
    int socket = listeningSocket(m_socketPath);
    if (socket < 0 && errno == EADDRINUSE) {
        // Nobody answered forwardToRunningInstance: the file is left over from a crash.
        QLocalServer::removeServer(m_socketPath);
        socket = listeningSocket(m_socketPath);
    }
    if (socket < 0)
        return false;
    if (!m_server->listen(socket)) {
        ::close(socket);
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

SingleInstance::Lock SingleInstance::lockDataDirectory(const QString &dataDirectory)
{
    if (m_lockFile >= 0)
        return Lock::taken;
    const QByteArray path = QFile::encodeName(dataDirectory + u'/' + QLatin1String(lockFileName));
    // Close-on-exec: an agent that outlives a crash must not keep the next start out.
    const int file = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0) {
        m_lockError = QString::fromLocal8Bit(std::strerror(errno));
        return Lock::failed;
    }
    int locked;
    do
        locked = ::flock(file, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        ::close(file);
        if (error == EWOULDBLOCK)
            return Lock::heldByAnother;
        m_lockError = QString::fromLocal8Bit(std::strerror(error));
        return Lock::failed;
    }
    // Who holds it, for the message of a start that finds it taken.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    const bool noted = ::ftruncate(file, 0) == 0 && ::pwrite(file, pid.constData(), size_t(pid.size()), 0) == pid.size();
    Q_UNUSED(noted) // the lock holds without it
    m_lockFile = file;
    return Lock::taken;
}

qint64 SingleInstance::lockHolder(const QString &dataDirectory)
{
    QFile file(dataDirectory + u'/' + QLatin1String(lockFileName));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.read(32).trimmed().toLongLong();
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(socket)) {
            socket->abort();
            continue;
        }
        socket->write(m_showsWindow ? ShowsWindow : ShowsNoWindow);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket *socket)
{
    QPointer<QLocalSocket> guard(socket);
    while (guard && socket->canReadLine()) {
        const QByteArray line = socket->readLine(maxMessageBytes + 1);
        if (!line.endsWith('\n')) {
            socket->abort();
            return;
        }
        Q_EMIT messageReceived(QString::fromUtf8(line.chopped(1)));
    }
    if (guard && socket->bytesAvailable() > maxMessageBytes)
        socket->abort();
}

} // namespace corvane
