#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <mutex>

namespace corvane {

// Bytes shared between a pipe reader thread and the thread that decodes them.
class LockedData
{
public:
    void append(QByteArrayView chunk);
    // The bytes so far as UTF-8; each malformed sequence becomes U+FFFD.
    QString text() const;

private:
    mutable std::mutex m_lock;
    QByteArray m_data;
};

// A Boolean that goes from false to true once and is never cleared.
class LockedFlag
{
public:
    void set();
    bool isSet() const;

private:
    mutable std::mutex m_lock;
    bool m_flag = false;
};

// A claim that succeeds exactly once: of any number of concurrent callers, one gets true.
// The winner runs its action after `claim` has returned, so no lock is held while it runs.
class OnceFlag
{
public:
    bool claim();

private:
    std::mutex m_lock;
    bool m_claimed = false;
};

} // namespace corvane
