#pragma once

#include <QCoreApplication>
#include <QTest>
#include <qcoro/qcorotask.h>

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

} // namespace corvane::test
