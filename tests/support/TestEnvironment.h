#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class QTemporaryDir;

namespace corvane::test {

// Points the process at a throw-away home while it lives: HOME and XDG_DATA_HOME, XDG_STATE_HOME,
// XDG_CONFIG_HOME, XDG_CACHE_HOME under a temporary folder, git's global configuration at its
// ~/.gitconfig, and the application's data directory, logs root and settings directory overridden
// to their usual places inside it. Home and the XDG folders exist; the application's own folders
// are left for the code under test to create. Everything is restored on destruction, along with
// any variable changed through setVariable.
// XDG_RUNTIME_DIR is left alone: the test session's D-Bus and keyring live there.
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment &) = delete;
    TestEnvironment &operator=(const TestEnvironment &) = delete;

    QString root() const;
    QString home() const;
    QString dataDirectory() const;
    QString logsRoot() const;
    QString settingsDirectory() const;

    // Sets (or with std::nullopt unsets) an environment variable until destruction.
    void setVariable(const char *name, const std::optional<QString> &value);

private:
    struct Saved
    {
        QByteArray name;
        std::optional<QByteArray> value;
    };
    std::unique_ptr<QTemporaryDir> m_root;
    QList<Saved> m_saved;
};

} // namespace corvane::test
