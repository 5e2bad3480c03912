#pragma once

#include <QObject>

#include <memory>

namespace corvane {

// Qt does not allow deleting an object inside one of its own signals, and a coroutine that
// awaited a reply's `finished` runs inside that signal: such owners hand the object to the event
// loop instead.
struct DeleteLater
{
    void operator()(QObject *object) const
    {
        if (object)
            object->deleteLater();
    }
};

template <class T>
using DeleteLaterPtr = std::unique_ptr<T, DeleteLater>;

} // namespace corvane
