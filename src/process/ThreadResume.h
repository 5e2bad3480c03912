#pragma once

#include <coroutine>

class QObject;

namespace corvane {

// The object through which work posted from other threads reaches the calling thread's
// event loop. Made on first use in each thread.
QObject *threadContext();

// Resumes `handle` on the event loop of the thread that owns `context`.
void resumeOn(QObject *context, std::coroutine_handle<> handle);

} // namespace corvane
