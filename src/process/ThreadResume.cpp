#include "process/ThreadResume.h"

#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QThread>

#include <vector>

namespace corvane {

namespace {

// Contexts of ended threads, without a thread, for the next thread that needs one. Never
// deleted: a resume posted after a thread has ended must find a live object (the event is then
// simply never delivered) rather than a dangling pointer. Reusing them keeps their number at the
// most threads alive at once, where one per thread would grow with every reader thread started.
struct ContextPool
{
    QMutex lock;
    std::vector<QObject *> idle;
};

ContextPool &contextPool()
{
    static auto *pool = new ContextPool;
    return *pool;
}

struct ThreadContext
{
    QObject *object = nullptr;

    ThreadContext()
    {
        ContextPool &pool = contextPool();
        {
            QMutexLocker locker(&pool.lock);
            if (!pool.idle.empty()) {
                object = pool.idle.back();
                pool.idle.pop_back();
            }
        }
        if (object)
            object->moveToThread(QThread::currentThread()); // an object without a thread may be pulled
        else
            object = new QObject;
    }

    ~ThreadContext()
    {
        object->moveToThread(nullptr);
        ContextPool &pool = contextPool();
        QMutexLocker locker(&pool.lock);
        pool.idle.push_back(object);
    }
};

} // namespace

QObject *threadContext()
{
    thread_local ThreadContext context;
    return context.object;
}

void resumeOn(QObject *context, std::coroutine_handle<> handle)
{
    QMetaObject::invokeMethod(context, [handle] { handle.resume(); }, Qt::QueuedConnection);
}

} // namespace corvane
