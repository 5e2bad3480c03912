/*
 * Builds the variables a child is started with and looks programs up in them. childEnvironment()
 * layers its sources in a map, where a later insert replaces an earlier one, then rebuilds PATH
 * from the merged result and applies the removals. findExecutable() searches the PATH of the map
 * it is given rather than the application's own, and toProcessEnvironment() converts such a map
 * for QProcess.
 */
#include "process/ChildEnvironment.h"

#include "platform/Paths.h"
#include "process/LoginShellPath.h"

#include <QFileInfo>
#include <QProcessEnvironment>

#include <unistd.h>

namespace corvane {

const QStringList &extraPathDirectories()
{
    static const QStringList directories = [] {
        QString home = Paths::homeDirectory();
        // Keeps double slashes out of the joined paths, which are later compared as plain text:
        // /home/a/ becomes /home/a, and a home of / becomes empty, giving /.local/bin.
        while (home.endsWith(QLatin1Char('/')))
            home.chop(1);
        return QStringList{
            home + QStringLiteral("/.local/bin"),
            home + QStringLiteral("/.npm-global/bin"),
            home + QStringLiteral("/.bun/bin"),
            QStringLiteral("/opt/homebrew/bin"),
            QStringLiteral("/opt/homebrew/sbin"),
            QStringLiteral("/usr/local/bin"),
            QStringLiteral("/Applications/Docker.app/Contents/Resources/bin"),
            QStringLiteral("/usr/bin"),
            QStringLiteral("/bin"),
            QStringLiteral("/usr/sbin"),
            QStringLiteral("/sbin"),
        };
    }();
    return directories;
}

QMap<QString, QString> childEnvironment(const LoginEnvironment &login, const QMap<QString, QString> &overrides,
                                        const QSet<QString> &removals)
{
    QMap<QString, QString> environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString &name : system.keys())
        environment.insert(name, system.value(name));
    // What a profile exports wins over what the application was started with, as in "bash -lc";
    // what the application sets for this child wins over both.
    const QMap<QString, QString> &exported = login.variables();
    for (auto it = exported.cbegin(); it != exported.cend(); ++it)
        environment.insert(it.key(), it.value());
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
        environment.insert(it.key(), it.value());

    QStringList path;
    QSet<QString> seen;
    // Read after the merge, so a PATH set in the overrides is folded into the list here and does
    // not replace it.
    const QStringList inherited = environment.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // The login shell's folders come last: what the application was started with wins a clash.
    for (const QStringList *list : {&extraPathDirectories(), &inherited, &login.pathDirectories()}) {
        for (const QString &directory : *list) {
            // The first place wins: an inherited /usr/bin:/opt/x adds only /opt/x, after /sbin.
            if (!seen.contains(directory)) {
                seen.insert(directory);
                path.append(directory);
            }
        }
    }
    environment.insert(QStringLiteral("PATH"), path.join(QLatin1Char(':')));
    // Tests for presence, not content: a TERM that is set but empty is kept.
    if (!environment.contains(QStringLiteral("TERM")))
        environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));

    // Done last, so a removal also takes out an override, PATH or the default TERM.
    for (const QString &name : removals)
        environment.remove(name);
    return environment;
}

QProcessEnvironment toProcessEnvironment(const QMap<QString, QString> &variables)
{
    QProcessEnvironment environment;
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        environment.insert(it.key(), it.value());
    return environment;
}

std::optional<QString> findExecutable(const QString &name, const QMap<QString, QString> &environment)
{
    const auto isExecutableFile = [](const QString &path) {
        // Directories can pass the X_OK test too, hence the isFile() check.
        return QFileInfo(path).isFile() && ::access(QFile::encodeName(path).constData(), X_OK) == 0;
    };
    if (name.startsWith(QLatin1Char('/'))) {
        if (isExecutableFile(name))
            return name;
        return std::nullopt;
    }
    // A relative name with a slash, such as bin/tool, is joined to these folders too, not looked
    // up in the working directory. With PATH missing or empty the loop does not run and nothing is
    // found.
    const QString path = environment.value(QStringLiteral("PATH"));
    for (const QString &directory : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString candidate = directory + QLatin1Char('/') + name;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace corvane
