#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// The result of reading one keyring item.
struct KeychainRead
{
    enum class Status { Found, Missing, Failed };

    Status status = Status::Failed;
    QByteArray data; // for Found

    static KeychainRead found(QByteArray data) { return {Status::Found, std::move(data)}; }
    static KeychainRead missing() { return {Status::Missing, {}}; }
    static KeychainRead failed() { return {Status::Failed, {}}; }
};

// The platform's secret store, reduced to what the secrets vault needs: generic items named by
// a service and an account, each holding bytes. Calls block; they are made off the GUI thread.
class KeychainBackend
{
public:
    enum class UpdateStatus { Updated, Missing, Failed };

    virtual ~KeychainBackend() = default;

    // Found with the data; Missing when no such item exists; Failed for anything else
    // (a locked keyring, access refused, no secret service).
    virtual KeychainRead read(const QString &service, const QString &account) = 0;
    // Replaces the data of the existing item; Missing when there is none.
    virtual UpdateStatus update(const QString &service, const QString &account, const QByteArray &data) = 0;
    // Creates the item with its label, available once the user's keyring is unlocked.
    virtual bool add(const QString &service, const QString &account, const QString &label,
                     const QByteArray &data) = 0;
    // The account names of the service's items, in the store's order, items without one
    // skipped. Absent when the listing fails or the service has no items at all.
    virtual std::optional<QStringList> accounts(const QString &service) = 0;
    // Deletes the item; the outcome is not reported.
    virtual void remove(const QString &service, const QString &account) = 0;
};

} // namespace corvane
