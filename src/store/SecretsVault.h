#pragma once

#include "store/KeychainBackend.h"
#include "store/SecretVault.h"

#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

namespace corvane {

// The keyring item that holds the vault, its cached copy and the lock around both.
// The first read settles the state for the rest of the run: a vault is cached (read, migrated
// from the older one-item-per-secret layout, or empty), or the keyring is unavailable. While it
// is unavailable every read gives absent and every write is skipped, so an item that cannot be
// read is never overwritten. Keyring calls block; make them off the GUI thread.
class SecretsVault
{
public:
    static inline const QString service = QStringLiteral("com.velmora.corvane");
    static inline const QString vaultAccount = QStringLiteral("vault");
    static inline const QString label = QStringLiteral("Plindor secrets");

    explicit SecretsVault(std::shared_ptr<KeychainBackend> backend);

    // The application's vault, on the platform's keyring.
    static SecretsVault &shared();

    // One secret by its flat account name (see vaultLocation); absent when not stored or when
    // the keyring is unavailable.
    std::optional<QString> readVaultSecret(const QString &account);
    // Stores one secret; an absent or empty text removes it. An unchanged value writes nothing;
    // a failed write is dropped and the cache keeps the last saved state. True when the vault
    // holds the text afterwards (false while the keyring is unavailable or refused the write).
    bool writeVaultSecret(const std::optional<QString> &text, const QString &account);

    bool isUnavailable() const;

private:
    // The steps below run with m_lock held.
    std::optional<SecretVault> loadVault();
    bool setVaultSecret(const std::optional<QString> &text, const QString &account);
    KeychainRead readKeychainItem(const QString &account);
    bool saveVault(const SecretVault &vault);
    SecretVault migrateLegacyKeychainItems();
    void removeMigratedItems();

    std::shared_ptr<KeychainBackend> m_backend;
    mutable std::mutex m_lock;
    std::optional<SecretVault> m_cachedVault;
    bool m_unavailable = false;
    // Legacy items already copied into the cached vault, deleted once that vault is saved.
    QStringList m_migratedAccounts;
};

} // namespace corvane
