#include "store/MemoryKeychain.h"

namespace corvane {

qsizetype MemoryKeychain::indexOf(const QString &service, const QString &account) const
{
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items[i].service == service && m_items[i].account == account)
            return i;
    }
    return -1;
}

KeychainRead MemoryKeychain::read(const QString &service, const QString &account)
{
    std::lock_guard locker(m_lock);
    if (m_readsFail || m_failingReads.contains(account))
        return KeychainRead::failed();
    const qsizetype i = indexOf(service, account);
    return i < 0 ? KeychainRead::missing() : KeychainRead::found(m_items[i].data);
}

bool MemoryKeychain::admitWrite()
{
    std::function<bool()> gate;
    {
        std::lock_guard locker(m_lock);
        ++m_writes;
        gate = m_gate;
    }
    // Outside the lock: the gate may wait for a prompt while the test reads the items.
    return !gate || gate();
}

KeychainBackend::UpdateStatus MemoryKeychain::update(const QString &service, const QString &account,
                                                     const QByteArray &data)
{
    if (!admitWrite())
        return UpdateStatus::Failed;
    std::lock_guard locker(m_lock);
    if (m_writesFail)
        return UpdateStatus::Failed;
    const qsizetype i = indexOf(service, account);
    if (i < 0)
        return UpdateStatus::Missing;
    m_items[i].data = data;
    return UpdateStatus::Updated;
}

bool MemoryKeychain::add(const QString &service, const QString &account, const QString &label,
                         const QByteArray &data)
{
    if (!admitWrite())
        return false;
    std::lock_guard locker(m_lock);
    if (m_writesFail || indexOf(service, account) >= 0)
        return false;
    m_items.append({service, account, label, data});
    return true;
}

std::optional<QStringList> MemoryKeychain::accounts(const QString &service)
{
    std::lock_guard locker(m_lock);
    if (m_listingFails)
        return std::nullopt;
    QStringList names;
    for (const Item &item : m_items) {
        if (item.service == service)
            names.append(item.account);
    }
    if (names.isEmpty())
        return std::nullopt;
    return names;
}

void MemoryKeychain::remove(const QString &service, const QString &account)
{
    std::lock_guard locker(m_lock);
    ++m_removes;
    if (const qsizetype i = indexOf(service, account); i >= 0)
        m_items.removeAt(i);
}

void MemoryKeychain::put(const QString &service, const QString &account, const QByteArray &data)
{
    std::lock_guard locker(m_lock);
    if (const qsizetype i = indexOf(service, account); i >= 0)
        m_items[i].data = data;
    else
        m_items.append({service, account, QString(), data});
}

std::optional<MemoryKeychain::Item> MemoryKeychain::item(const QString &service, const QString &account) const
{
    std::lock_guard locker(m_lock);
    const qsizetype i = indexOf(service, account);
    if (i < 0)
        return std::nullopt;
    return m_items[i];
}

QList<MemoryKeychain::Item> MemoryKeychain::items() const
{
    std::lock_guard locker(m_lock);
    return m_items;
}

void MemoryKeychain::setReadsFail(bool fail)
{
    std::lock_guard locker(m_lock);
    m_readsFail = fail;
}

void MemoryKeychain::setReadFails(const QString &account, bool fail)
{
    std::lock_guard locker(m_lock);
    if (fail)
        m_failingReads.insert(account);
    else
        m_failingReads.remove(account);
}

void MemoryKeychain::setWriteGate(std::function<bool()> gate)
{
    std::lock_guard locker(m_lock);
    m_gate = std::move(gate);
}

void MemoryKeychain::setWritesFail(bool fail)
{
    std::lock_guard locker(m_lock);
    m_writesFail = fail;
}

void MemoryKeychain::setListingFails(bool fail)
{
    std::lock_guard locker(m_lock);
    m_listingFails = fail;
}

int MemoryKeychain::writeCount() const
{
    std::lock_guard locker(m_lock);
    return m_writes;
}

int MemoryKeychain::removeCount() const
{
    std::lock_guard locker(m_lock);
    return m_removes;
}

} // namespace corvane
