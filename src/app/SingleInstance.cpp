#include "app/SingleInstance.h"

#include "git/DataDirectory.h"
#include "model/StoreFile.h"
#include "platform/Paths.h"

#include <QDateTime>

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

namespace {

// Opens the lock file at `path` as a regular file only: no link is followed and nothing waits (a
// FIFO in its place would block a plain open for ever). -1 with errno set; ENOTSUP stands for
// "something that is not a regular file stands there".
int openLockFile(const QByteArray &path)
{
    const int file = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (file < 0)
        return -1;
    struct stat info{};
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(file);
        errno = ENOTSUP;
        return -1;
    }
    return file;
}

// An exclusive lock on the data folder itself while a start repairs the lock file in it. Only
// starts that found something odd there take it, for the moment of a rename and an open, so the
// wait is short and bounded; a folder that cannot be locked (a file system without locks) is
// repaired unguarded as before.
class FolderGuard
{
public:
    explicit FolderGuard(const QString &folder)
        : m_fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_fd < 0)
            return;
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
                return;
            if (errno != EWOULDBLOCK && errno != EINTR)
                break;
            ::usleep(10000);
        }
    }
    ~FolderGuard()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderGuard(const FolderGuard &) = delete;
    FolderGuard &operator=(const FolderGuard &) = delete;

private:
    int m_fd;
};

// Whether a failed open says that what stands at the path is no regular file (a link, a folder,
// a FIFO or a socket), rather than that the folder refuses a file.
bool notARegularFile(int error)
{
    return error == ENOTSUP || error == ELOOP || error == EISDIR || error == ENXIO || error == EMLINK;
}

} // namespace

SingleInstance::Lock SingleInstance::lockDataDirectory(const QString &dataDirectory)
{
    if (m_lockFile >= 0)
        return Lock::taken;
    m_setAside.clear();
    const QString lockPath = dataDirectory + u'/' + QLatin1String(lockFileName);
    const QByteArray path = QFile::encodeName(lockPath);
    // Close-on-exec: an agent that outlives a crash must not keep the next start out. Whatever
    // else than a regular file stands at the path is moved aside, as the stores do with files they
    // cannot use, and a fresh file taken: a link or a folder there once turned the guard off, and a
    // FIFO made the next start hang.
    int file = openLockFile(path);
    int openError = errno;
    if (file < 0 && notARegularFile(openError)) {
        // Setting the odd file aside is done by one start at a time: two starts that both saw it
        // would otherwise each move the other's fresh lock file aside, and both run.
        const FolderGuard guard(dataDirectory);
        file = openLockFile(path);
        if (file < 0 && notARegularFile(errno)) {
            const auto aside = setStoreFileAside(lockPath, QDateTime::currentDateTimeUtc());
            if (aside.ok())
                m_setAside = aside.value();
            else if (aside.error().kind != StoreFileError::Kind::Missing) {
                m_lockError = QStringLiteral("%1 is not a regular file and cannot be moved aside: %2")
                                  .arg(lockPath, aside.error().message);
                return Lock::failed;
            }
            file = openLockFile(path);
        }
        openError = errno;
    }
    if (file < 0) {
        m_lockError = QStringLiteral("cannot open %1: %2").arg(lockPath, QString::fromLocal8Bit(std::strerror(openError)));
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
        m_lockError = QStringLiteral("cannot lock %1: %2").arg(lockPath, QString::fromLocal8Bit(std::strerror(error)));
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
    // As the lock is taken: a regular file only, and nothing that could wait.
    const QByteArray path = QFile::encodeName(dataDirectory + u'/' + QLatin1String(lockFileName));
    const int file = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (file < 0)
        return 0;
    struct stat info{};
    char buffer[32] = {};
    ssize_t read = -1;
    if (::fstat(file, &info) == 0 && S_ISREG(info.st_mode))
        read = ::pread(file, buffer, sizeof buffer - 1, 0);
    ::close(file);
    return read > 0 ? QByteArray(buffer, qsizetype(read)).trimmed().toLongLong() : 0;
}

QString SingleInstance::refusedStartText(const QString &dataDirectory, qint64 holder)
{
    // The user cannot mend what kept the two apart (another session, another runtime folder);
    // what they can do is end the other one.
    const QString process = holder > 0 ? QStringLiteral(" (process %1)").arg(holder) : QString();
    return QStringLiteral("Plindor is already running on the data folder %1%2, and this start could not reach its "
                          "window. Close the other Plindor, then start Plindor again.")
        .arg(dataDirectory, process);
}

QString SingleInstance::unguardedStartText(const QString &dataDirectory, const QString &reason)
{
    return QStringLiteral("Plindor cannot lock its data folder %1 (%2). Another start of Plindor on this folder is "
                          "not kept out: start only one, or its runs and agents may be ended by the other.")
        .arg(dataDirectory, reason);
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
