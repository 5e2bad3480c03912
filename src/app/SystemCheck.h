#pragma once

#include "sandbox/docker/DockerInfo.h"
#include "process/LoginShellPath.h"
#include "process/ShellResult.h"

#include <QList>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

namespace corvane {

// Which outside programs are present: Claude Code, the Docker engine, git, the Codex agent and
// the GitHub command-line tool, one row each, for the dashboard.
class SystemCheck : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)

public:
    struct Item
    {
        QString id;     // "claude", "docker", "git", "codex", "gh", or "login_profile" (see loginProfileRow)
        QString title;
        QString detail; // the version when found, else the hint or the reason
        bool ok = false;
        bool optional = false;
        QString symbol;

        friend bool operator==(const Item &, const Item &) = default;
    };

    // How a probe runs: a shell with the command line, and the Docker engine summary. Tests
    // replace them; the defaults run the line on the child environment's PATH, with the login
    // shell's folders read again for each check (the answer the launches take from then on),
    // and fetchDockerInfo.
    struct Probes
    {
        std::function<QCoro::Task<ShellResult>(QString commandLine, qint64 timeoutMs)> shell;
        // The PATH the shell searches; the row of a program it did not find names the folders
        // of it that exist here. With the default shell it is the child environment's.
        QString searchPath;
        std::function<QCoro::Task<DockerInfo>()> docker;
        qint64 agentTimeoutMs = 15000; // claude, codex
        qint64 toolTimeoutMs = 10000;  // git, gh
        qint64 loginShellTimeoutMs = LoginShellPathTimeoutMs; // the login shell's read, default shell only
    };

    explicit SystemCheck(QObject *parent = nullptr);
    SystemCheck(Probes probes, QObject *parent = nullptr);

    const QList<Item> &items() const { return m_items; }
    bool checking() const { return m_checking; }

    // Runs the five probes at once and replaces `items` in one step when all have answered.
    // Never fails. A second call while one runs is not refused; the results of the last one
    // started win, and `checking` holds while any check runs.
    QCoro::Task<> run();

    // Linux wording: the install hint for git and the Docker engine.
    static QString gitHint();
    // The row shown first when the login shell's profiles ran out of time on the last read.
    static Item loginProfileRow();

Q_SIGNALS:
    void itemsChanged();
    void checkingChanged();

private:
    void setChecking(bool checking);

    Probes m_probes;
    bool m_searchesChildPath = false;
    QList<Item> m_items;
    bool m_checking = false;
    quint64 m_generation = 0;
    int m_runningChecks = 0;
};

} // namespace corvane
