#pragma once

#include <QString>
#include <QStringList>

namespace corvane {

// An argument list built without a braced list: GCC 12 cannot keep the array behind a braced
// initializer list in a coroutine frame ("array used as initializer"). The same compiler also
// miscompiles co_await inside ?:, && and ||, so the coroutines here await in plain statements.
template<typename... Parts>
QStringList argumentList(const Parts &...parts)
{
    QStringList list;
    list.reserve(sizeof...(Parts));
    (list.append(QString(parts)), ...);
    return list;
}

} // namespace corvane
