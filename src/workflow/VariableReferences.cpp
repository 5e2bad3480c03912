#include "workflow/VariableReferences.h"

#include "model/Text.h"
#include "platform/Paths.h"

#include <QDir>

#include <cstring>

#include <pwd.h>
#include <unistd.h>

extern char **environ;

namespace corvane {

Environment processEnvironment()
{
    // Read straight from the process's block: going through the toolkit's environment object
    // copies it into a map and looks every name up again, which every workflow load paid twice.
    Environment environment;
    for (char **entry = environ; entry && *entry; ++entry) {
        const char *text = *entry;
        const char *equals = std::strchr(text, '=');
        if (!equals || equals == text)
            continue;
        environment.insert(QString::fromLocal8Bit(text, equals - text), QString::fromLocal8Bit(equals + 1));
    }
    return environment;
}

namespace {

// The name of a whole-value reference: the text after "$" with every "{" and "}" stripped
// from both ends.
QString referenceName(const QString &trimmedText)
{
    QStringView name = QStringView(trimmedText).mid(1);
    while (!name.isEmpty() && (name.front() == u'{' || name.front() == u'}'))
        name = name.mid(1);
    while (!name.isEmpty() && (name.back() == u'{' || name.back() == u'}'))
        name.chop(1);
    return name.toString();
}

std::optional<QString> homeOfUser(const QString &user)
{
    if (user.isEmpty())
        return Paths::homeDirectory();
    const QByteArray name = user.toLocal8Bit();
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    QByteArray buffer(size > 0 ? size : 16384, Qt::Uninitialized);
    passwd entry{};
    passwd *result = nullptr;
    if (getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result || !result->pw_dir)
        return std::nullopt;
    return QString::fromLocal8Bit(result->pw_dir);
}

// "~" or "~user" at the start becomes that user's home; an unknown user leaves the text alone.
QString expandTilde(const QString &path)
{
    if (!path.startsWith(u'~'))
        return path;
    qsizetype slash = path.indexOf(u'/');
    if (slash < 0)
        slash = path.size();
    const auto home = homeOfUser(path.mid(1, slash - 1));
    if (!home)
        return path;
    return *home + path.mid(slash);
}

// "." and ".." resolved; ".." above the root stays at the root.
QString standardized(const QString &path)
{
    QString clean = QDir::cleanPath(path);
    while (clean.startsWith(QLatin1String("/..")) && (clean.size() == 3 || clean[3] == u'/'))
        clean = clean.size() == 3 ? QStringLiteral("/") : clean.mid(3);
    return clean;
}

// A configured secret's text, trimmed; empty for no value, a list, a map or null.
QString scalarTextTrimmed(const JSONValue *value)
{
    const auto text = value ? value->stringValue() : std::nullopt;
    return text ? text::trimmed(*text) : QString();
}

} // namespace

QString expandVariables(const QString &text, const Environment &environment)
{
    if (!text.contains(u'$'))
        return text;
    QString result;
    result.reserve(text.size());
    qsizetype copied = 0;
    forEachVariableReference(text, [&](QStringView name, qsizetype start, qsizetype end) {
        result.append(QStringView(text).mid(copied, start - copied));
        const auto it = environment.constFind(name.toString());
        if (it != environment.constEnd())
            result.append(*it);
        copied = end;
    });
    result.append(QStringView(text).mid(copied));
    return result;
}

std::optional<QString> resolveConfiguredPath(const std::optional<QString> &text, const QString &baseDirectory,
                                             const Environment &environment)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text::trimmed(*text);
    if (trimmed.isEmpty())
        return std::nullopt;
    QString path = trimmed;
    if (trimmed.startsWith(u'$')) {
        const auto it = environment.constFind(referenceName(trimmed));
        if (it == environment.constEnd() || text::isBlank(*it))
            return std::nullopt;
        path = *it;
    }
    path = expandTilde(expandVariables(path, environment));
    if (!path.startsWith(u'/'))
        path = baseDirectory + u'/' + path;
    return standardized(path);
}

std::optional<QString> resolveSecretReference(const JSONValue *value, const Environment &environment)
{
    const QString trimmed = scalarTextTrimmed(value);
    if (trimmed.isEmpty())
        return std::nullopt;
    if (!trimmed.startsWith(u'$'))
        return trimmed;
    const auto it = environment.constFind(referenceName(trimmed));
    if (it == environment.constEnd() || text::isBlank(*it))
        return std::nullopt;
    return *it;
}

std::optional<QString> secretReferenceName(const JSONValue *value)
{
    const QString trimmed = scalarTextTrimmed(value);
    if (!trimmed.startsWith(u'$'))
        return std::nullopt;
    return referenceName(trimmed);
}

} // namespace corvane
