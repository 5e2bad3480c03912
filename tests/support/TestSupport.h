#pragma once
#include "support/TestDeadlines.h" // first, so that every check waits long enough

#include <QCoreApplication>
#include <QTest>
#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

#include <sys/resource.h>

namespace corvane::test {

// Runs a coroutine to completion on the current event loop (test helper).
template<typename T>
T runTask(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
}

inline void runTask(QCoro::Task<> &&task)
{
    QCoro::waitFor(std::move(task));
}

// How long a test waits by default for something that happens on its own schedule. Generous:
// `make test` runs on busy desktops and shared runners, where a child process or a queued pass
// can take many times longer than on a quiet machine; a passing wait ends as soon as it holds.
inline constexpr int generousWaitMs = 30000;

// Spins the event loop until `predicate` holds or `timeoutMs` passes; returns whether it held.
// It wakes on every event (no fixed sleep between checks) and, for conditions no event announces
// (a file another process writes), at least every 10 ms. Deferred deletions run as well.
bool waitUntil(const std::function<bool()> &predicate, int timeoutMs = generousWaitMs);

// What the file at `path` holds; empty when it cannot be opened.
QByteArray fileBytes(const QString &path);

// While it lives, every free file descriptor of the process is taken (under a lowered limit), so
// that the next open fails with EMFILE as in a process that has used its descriptors up.
class DescriptorsUsedUp
{
public:
    DescriptorsUsedUp();
    ~DescriptorsUsedUp();
    DescriptorsUsedUp(const DescriptorsUsedUp &) = delete;
    DescriptorsUsedUp &operator=(const DescriptorsUsedUp &) = delete;

    // Whether an open now fails with EMFILE.
    bool taken() const { return m_taken; }

private:
    rlimit m_limit{};
    std::vector<int> m_held;
    bool m_taken = false;
};

// While it lives, a read of `path` fails for a passing reason, as after an I/O error, whoever
// runs the test (root ignores file modes): a symbolic link stands there whose target has a name
// longer than a folder takes, so that opening it fails with ENAMETOOLONG. `replaceWith` puts a
// regular file in its place, which reads again.
class FailingRead
{
public:
    explicit FailingRead(QString path);
    ~FailingRead();
    FailingRead(const FailingRead &) = delete;
    FailingRead &operator=(const FailingRead &) = delete;

    bool made() const { return m_made; }
    bool replaceWith(const QByteArray &bytes);

private:
    QString m_path;
    bool m_made = false;
};

} // namespace corvane::test
