/*
 * Simulates a keyring with a plain list of items and a set of switches, all guarded by one mutex.
 * Reads and writes check the abandoned flag and the failure switches first, then combine the item
 * lookup with the lock state to choose an answer. Unlock and abandon copy their handler under the
 * mutex and run it outside, so a handler may call back into this object. After abandon, read,
 * update and add fail until startAgain clears the flag.
 */
#include "store/MemoryKeychain.h"

namespace corvane {

// Takes no lock itself: callers already hold m_lock, and std::mutex must not be locked twice by
// one thread. The index holds only until the list changes, so it is used under that same lock.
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
    if (m_abandoned || m_readsFail || m_failingReads.contains(account))
        return KeychainRead::failed();
    // The lookup comes before the lock test, so an item that does not exist reads as Missing even
    // while the keyring is locked.
    const qsizetype i = indexOf(service, account);
    if (i < 0)
        return KeychainRead::missing();
    return m_locked ? KeychainRead::locked() : KeychainRead::found(m_items[i].data);
}

KeychainBackend::WriteStatus MemoryKeychain::update(const QString &service, const QString &account,
                                                    const QByteArray &data)
{
    std::lock_guard locker(m_lock);
    // Counted before any check, so failed, missing and locked attempts show up in writeCount too.
    ++m_writes;
    if (m_abandoned || m_writesFail)
        return WriteStatus::Failed;
    const qsizetype i = indexOf(service, account);
    if (i < 0)
        return WriteStatus::Missing;
    if (m_locked)
        return WriteStatus::Locked;
    m_items[i].data = data;
    return WriteStatus::Written;
}

KeychainBackend::WriteStatus MemoryKeychain::add(const QString &service, const QString &account,
                                                 const QString &label, const QByteArray &data)
{
    std::lock_guard locker(m_lock);
    ++m_writes;
    // An existing item makes add fail rather than be overwritten; replacing data is the job of
    // update. This is tested before the lock, so a duplicate gives Failed even in a locked
    // keyring.
    if (m_abandoned || m_writesFail || indexOf(service, account) >= 0)
        return WriteStatus::Failed;
    if (m_locked || m_collectionMissing)
        return WriteStatus::Locked;
    m_items.append({service, account, label, data});
    return WriteStatus::Written;
}

KeyringState MemoryKeychain::state(const QString &, const QString &)
{
    std::lock_guard locker(m_lock);
    if (m_abandoned)
        return KeyringState::Unavailable;
    // Missing wins over Locked when both switches are set.
    if (m_collectionMissing)
        return KeyringState::Missing;
    return m_locked ? KeyringState::Locked : KeyringState::Unlocked;
}

KeychainBackend::UnlockResult MemoryKeychain::unlock(const QString &, const QString &)
{
    std::function<UnlockResult()> handler;
    {
        std::lock_guard locker(m_lock);
        // An abandoned or already open keyring is answered here, without running the handler or
        // raising unlockCount.
        if (m_abandoned)
            return UnlockResult::Failed;
        if (!m_locked && !m_collectionMissing)
            return UnlockResult::Unlocked;
        ++m_unlocks;
        handler = m_unlockHandler;
    }
    // Outside the lock: the handler may wait for a prompt while the test reads the items.
    const UnlockResult result = handler ? handler() : UnlockResult::Unlocked;
    // The state is looked at afresh, since abandon may have run while the handler waited. In that
    // case even an Unlocked answer becomes Dismissed and the keyring stays as it was.
    std::lock_guard locker(m_lock);
    if (m_abandoned)
        return UnlockResult::Dismissed;
    if (result == UnlockResult::Unlocked)
        m_locked = m_collectionMissing = false;
    return result;
}

void MemoryKeychain::abandon()
{
    std::function<void()> handler;
    {
        std::lock_guard locker(m_lock);
        // Set before the handler runs, so that an unlock released by the handler already finds the
        // flag and returns Dismissed.
        m_abandoned = true;
        handler = m_abandonHandler;
    }
    if (handler)
        handler();
}

std::optional<QStringList> MemoryKeychain::accounts(const QString &service)
{
    // Names are listed even while the keyring is locked; only the data is withheld then.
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
    // Counts calls, not deletions: removing an absent item or one in a locked keyring still adds
    // one.
    ++m_removes;
    if (m_abandoned || m_locked)
        return;
    if (const qsizetype i = indexOf(service, account); i >= 0)
        m_items.removeAt(i);
}

// Bypasses the lock, the failure switches and the write counter, so a test can set up items in any
// state. An existing item keeps its label; a new one gets an empty label.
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

// Matches by account name alone, so the failure applies to that account under every service.
void MemoryKeychain::setReadFails(const QString &account, bool fail)
{
    std::lock_guard locker(m_lock);
    if (fail)
        m_failingReads.insert(account);
    else
        m_failingReads.remove(account);
}

void MemoryKeychain::setLocked(bool locked)
{
    std::lock_guard locker(m_lock);
    m_locked = locked;
}

void MemoryKeychain::setCollectionMissing(bool missing)
{
    std::lock_guard locker(m_lock);
    m_collectionMissing = missing;
}

void MemoryKeychain::setUnlockHandler(std::function<UnlockResult()> handler)
{
    std::lock_guard locker(m_lock);
    m_unlockHandler = std::move(handler);
}

void MemoryKeychain::setAbandonHandler(std::function<void()> handler)
{
    std::lock_guard locker(m_lock);
    m_abandonHandler = std::move(handler);
}

// Clears only the abandoned flag: items, lock state, switches, handlers and counters carry over.
void MemoryKeychain::startAgain()
{
    std::lock_guard locker(m_lock);
    m_abandoned = false;
}

bool MemoryKeychain::locked() const
{
    std::lock_guard locker(m_lock);
    return m_locked;
}

int MemoryKeychain::unlockCount() const
{
    std::lock_guard locker(m_lock);
    return m_unlocks;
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
