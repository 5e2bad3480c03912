#pragma once

#include "store/KeychainBackend.h"
#include "store/SecretVault.h"

#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane {

// The keyring item that holds the vault, its cached copy and the lock around both.
// A read settles the state for the rest of the run: a vault is cached (read, migrated from the
// older one-item-per-secret layout, or empty), or the keyring is unavailable (no keyring, or an
// item that does not decode). While it is unavailable every read gives absent and every write is
// skipped, so an item that cannot be read is never overwritten. A locked keyring is neither: its
// item is read at the first read after the unlock, and a write waits for the unlock and goes
// then, so that no write ever opens a prompt. Keyring calls block; make them off the GUI thread.
class SecretsVault
{
public:
    static inline const QString service = QStringLiteral("com.velmora.corvane");
    static inline const QString vaultAccount = QStringLiteral("vault");
    static inline const QString label = QStringLiteral("Plindor secrets");

    // What became of one write.
    enum class Written {
        stored,      // the vault holds the text
        refused,     // the keyring, open, refused it; the cache keeps the last saved state
        unavailable, // no keyring answered the read: nothing set here outlives the run
        abandoned,   // the application quit while it waited for the keyring to be unlocked
    };

    explicit SecretsVault(std::shared_ptr<KeychainBackend> backend);

    // The application's vault, on the platform's keyring.
    static SecretsVault &shared();

    // One secret by its flat account name (see vaultLocation); absent when not stored, when the
    // keyring is unavailable and while it is locked (`isLocked` tells that apart).
    std::optional<QString> readVaultSecret(const QString &account);
    // The same, but a locked keyring is waited for until it is unlocked (or the vault abandoned).
    std::optional<QString> readVaultSecretWhenOpen(const QString &account);
    // Stores one secret; an absent or empty text removes it. An unchanged value writes nothing.
    // While the keyring is locked it waits for the unlock, then writes; `held` is called (on this
    // thread) when it begins to wait.
    Written storeVaultSecret(const std::optional<QString> &text, const QString &account,
                             const std::function<void()> &held = {});
    // True when the vault holds the text afterwards.
    bool writeVaultSecret(const std::optional<QString> &text, const QString &account)
    {
        return storeVaultSecret(text, account) == Written::stored;
    }

    bool isUnavailable() const;
    // The vault has been read (or made): nothing more needs the keyring open to be read.
    bool isRead() const;
    // A read or write met the keyring locked (or not made yet), and it has not opened since.
    bool isLocked() const;
    // How many calls wait for the unlock now (writes, and reads that wait for it).
    int waitingCalls() const;
    // An unlock prompt is open.
    bool isUnlocking() const;
    // Asks the keyring, without a prompt, whether it is open; an open one lets held writes go.
    KeyringState keyringState();
    // Asks the user to unlock the keyring (or to make one). One prompt at a time: a caller that
    // comes while one is open waits for its answer.
    KeychainBackend::UnlockResult unlock();
    // Quitting: the unlock prompt is dismissed, the writes that wait give up (`abandoned`), and
    // every keyring call after it fails at once.
    void abandon();
    // Called on the thread that made the change, with no lock held, whenever `isLocked` or
    // `waitingCalls` changes; each store of the vault adds one (holding itself weakly), for the
    // vault's lifetime.
    void addListener(std::function<void()> listener);

private:
    enum class Outcome { stored, refused, locked, unavailable };
    // The steps below run with m_lock held.
    std::optional<SecretVault> loadVault();
    Outcome setVaultSecret(const std::optional<QString> &text, const QString &account);
    KeychainRead readKeychainItem(const QString &account);
    KeychainBackend::WriteStatus saveVault(const SecretVault &vault);
    // Absent while a legacy item is locked: a partial migration is no vault.
    std::optional<SecretVault> migrateLegacyKeychainItems();
    void removeMigratedItems();
    // Records the keyring as locked or open; true when that changed.
    bool setLocked(bool locked);
    void notify();

    std::shared_ptr<KeychainBackend> m_backend;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::optional<SecretVault> m_cachedVault;
    bool m_unavailable = false;
    bool m_locked = false;
    bool m_abandoned = false;
    bool m_unlocking = false;
    quint64 m_openings = 0; // counts the times the keyring was seen to open
    KeychainBackend::UnlockResult m_lastUnlock = KeychainBackend::UnlockResult::Failed;
    int m_waitingCalls = 0;
    QList<std::function<void()>> m_listeners;
    // Legacy items already copied into the cached vault, deleted once that vault is saved.
    QStringList m_migratedAccounts;
};

} // namespace corvane
