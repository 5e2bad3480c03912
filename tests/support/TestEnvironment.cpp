/*
 * Moves a test process into a temporary home and puts its variables back afterwards. The
 * constructor creates the folders, passes each variable through setVariable, which records the old
 * value before changing it, and then sets the three Paths overrides. The destructor clears those
 * overrides and replays the records. Both the variables and the getters build on the temporary
 * folder's path, so they agree.
 */
#include "support/TestEnvironment.h"

#include "platform/Paths.h"

#include <QDir>
#include <QTemporaryDir>

namespace corvane::test {

TestEnvironment::TestEnvironment()
    : m_root(std::make_unique<QTemporaryDir>())
{
    // Going on without the folder would leave the test working in the real home, so the process
    // aborts.
    if (!m_root->isValid())
        qFatal("TestEnvironment: cannot create a temporary folder");
    const QList<QPair<const char *, QString>> folders{
        {"HOME", home()},
        {"XDG_DATA_HOME", home() + QStringLiteral("/.local/share")},
        {"XDG_STATE_HOME", home() + QStringLiteral("/.local/state")},
        {"XDG_CONFIG_HOME", home() + QStringLiteral("/.config")},
        {"XDG_CACHE_HOME", home() + QStringLiteral("/.cache")},
    };
    for (const auto &[name, path] : folders) {
        if (!QDir().mkpath(path))
            qFatal("TestEnvironment: cannot create %s", qPrintable(path));
        setVariable(name, path);
    }
    setVariable("GIT_CONFIG_GLOBAL", home() + QStringLiteral("/.gitconfig"));
    Paths::setDataDirectoryOverride(dataDirectory());
    Paths::setLogsRootOverride(logsRoot());
    Paths::setSettingsDirectoryOverride(settingsDirectory());
}

TestEnvironment::~TestEnvironment()
{
    // The overrides are not recorded as variables are: each is set to an empty value, whatever it
    // held before the constructor.
    Paths::setDataDirectoryOverride({});
    Paths::setLogsRootOverride({});
    Paths::setSettingsDirectoryOverride({});
    // Newest first, so a variable changed twice ends at its original value.
    for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it) {
        if (it->value)
            qputenv(it->name.constData(), *it->value);
        else
            qunsetenv(it->name.constData());
    }
}

QString TestEnvironment::root() const
{
    return m_root->path();
}

QString TestEnvironment::home() const
{
    return root() + QStringLiteral("/home");
}

QString TestEnvironment::dataDirectory() const
{
    return home() + QStringLiteral("/.local/share/Corvane");
}

QString TestEnvironment::logsRoot() const
{
    return home() + QStringLiteral("/.local/state/Corvane/logs");
}

QString TestEnvironment::settingsDirectory() const
{
    return home() + QStringLiteral("/.config/Corvane");
}

void TestEnvironment::setVariable(const char *name, const std::optional<QString> &value)
{
    // The old value must be read before the change below. A missing variable is kept as nullopt,
    // apart from one set to empty text, so that the destructor unsets it.
    m_saved.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
    if (value)
        qputenv(name, value->toLocal8Bit());
    else
        qunsetenv(name);
}

} // namespace corvane::test
