/*
 * Keeps the secrets of many accounts together in one keyring item and serves reads and writes from
 * a parsed copy of it, loaded on first need. Calls share that copy and the lock state under
 * `m_lock`; a write changes a copy of the vault, saves it whole, and only then replaces the cached
 * one. A call that must wait for a locked keyring sleeps on `m_changed` until `m_openings` moves
 * or the vault is abandoned. Unlocking and probing talk to the backend without the lock, and
 * listeners are told after it is let go, since `notify` takes it itself.
 */
#include "store/SecretsVault.h"

#include "store/SecretServiceKeychain.h"

namespace corvane {

SecretsVault::SecretsVault(std::shared_ptr<KeychainBackend> backend) : m_backend(std::move(backend)) {}

SecretsVault &SecretsVault::shared()
{
    // Allocated and never deleted, so it stays valid for threads still running while static
    // objects are destroyed.
    static SecretsVault *vault = new SecretsVault(std::make_shared<SecretServiceKeychain>());
    return *vault;
}

// Never waits for an unlock: a locked keyring, an unavailable one and an account without an entry
// all give an absent value.
std::optional<QString> SecretsVault::readVaultSecret(const QString &account)
{
    bool changed = false;
    std::optional<QString> text;
    {
        std::lock_guard locker(m_lock);
        const bool wasLocked = m_locked;
        if (const auto vault = loadVault())
            text = vaultSecret(account, *vault);
        changed = wasLocked != m_locked;
    }
    if (changed)
        notify();
    return text;
}

std::optional<QString> SecretsVault::readVaultSecretWhenOpen(const QString &account)
{
    std::unique_lock locker(m_lock);
    bool waiting = false;
    std::optional<QString> text;
    for (;;) {
        if (const auto vault = loadVault()) {
            text = vaultSecret(account, *vault);
            break;
        }
        // With the keyring not locked, no opening is to come that could make the load succeed, so
        // waiting would be pointless.
        if (!m_locked || m_abandoned)
            break;
        // Counts this call once, however many rounds it waits.
        if (!std::exchange(waiting, true))
            ++m_waitingCalls;
        // Taken before the lock is let go: an opening in between is not missed.
        const quint64 openings = m_openings;
        locker.unlock();
        notify();
        locker.lock();
        m_changed.wait(locker, [&] { return m_abandoned || m_openings != openings; });
    }
    if (waiting)
        --m_waitingCalls;
    locker.unlock();
    if (waiting)
        notify();
    return text;
}

// Holds the calling thread until the write is answered or the vault abandoned. `onHeld` runs at
// most once, on the first wait and outside the lock.
SecretsVault::Written SecretsVault::storeVaultSecret(const std::optional<QString> &text, const QString &account,
                                                    const std::function<void()> &onHeld)
{
    std::unique_lock locker(m_lock);
    bool held = false;
    bool changed = false;
    Written written = Written::abandoned;
    while (!m_abandoned) {
        const bool wasLocked = m_locked;
        const Outcome outcome = setVaultSecret(text, account);
        if (outcome != Outcome::locked) {
            // A write that went through shows the keyring open to the writes that wait too.
            if (wasLocked && !m_locked) {
                changed = true;
                m_changed.notify_all();
            }
            written = outcome == Outcome::stored  ? Written::stored
                    : outcome == Outcome::refused ? Written::refused
                                                  : Written::unavailable;
            break;
        }
        // Locked: the write waits for the keyring to open, and goes then, in its turn.
        const bool first = !held;
        if (first) {
            held = true;
            ++m_waitingCalls;
        }
        // The save can meet a locked keyring while `m_locked` is still false, because the cached
        // vault needed no read. Without this, the next `setLocked(false)` would find nothing to
        // change, `m_openings` would stay put and this write would sleep on.
        setLocked(true);
        const quint64 openings = m_openings;
        locker.unlock();
        if (first && onHeld)
            onHeld();
        notify();
        locker.lock();
        m_changed.wait(locker, [&] { return m_abandoned || m_openings != openings; });
    }
    if (held) {
        --m_waitingCalls;
        changed = true;
    }
    locker.unlock();
    if (changed)
        notify();
    return written;
}

bool SecretsVault::isUnavailable() const
{
    std::lock_guard locker(m_lock);
    return m_unavailable;
}

bool SecretsVault::isLocked() const
{
    std::lock_guard locker(m_lock);
    return m_locked;
}

// True as well for an empty vault, once the keyring has answered that the item is missing.
bool SecretsVault::isRead() const
{
    std::lock_guard locker(m_lock);
    return m_cachedVault.has_value();
}

bool SecretsVault::isUnlocking() const
{
    std::lock_guard locker(m_lock);
    return m_unlocking;
}

int SecretsVault::waitingCalls() const
{
    std::lock_guard locker(m_lock);
    return m_waitingCalls;
}

KeyringState SecretsVault::keyringState()
{
    quint64 openings = 0;
    {
        std::lock_guard locker(m_lock);
        if (m_abandoned)
            return KeyringState::Unavailable;
        openings = m_openings;
    }
    const KeyringState state = m_backend->state(service, vaultAccount);
    bool changed = false;
    {
        std::lock_guard locker(m_lock);
        // An unlock that answered while the keyring was asked knows better than the answer.
        const bool stale = state != KeyringState::Unlocked && (m_openings != openings || m_unlocking);
        if (!stale && (state == KeyringState::Unlocked || state == KeyringState::Locked || state == KeyringState::Missing))
            changed = setLocked(state != KeyringState::Unlocked);
    }
    if (changed)
        notify();
    return state;
}

KeychainBackend::UnlockResult SecretsVault::unlock()
{
    {
        std::unique_lock locker(m_lock);
        if (m_abandoned)
            return KeychainBackend::UnlockResult::Failed;
        if (m_unlocking) {
            // One prompt: a second asker waits for the answer to the first.
            m_changed.wait(locker, [&] { return !m_unlocking || m_abandoned; });
            return m_abandoned ? KeychainBackend::UnlockResult::Dismissed : m_lastUnlock;
        }
        m_unlocking = true;
    }
    // Outside the lock: reads and writes answer meanwhile (a write waits for this).
    const KeychainBackend::UnlockResult result = m_backend->unlock(service, vaultAccount);
    bool changed = false;
    {
        std::lock_guard locker(m_lock);
        m_unlocking = false;
        m_lastUnlock = result;
        if (result == KeychainBackend::UnlockResult::Unlocked)
            changed = setLocked(false);
        // Wakes second askers, whatever the result, and waiting reads and writes, which go on only
        // if `m_openings` moved.
        m_changed.notify_all();
    }
    if (changed)
        notify();
    return result;
}

// Final: nothing here resets the flag. It is set under the lock so that a waiter about to sleep
// cannot miss it, and the backend is called outside the lock.
void SecretsVault::abandon()
{
    {
        std::lock_guard locker(m_lock);
        m_abandoned = true;
        m_changed.notify_all();
    }
    m_backend->abandon();
}

void SecretsVault::addListener(std::function<void()> listener)
{
    std::lock_guard locker(m_lock);
    m_listeners.append(std::move(listener));
}

// Call with `m_lock` held. Only a change from locked to open counts as an opening: locked, open,
// open raises `m_openings` by one, not two. Returns whether the caller has a change to announce.
bool SecretsVault::setLocked(bool locked)
{
    if (m_locked == locked)
        return false;
    m_locked = locked;
    if (!locked)
        ++m_openings;
    return true;
}

void SecretsVault::notify()
{
    QList<std::function<void()>> listeners;
    {
        std::lock_guard locker(m_lock);
        // Copied so that listeners run without the lock and may call back into the vault. They run
        // on whichever thread made the change.
        listeners = m_listeners;
    }
    for (const std::function<void()> &listener : std::as_const(listeners))
        listener();
}

KeychainRead SecretsVault::readKeychainItem(const QString &account)
{
    return m_backend->read(service, account);
}

// Call with `m_lock` held. Absent means locked or unavailable; a failure is remembered and the
// item not read again, while a locked keyring is asked anew at the next call.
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
    case KeychainRead::Status::Locked:
        // Not read, not unavailable: the first read after the unlock reads it.
        setLocked(true);
        return std::nullopt;
    case KeychainRead::Status::Found: {
        const auto json = JSONValue::parse(QByteArrayView(read.data));
        auto vault = json ? SecretVault::fromJson(*json) : Result<SecretVault, QString>(QString());
        // An item that cannot be parsed counts as unavailable, which also keeps `setVaultSecret`
        // from saving over it.
        if (!vault) {
            m_unavailable = true;
            return std::nullopt;
        }
        setLocked(false);
        m_cachedVault = std::move(vault).value();
        return m_cachedVault;
    }
    case KeychainRead::Status::Missing:
        // Absent when an old item was locked; nothing is cached then, so the next load starts the
        // migration again.
        m_cachedVault = migrateLegacyKeychainItems();
        if (m_cachedVault)
            setLocked(false);
        return m_cachedVault;
    }
    return std::nullopt;
}

SecretsVault::Outcome SecretsVault::setVaultSecret(const std::optional<QString> &text, const QString &account)
{
    const auto vault = loadVault();
    if (!vault)
        return m_unavailable ? Outcome::unavailable : Outcome::locked;
    const auto current = vaultSecret(account, *vault);
    const bool clearing = !text || text->isEmpty();
    // Clearing an account without an entry, or storing the text it already has, succeeds without
    // touching the keyring.
    if (clearing ? !current : text == current)
        return Outcome::stored;
    SecretVault changed = *vault;
    setVaultEntry(text, account, changed);
    switch (saveVault(changed)) {
    case KeychainBackend::WriteStatus::Written:
        break;
    case KeychainBackend::WriteStatus::Locked:
        return Outcome::locked;
    case KeychainBackend::WriteStatus::Missing:
    case KeychainBackend::WriteStatus::Failed:
        return Outcome::refused;
    }
    setLocked(false);
    // Cached only once written, so after a refusal memory still matches what was last read or
    // saved.
    m_cachedVault = std::move(changed);
    removeMigratedItems();
    return Outcome::stored;
}

KeychainBackend::WriteStatus SecretsVault::saveVault(const SecretVault &vault)
{
    const QByteArray data = vault.toJson().jsonData();
    const KeychainBackend::WriteStatus updated = m_backend->update(service, vaultAccount, data);
    // Only a missing item leads on to `add`; a locked or failed update is returned as it is.
    if (updated != KeychainBackend::WriteStatus::Missing)
        return updated;
    return m_backend->add(service, vaultAccount, label, data);
}

// Gathers the items stored one per account into a single vault. A locked one stops it, as a
// partial vault would be cached and hide the rest.
std::optional<SecretVault> SecretsVault::migrateLegacyKeychainItems()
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
        if (read.status == KeychainRead::Status::Locked) {
            setLocked(true);
            return std::nullopt;
        }
        if (read.status != KeychainRead::Status::Found)
            continue; // left in place
        setVaultEntry(QString::fromUtf8(read.data), account, vault);
        migrated.append(account);
    }
    if (migrated.isEmpty())
        return vault; // a new installation makes the item with its first real write
    // Noted before the save: if that fails, the next successful `setVaultSecret` removes the old
    // items, whose values the vault item then holds.
    m_migratedAccounts = migrated;
    if (saveVault(vault) == KeychainBackend::WriteStatus::Written)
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
