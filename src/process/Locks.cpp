/*
 * Holds small values shared between threads, each object locking its own mutex for the whole call.
 */
#include "process/Locks.h"

namespace corvane {

void LockedData::append(QByteArrayView chunk)
{
    std::lock_guard locker(m_lock);
    m_data.append(chunk);
}

QString LockedData::text() const
{
    std::lock_guard locker(m_lock);
    // Decodes from the first byte each time, so a character split across two chunks comes out
    // whole once both are in.
    return QString::fromUtf8(m_data);
}

void LockedFlag::set()
{
    std::lock_guard locker(m_lock);
    m_flag = true;
}

bool LockedFlag::isSet() const
{
    std::lock_guard locker(m_lock);
    return m_flag;
}

bool OnceFlag::claim()
{
    std::lock_guard locker(m_lock);
    // Tested and set under one lock; otherwise two callers could both win.
    if (m_claimed)
        return false;
    m_claimed = true;
    return true;
}

} // namespace corvane
