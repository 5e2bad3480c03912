#include "terminal/PtyProcess.h"

#include <QDir>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>
#include <vector>

namespace corvane {

namespace {

constexpr int readChunk = 64 * 1024;
// One notifier activation reads at most this much, so a chatty program never starves the
// event loop (painting, input) of its turn.
constexpr int readBudget = 1024 * 1024;

std::string ptyErrno(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

PtyProcess::PtyProcess(QObject *parent)
    : QObject(parent)
{
}

PtyProcess::~PtyProcess()
{
    if (m_pid > 0) {
        ::kill(-pid_t(m_pid), SIGHUP);
        ::kill(-pid_t(m_pid), SIGKILL);
        // Just after the fork the child has no group of its own yet; the waitpid below would
        // then wait for a program nobody ended.
        ::kill(pid_t(m_pid), SIGKILL);
        int ignored = 0;
        while (::waitpid(pid_t(m_pid), &ignored, 0) < 0 && errno == EINTR) {}
    }
    closeMaster();
}

std::optional<QString> PtyProcess::start(const Launch &launch)
{
    if (m_pid > 0 || m_master >= 0)
        return QStringLiteral("pty_busy: a program already runs on this terminal");
    // Opened close-on-exec from the start: a program another thread starts meanwhile must not
    // inherit either end, or the terminal would never see its end of file.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        const QString reason = QString::fromStdString(ptyErrno("posix_openpt"));
        if (master >= 0)
            ::close(master);
        return QStringLiteral("pty_open_failed: ") + reason;
    }
    char slaveName[128] = {};
    if (::ptsname_r(master, slaveName, sizeof slaveName) != 0) {
        ::close(master);
        return QStringLiteral("pty_open_failed: ") + QString::fromStdString(ptyErrno("ptsname"));
    }
    const int slave = ::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        ::close(master);
        return QStringLiteral("pty_open_failed: ") + QString::fromStdString(ptyErrno("open"));
    }
    winsize size{};
    size.ws_col = ushort(qBound(1, launch.columns, 1000));
    size.ws_row = ushort(qBound(1, launch.rows, 1000));
    ::ioctl(slave, TIOCSWINSZ, &size);

    // Everything the child needs is made before the fork: after it only async-signal-safe calls.
    std::vector<std::string> argStore;
    argStore.push_back(launch.executable.toStdString());
    for (const QString &argument : launch.arguments)
        argStore.push_back(argument.toStdString());
    std::vector<std::string> envStore;
    for (const QString &entry : launch.environment)
        envStore.push_back(entry.toStdString());
    std::vector<char *> argv;
    for (auto &argument : argStore)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (auto &entry : envStore)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string cwd = launch.cwd ? QDir(*launch.cwd).absolutePath().toStdString() : std::string();
    const std::string executable = argStore.front();
    const std::string cannotStart = "Could not start " + executable + ": ";

    const pid_t pid = ::fork();
    if (pid < 0) {
        const QString reason = QString::fromStdString(ptyErrno("fork"));
        ::close(slave);
        ::close(master);
        return QStringLiteral("pty_fork_failed: ") + reason;
    }
    if (pid == 0) {
        // login_tty: a new session, the terminal as controlling terminal and as 0, 1 and 2.
        if (::login_tty(slave) != 0)
            ::_exit(126);
        ::close_range(3, ~0U, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
            ::signal(sig, SIG_DFL);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
            const char *reason = std::strerror(errno);
            (void)!::write(2, "Could not enter ", 16);
            (void)!::write(2, cwd.c_str(), cwd.size());
            (void)!::write(2, ": ", 2);
            (void)!::write(2, reason, std::strlen(reason));
            (void)!::write(2, "\r\n", 2);
            ::_exit(127);
        }
        ::execve(executable.c_str(), argv.data(), envp.data());
        const char *reason = std::strerror(errno);
        (void)!::write(2, cannotStart.c_str(), cannotStart.size());
        (void)!::write(2, reason, std::strlen(reason));
        (void)!::write(2, "\r\n", 2);
        ::_exit(127);
    }
    ::close(slave);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    m_master = master;
    m_pid = pid;
    m_readNotifier = new QSocketNotifier(master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &PtyProcess::readAvailable);
    m_writeNotifier = new QSocketNotifier(master, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &PtyProcess::flushWrites);
    // The end of file on the master waits for every holder of the terminal; a background job
    // may keep it open after the shell has gone, so the child is also looked at now and then.
    m_childWatch = new QTimer(this);
    m_childWatch->setInterval(100);
    connect(m_childWatch, &QTimer::timeout, this, &PtyProcess::checkChild);
    m_childWatch->start();
    return std::nullopt;
}

void PtyProcess::readAvailable()
{
    if (m_master < 0)
        return;
    QPointer<PtyProcess> self(this);
    char buffer[readChunk];
    int budget = readBudget;
    while (budget > 0) {
        const ssize_t got = ::read(m_master, buffer, sizeof buffer);
        if (got > 0) {
            Q_EMIT output(QByteArray(buffer, int(got)));
            if (!self || m_master < 0)
                return;
            budget -= int(got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // EIO or end of file: nobody holds the terminal any more.
        // The child may still be on its way out (or may have closed the terminal and live
        // on): the watch reaps it, soon.
        m_readNotifier->setEnabled(false);
        m_childWatch->setInterval(5);
        checkChild();
        return;
    }
}

void PtyProcess::checkChild()
{
    if (m_pid <= 0)
        return;
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = ::waitpid(pid_t(m_pid), &status, WNOHANG)) < 0 && errno == EINTR) {}
    if (reaped != pid_t(m_pid))
        return;
    // What the program wrote before it ended still belongs on screen.
    QPointer<PtyProcess> self(this);
    char buffer[readChunk];
    for (;;) {
        const ssize_t got = m_master >= 0 ? ::read(m_master, buffer, sizeof buffer) : -1;
        if (got <= 0)
            break;
        Q_EMIT output(QByteArray(buffer, int(got)));
        if (!self)
            return;
    }
    finish(status);
}

void PtyProcess::finish(int waitStatus)
{
    const qint64 pid = m_pid;
    m_pid = -1;
    if (m_childWatch)
        m_childWatch->stop();
    // Whatever the program left running in its group goes with it.
    if (pid > 0)
        ::kill(-pid_t(pid), SIGHUP);
    closeMaster();
    std::optional<int> status;
    if (waitStatus >= 0 && WIFEXITED(waitStatus))
        status = WEXITSTATUS(waitStatus);
    Q_EMIT finished(status);
}

void PtyProcess::closeMaster()
{
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
    m_pendingInput.clear();
}

void PtyProcess::write(const QByteArray &bytes)
{
    if (m_master < 0 || bytes.isEmpty())
        return;
    m_pendingInput += bytes;
    flushWrites();
}

void PtyProcess::flushWrites()
{
    while (m_master >= 0 && !m_pendingInput.isEmpty()) {
        const ssize_t put = ::write(m_master, m_pendingInput.constData(), size_t(m_pendingInput.size()));
        if (put > 0) {
            m_pendingInput.remove(0, int(put));
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        m_pendingInput.clear();
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(!m_pendingInput.isEmpty());
}

void PtyProcess::resize(int columns, int rows)
{
    if (m_master < 0)
        return;
    winsize size{};
    size.ws_col = ushort(qBound(1, columns, 1000));
    size.ws_row = ushort(qBound(1, rows, 1000));
    // The kernel tells the foreground group with SIGWINCH.
    ::ioctl(m_master, TIOCSWINSZ, &size);
}

void PtyProcess::terminate()
{
    if (m_pid <= 0)
        return;
    const qint64 pid = m_pid;
    ::kill(-pid_t(pid), SIGHUP);
    ::kill(-pid_t(pid), SIGCONT);
    ::kill(pid_t(pid), SIGHUP); // also before the child has made its group
    QPointer<PtyProcess> self(this);
    QTimer::singleShot(3000, this, [self, pid] {
        if (self && self->m_pid == pid) {
            ::kill(-pid_t(pid), SIGKILL);
            ::kill(pid_t(pid), SIGKILL);
        }
    });
}

} // namespace corvane
