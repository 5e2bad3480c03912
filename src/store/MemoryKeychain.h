#pragma once

#include "store/KeychainBackend.h"

#include <QList>
#include <QSet>

#include <functional>
#include <mutex>

namespace corvane {

// A keyring in memory, for tests: items in creation order, with switches that make reads,
// writes or the listing fail, a lock as the desktop's keyring has, and counters of the calls
// that change something.
class MemoryKeychain final : public KeychainBackend
{
public:
    struct Item
    {
        QString service;
        QString account;
        QString label;
        QByteArray data;
    };

    KeychainRead read(const QString &service, const QString &account) override;
    WriteStatus update(const QString &service, const QString &account, const QByteArray &data) override;
    WriteStatus add(const QString &service, const QString &account, const QString &label, const QByteArray &data) override;
    std::optional<QStringList> accounts(const QString &service) override;
    void remove(const QString &service, const QString &account) override;
    KeyringState state(const QString &service, const QString &account) override;
    UnlockResult unlock(const QString &service, const QString &account) override;
    void abandon() override;

    // Test controls and inspection; thread-safe like the calls above.
    void put(const QString &service, const QString &account, const QByteArray &data);
    std::optional<Item> item(const QString &service, const QString &account) const;
    QList<Item> items() const;
    void setReadsFail(bool fail);
    void setReadFails(const QString &account, bool fail);
    void setWritesFail(bool fail);
    void setListingFails(bool fail);
    // Locked, the items are there but nothing reads or writes them until `unlock` answers.
    void setLocked(bool locked);
    // No collection made yet: nothing can be added until `unlock` makes one.
    void setCollectionMissing(bool missing);
    // Answers `unlock` on the unlocking thread, outside the lock, as the desktop's prompt does
    // (it may wait for a window); without one an unlock succeeds at once. Unlocked, the
    // keyring opens (and a missing collection is made).
    void setUnlockHandler(std::function<UnlockResult()> handler);
    // Called by `abandon`, on its thread: a prompt stand-in closes.
    void setAbandonHandler(std::function<void()> handler);
    // The same keyring met by the next run of the application: calls answer again after `abandon`.
    void startAgain();
    bool locked() const;
    int writeCount() const;  // update and add calls
    int removeCount() const;
    int unlockCount() const;

private:
    qsizetype indexOf(const QString &service, const QString &account) const;

    mutable std::mutex m_lock;
    std::function<UnlockResult()> m_unlockHandler;
    std::function<void()> m_abandonHandler;
    bool m_locked = false;
    bool m_collectionMissing = false;
    bool m_abandoned = false;
    int m_unlocks = 0;
    QList<Item> m_items;
    bool m_readsFail = false;
    QSet<QString> m_failingReads;
    bool m_writesFail = false;
    bool m_listingFails = false;
    int m_writes = 0;
    int m_removes = 0;
};

} // namespace corvane
