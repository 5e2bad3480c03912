#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// The result of reading one keyring item.
struct KeychainRead
{
    // Locked: the item is there but its collection is locked, so nothing was read.
    enum class Status { Found, Missing, Locked, Failed };

    Status status = Status::Failed;
    QByteArray data; // for Found

    static KeychainRead found(QByteArray data) { return {Status::Found, std::move(data)}; }
    static KeychainRead missing() { return {Status::Missing, {}}; }
    static KeychainRead locked() { return {Status::Locked, {}}; }
    static KeychainRead failed() { return {Status::Failed, {}}; }
};

// Where the items are kept: open, locked, not made yet (a desktop whose keyring has never been
// set up), or no keyring at all.
enum class KeyringState { Unlocked, Locked, Missing, Unavailable };

// The platform's secret store, reduced to what the secrets vault needs: generic items named by
// a service and an account, each holding bytes. Calls block; they are made off the GUI thread.
// Only `unlock` ever asks the user anything: every other call answers Locked where the keyring
// would have to open a prompt, so that no prompt opens at a moment the user did not choose.
class KeychainBackend
{
public:
    enum class WriteStatus { Written, Missing, Locked, Failed };
    enum class UnlockResult { Unlocked, Dismissed, Failed };

    virtual ~KeychainBackend() = default;

    // Found with the data; Missing when no such item exists; Locked when it is in a locked
    // collection; Failed for anything else (access refused, no secret service).
    virtual KeychainRead read(const QString &service, const QString &account) = 0;
    // Replaces the data of the existing item; Missing when there is none.
    virtual WriteStatus update(const QString &service, const QString &account, const QByteArray &data) = 0;
    // Creates the item with its label in the collection items are written to; Locked while
    // that collection is locked or not made yet.
    virtual WriteStatus add(const QString &service, const QString &account, const QString &label,
                            const QByteArray &data) = 0;
    // The account names of the service's items, in the store's order, items without one
    // skipped. Absent when the listing fails or the service has no items at all.
    virtual std::optional<QStringList> accounts(const QString &service) = 0;
    // Deletes the item; the outcome is not reported (an item in a locked collection stays).
    virtual void remove(const QString &service, const QString &account) = 0;

    // The state of the collection that holds the item, or that a new item would go to.
    virtual KeyringState state(const QString &service, const QString &account) = 0;
    // Asks the user to unlock that collection (or to make one where there is none), and waits
    // for the answer. The one call that opens a prompt.
    virtual UnlockResult unlock(const QString &service, const QString &account) = 0;
    // Dismisses the prompt of an unlock still waiting and ends every call under way; the calls
    // made after it fail at once. For quitting: no prompt outlives the application.
    virtual void abandon() = 0;
};

} // namespace corvane
