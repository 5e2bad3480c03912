/*
 * Resolves links by asking the system for the whole path, then for ever shorter parents until one
 * exists.
 */
#include "git/CanonicalPath.h"

#include <QDir>
#include <QFile>

#include <climits>
#include <cstdlib>

namespace corvane {

namespace {

std::optional<QString> realPath(const QString &path)
{
    char resolved[PATH_MAX];
    // realpath fails when a component is missing, hence the walk upwards below.
    if (!::realpath(QFile::encodeName(path).constData(), resolved))
        return std::nullopt;
    return QFile::decodeName(resolved);
}

} // namespace

QString canonicalPath(const QString &path)
{
    const QString standard = QDir::cleanPath(path);
    if (const auto real = realPath(standard))
        return *real;

    QString current = standard;
    QStringList missing;
    for (;;) {
        if (current.isEmpty() || current == QLatin1String("/"))
            return standard;
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        // Prepending keeps the order: for "/a/b/c" where only "/a" exists, the list goes from "c"
        // to "b", "c".
        missing.prepend(current.mid(slash + 1));
        current = slash <= 0 ? (slash == 0 ? QStringLiteral("/") : QString()) : current.left(slash);
        if (current.isEmpty())
            return standard;
        if (const auto real = realPath(current)) {
            // An empty root avoids a double slash at the start.
            const QString root = *real == QLatin1String("/") ? QString() : *real;
            return root + QLatin1Char('/') + missing.join(QLatin1Char('/'));
        }
    }
}

} // namespace corvane
