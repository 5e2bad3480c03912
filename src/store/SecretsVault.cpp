#include "store/SecretsVault.h"

#include "store/SecretServiceKeychain.h"

namespace corvane {

SecretsVault::SecretsVault(std::shared_ptr<KeychainBackend> backend) : m_backend(std::move(backend)) {}

SecretsVault &SecretsVault::shared()
{
    static SecretsVault *vault = new SecretsVault(std::make_shared<SecretServiceKeychain>());
    return *vault;
}

std::optional<QString> SecretsVault::readVaultSecret(const QString &account)
{
    std::lock_guard locker(m_lock);
    const auto vault = loadVault();
    if (!vault)
        return std::nullopt;
    return vaultSecret(account, *vault);
}

bool SecretsVault::writeVaultSecret(const std::optional<QString> &text, const QString &account)
{
    std::lock_guard locker(m_lock);
    return setVaultSecret(text, account);
}

bool SecretsVault::isUnavailable() const
{
    std::lock_guard locker(m_lock);
    return m_unavailable;
}

KeychainRead SecretsVault::readKeychainItem(const QString &account)
{
    return m_backend->read(service, account);
}

std::optional<SecretVault> SecretsVault::loadVault()
{
    if (m_cachedVault)
        return m_cachedVault;
    if (m_unavailable)
        return std::nullopt;
    const KeychainRead read = readKeychainItem(vaultAccount);
    switch (read.status) {
    case KeychainRead::Status::Failed:
        m_unavailable = true;
        return std::nullopt;
    case KeychainRead::Status::Found: {
        const auto json = JSONValue::parse(QByteArrayView(read.data));
        auto vault = json ? SecretVault::fromJson(*json) : Result<SecretVault, QString>(QString());
        if (!vault) {
            m_unavailable = true;
            return std::nullopt;
        }
        m_cachedVault = std::move(vault).value();
        return m_cachedVault;
    }
    case KeychainRead::Status::Missing:
        m_cachedVault = migrateLegacyKeychainItems();
        return m_cachedVault;
    }
    return std::nullopt;
}

bool SecretsVault::setVaultSecret(const std::optional<QString> &text, const QString &account)
{
    const auto vault = loadVault();
    if (!vault)
        return false;
    const auto current = vaultSecret(account, *vault);
    const bool clearing = !text || text->isEmpty();
    if (clearing ? !current : text == current)
        return true;
    SecretVault changed = *vault;
    setVaultEntry(text, account, changed);
    if (!saveVault(changed))
        return false;
    m_cachedVault = std::move(changed);
    removeMigratedItems();
    return true;
}

bool SecretsVault::saveVault(const SecretVault &vault)
{
    const QByteArray data = vault.toJson().jsonData();
    switch (m_backend->update(service, vaultAccount, data)) {
    case KeychainBackend::UpdateStatus::Updated:
        return true;
    case KeychainBackend::UpdateStatus::Missing:
        return m_backend->add(service, vaultAccount, label, data);
    case KeychainBackend::UpdateStatus::Failed:
        return false;
    }
    return false;
}

SecretVault SecretsVault::migrateLegacyKeychainItems()
{
    SecretVault vault;
    const auto listed = m_backend->accounts(service);
    if (!listed)
        return vault;
    QStringList migrated;
    for (const QString &account : *listed) {
        if (account == vaultAccount)
            continue;
        const KeychainRead read = readKeychainItem(account);
        if (read.status != KeychainRead::Status::Found)
            continue; // left in place
        setVaultEntry(QString::fromUtf8(read.data), account, vault);
        migrated.append(account);
    }
    if (migrated.isEmpty())
        return vault; // a new installation makes the item with its first real write
    m_migratedAccounts = migrated;
    if (saveVault(vault))
        removeMigratedItems();
    // When the save failed the legacy items stay until the first save that succeeds.
    return vault;
}

void SecretsVault::removeMigratedItems()
{
    for (const QString &account : std::exchange(m_migratedAccounts, {}))
        m_backend->remove(service, account);
}

} // namespace corvane
