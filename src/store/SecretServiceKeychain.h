#pragma once

#include "store/KeychainBackend.h"

namespace corvane {

// The keyring of the desktop session over the Secret Service API (the synchronous calls of
// libsecret). Items carry the attributes "service" and "account"; a search by service alone
// finds items of any schema, so older items are found for migration.
class SecretServiceKeychain final : public KeychainBackend
{
public:
    KeychainRead read(const QString &service, const QString &account) override;
    UpdateStatus update(const QString &service, const QString &account, const QByteArray &data) override;
    bool add(const QString &service, const QString &account, const QString &label, const QByteArray &data) override;
    std::optional<QStringList> accounts(const QString &service) override;
    void remove(const QString &service, const QString &account) override;
};

} // namespace corvane
