#pragma once

#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <qcoro/qcorotask.h>

#include <optional>

namespace corvane {

class SecretsVault;

// Session tokens of the saved servers in the secrets vault. Keyring calls block, so they run on
// one worker thread, strictly in the order they were asked for: a sign-out right after a
// sign-in deletes the token the sign-in wrote, and a removed server's deletion comes after
// any write still pending for it. While the keyring is locked, reads and writes wait for it to
// be unlocked.
class RemoteTokenVault
{
public:
    explicit RemoteTokenVault(SecretsVault &vault);
    ~RemoteTokenVault();

    static RemoteTokenVault &shared();

    QCoro::Task<std::optional<QString>> read(QString account);
    // An empty value deletes the account. Its place in line is fixed when this is called; the
    // answer says whether the keyring holds the value afterwards (false when it refused the
    // write or no keyring answered). Callers that need not know may drop it.
    QFuture<bool> write(QString account, QString value);
    // Resolves once every operation asked for so far has run.
    QCoro::Task<> drained();

private:
    SecretsVault &m_vault;
    QThreadPool m_queue;
};

} // namespace corvane
