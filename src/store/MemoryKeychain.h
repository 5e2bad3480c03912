#pragma once

#include "store/KeychainBackend.h"

#include <QList>
#include <QSet>

#include <functional>
#include <mutex>

namespace corvane {

// A keyring in memory, for tests: items in creation order, with switches that make reads,
// writes or the listing fail, and counters of the calls that change something.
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
    UpdateStatus update(const QString &service, const QString &account, const QByteArray &data) override;
    bool add(const QString &service, const QString &account, const QString &label, const QByteArray &data) override;
    std::optional<QStringList> accounts(const QString &service) override;
    void remove(const QString &service, const QString &account) override;

    // Test controls and inspection; thread-safe like the calls above.
    void put(const QString &service, const QString &account, const QByteArray &data);
    std::optional<Item> item(const QString &service, const QString &account) const;
    QList<Item> items() const;
    void setReadsFail(bool fail);
    void setReadFails(const QString &account, bool fail);
    void setWritesFail(bool fail);
    void setListingFails(bool fail);
    // Asked before each update or add, on the writing thread and outside the lock, as a locked
    // keyring asks its unlock prompt: a write it refuses fails (the prompt dismissed).
    void setWriteGate(std::function<bool()> gate);
    int writeCount() const;  // update and add calls
    int removeCount() const;

private:
    qsizetype indexOf(const QString &service, const QString &account) const;

    // Counts the write and asks the gate; false when the write is to fail.
    bool admitWrite();

    mutable std::mutex m_lock;
    std::function<bool()> m_gate;
    QList<Item> m_items;
    bool m_readsFail = false;
    QSet<QString> m_failingReads;
    bool m_writesFail = false;
    bool m_listingFails = false;
    int m_writes = 0;
    int m_removes = 0;
};

} // namespace corvane
