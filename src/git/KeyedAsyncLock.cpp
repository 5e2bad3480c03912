#include "git/KeyedAsyncLock.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QSet>

namespace corvane {

namespace {

struct Waiter
{
    std::coroutine_handle<> handle;
    QObject *context = nullptr; // on the waiter's thread, so its resumption runs there
};

struct LockTable
{
    QMutex mutex;
    QSet<QString> held;
    QHash<QString, QList<Waiter>> queues;
};

LockTable &table()
{
    static LockTable instance;
    return instance;
}

// One object per thread that waits, kept for the thread's lifetime: resumed coroutines may not
// delete the object their resumption is delivered to.
QObject *threadContext()
{
    thread_local QObject *context = new QObject;
    return context;
}

} // namespace

KeyedAsyncLock::Guard::~Guard()
{
    if (!m_held)
        return;
    LockTable &t = table();
    QMutexLocker locker(&t.mutex);
    auto it = t.queues.find(m_key);
    if (it == t.queues.end()) {
        t.held.remove(m_key);
        return;
    }
    // The key passes straight to the next waiter, so no newcomer can slip in between.
    const Waiter next = it->takeFirst();
    if (it->isEmpty())
        t.queues.erase(it);
    const std::coroutine_handle<> handle = next.handle;
    QMetaObject::invokeMethod(next.context, [handle] { handle.resume(); }, Qt::QueuedConnection);
}

bool KeyedAsyncLock::Awaiter::await_suspend(std::coroutine_handle<> handle)
{
    LockTable &t = table();
    QMutexLocker locker(&t.mutex);
    if (!t.held.contains(m_key)) {
        t.held.insert(m_key);
        return false; // free: go on at once
    }
    t.queues[m_key].append(Waiter{handle, threadContext()});
    return true;
}

} // namespace corvane
