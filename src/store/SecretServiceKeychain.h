#pragma once

#include "store/KeychainBackend.h"

#include <memory>

namespace corvane {

// The keyring of the desktop session over the Secret Service API (the synchronous calls of
// libsecret). Items carry the attributes "service" and "account"; a search by service alone
// finds items of any schema, so older items are found for migration. Nothing but `unlock`
// unlocks: reads and writes of a locked collection answer Locked.
class SecretServiceKeychain final : public KeychainBackend
{
public:
    SecretServiceKeychain();
    ~SecretServiceKeychain() override;

    KeychainRead read(const QString &service, const QString &account) override;
    WriteStatus update(const QString &service, const QString &account, const QByteArray &data) override;
    WriteStatus add(const QString &service, const QString &account, const QString &label, const QByteArray &data) override;
    std::optional<QStringList> accounts(const QString &service) override;
    void remove(const QString &service, const QString &account) override;
    KeyringState state(const QString &service, const QString &account) override;
    UnlockResult unlock(const QString &service, const QString &account) override;
    void abandon() override;

    struct Calls;

private:
    std::unique_ptr<Calls> m_calls;
};

} // namespace corvane
