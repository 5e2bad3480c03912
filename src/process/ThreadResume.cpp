#include "process/ThreadResume.h"

#include <QMetaObject>
#include <QObject>

namespace corvane {

QObject *threadContext()
{
    // Deliberately never deleted: a resume posted after the thread has ended must find a live
    // object (the event is then simply never delivered) rather than a dangling pointer.
    thread_local QObject *context = new QObject;
    return context;
}

void resumeOn(QObject *context, std::coroutine_handle<> handle)
{
    QMetaObject::invokeMethod(context, [handle] { handle.resume(); }, Qt::QueuedConnection);
}

} // namespace corvane
