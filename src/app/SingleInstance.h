#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QLocalServer;
class QLocalSocket;

namespace corvane {

// One running application per user and data directory. The first instance locks the data
// directory and listens on a local socket in the runtime directory; a later one hands its
// arguments (the links it was asked to open) to it and exits. Only processes of the same user
// are heard. The lock, not the socket, keeps a second owner out: a start with another runtime
// directory, or with one whose socket path is too long, finds no socket but the lock all the same.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // `socketPath` empty: the default path for the current data directory.
    explicit SingleInstance(QString socketPath = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Connects to a running instance and hands it `messages`. True when one took them: this
    // process should then exit. Waits at most `timeoutMs`.
    bool forwardToRunningInstance(const QStringList &messages, int timeoutMs = 2000);
    // After a hand-over: whether the running instance shows a window on a screen, as it said;
    // absent when it did not say in time.
    std::optional<bool> runningInstanceShowsWindow() const { return m_runningShowsWindow; }

    // Whether this instance shows its window on a screen (the offscreen platform shows none),
    // as it tells every later start.
    void setShowsWindow(bool shows) { m_showsWindow = shows; }
    // Starts listening (removing a socket file that no instance serves any more). False when
    // the socket cannot be created; the application then runs without forwarding.
    bool listen();

    QString socketPath() const { return m_socketPath; }

    enum class Lock { taken, heldByAnother, failed };
    // Takes the data directory for this process alone: an exclusive lock on lockFileName in it,
    // held until the process ends (children do not inherit it), with this process's id written
    // into the file. Comes before any store is read. `heldByAnother` says that another process
    // owns the directory; `failed` that the lock could not be tried (see lockError).
    Lock lockDataDirectory(const QString &dataDirectory);
    QString lockError() const { return m_lockError; }
    // Where a lock file that was no regular file (a link, a folder, a FIFO) went before a fresh
    // one was taken; empty when none had to.
    QString lockFileSetAside() const { return m_setAside; }
    // The process id the holder wrote into the lock file; 0 when it cannot be read.
    static qint64 lockHolder(const QString &dataDirectory);
    // What a start says when another process holds the data folder and cannot be handed the start:
    // what the user can do about it. `holder` 0: not known.
    static QString refusedStartText(const QString &dataDirectory, qint64 holder);
    // What a start says when it cannot lock the data folder at all (`reason`: lockError()).
    static QString unguardedStartText(const QString &dataDirectory, const QString &reason);
    static constexpr const char *lockFileName = "plindor.lock";

    // $XDG_RUNTIME_DIR (else the temporary folder) / "plindor-<id of the data directory>.sock".
    static QString defaultSocketPath();

    // Longest message heard; longer ones are dropped.
    static constexpr int maxMessageBytes = 8192;

Q_SIGNALS:
    // One message (a link) from another instance.
    void messageReceived(const QString &message);

private:
    void accept();
    void readFrom(QLocalSocket *socket);

    QString m_socketPath;
    QLocalServer *m_server = nullptr;
    bool m_showsWindow = true;
    std::optional<bool> m_runningShowsWindow;
    int m_lockFile = -1;
    QString m_lockError;
    QString m_setAside;
};

} // namespace corvane
