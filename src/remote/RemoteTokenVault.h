#pragma once

#include <QString>
#include <QThreadPool>
#include <qcoro/qcorotask.h>

#include <optional>

namespace corvane {

class SecretsVault;

// Session tokens of the saved servers in the secrets vault. Keyring calls block, so they run on
// one worker thread, strictly in the order they were asked for: a sign-out right after a
// sign-in deletes the token the sign-in wrote, and a removed server's deletion comes after
// any write still pending for it.
class RemoteTokenVault
{
public:
    explicit RemoteTokenVault(SecretsVault &vault);
    ~RemoteTokenVault();

    static RemoteTokenVault &shared();

    QCoro::Task<std::optional<QString>> read(QString account);
    // An empty value deletes the account. Nothing waits for the write; its place in line is
    // fixed when this is called.
    void write(QString account, QString value);
    // Resolves once every operation asked for so far has run.
    QCoro::Task<> drained();

private:
    SecretsVault &m_vault;
    QThreadPool m_queue;
};

} // namespace corvane
