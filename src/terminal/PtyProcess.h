#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QSocketNotifier;
class QTimer;

namespace corvane {

// A program on a pseudo-terminal of its own: the child leads a new session (and so its own
// process group) with the terminal as its controlling terminal; no other descriptor of the app
// reaches it. Output arrives as raw bytes; the end is reported once, after the last output.
class PtyProcess : public QObject
{
    Q_OBJECT
public:
    struct Launch
    {
        QString executable;          // a path; it is not looked up
        QStringList arguments;
        QStringList environment;     // "NAME=value" each: the child's whole environment
        std::optional<QString> cwd;  // none: the app's own working directory
        int columns = 80;
        int rows = 24;
    };

    explicit PtyProcess(QObject *parent = nullptr);
    ~PtyProcess() override;

    // The error text when no terminal or child could be made; a program that cannot be executed
    // is reported by the child on its terminal instead, with exit status 127.
    std::optional<QString> start(const Launch &launch);
    bool running() const { return m_pid > 0; }
    qint64 pid() const { return m_pid; }
    void write(const QByteArray &bytes);
    void resize(int columns, int rows);
    // Hangs up on the child's process group; whatever still runs 3 s later is killed.
    void terminate();

Q_SIGNALS:
    void output(const QByteArray &bytes);
    // The exit status; none when a signal ended the program.
    void finished(std::optional<int> status);

private:
    void readAvailable();
    void flushWrites();
    void checkChild();
    void finish(int waitStatus);
    void closeMaster();

    int m_master = -1;
    qint64 m_pid = -1;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QTimer *m_childWatch = nullptr;
    QByteArray m_pendingInput;
};

} // namespace corvane
