#include "remote/RemoteTokenVault.h"

#include "store/SecretsVault.h"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace corvane {

RemoteTokenVault::RemoteTokenVault(SecretsVault &vault)
    : m_vault(vault)
{
    // One thread and a FIFO queue: operations run in the order they were started.
    m_queue.setMaxThreadCount(1);
    m_queue.setExpiryTimeout(-1);
}

RemoteTokenVault::~RemoteTokenVault()
{
    // A token that waits for the keyring to be unlocked would hold the end of the process.
    if (m_vault.waitingCalls() > 0)
        m_vault.abandon();
    m_queue.waitForDone();
}

RemoteTokenVault &RemoteTokenVault::shared()
{
    static RemoteTokenVault vault(SecretsVault::shared());
    return vault;
}

QCoro::Task<std::optional<QString>> RemoteTokenVault::read(QString account)
{
    SecretsVault *vault = &m_vault;
    // A keyring locked now is not taken for one without the token: the read waits for the unlock.
    QFuture<std::optional<QString>> future = QtConcurrent::run(&m_queue, [vault, account] {
        return vault->readVaultSecretWhenOpen(account);
    });
    co_return co_await future;
}

QFuture<bool> RemoteTokenVault::write(QString account, QString value)
{
    SecretsVault *vault = &m_vault;
    return QtConcurrent::run(&m_queue, [vault, account, value] {
        return vault->writeVaultSecret(value.isEmpty() ? std::nullopt : std::optional<QString>(value), account);
    });
}

QCoro::Task<> RemoteTokenVault::drained()
{
    QFuture<void> future = QtConcurrent::run(&m_queue, [] {});
    co_await future;
}

} // namespace corvane
