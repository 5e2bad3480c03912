/*
 * Creates the data folder on request and derives an id from its path with the 64-bit FNV-1a hash,
 * so the same path gives the same id.
 */
#include "git/DataDirectory.h"

#include "platform/Paths.h"

#include <QDir>

namespace corvane {

QString dataDirectory()
{
    const QString path = Paths::dataDirectory();
    QDir().mkpath(path);
    return path;
}

QString instanceID()
{
    return instanceID(dataDirectory());
}

QString instanceID(const QString &dataDirectoryPath)
{
    // Cleaning makes "/a//b/" and "/a/b" hash alike.
    QString path = QDir::cleanPath(dataDirectoryPath);
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return fnv1a64Hex(path.toUtf8());
}

QString fnv1a64Hex(const QByteArray &bytes)
{
    quint64 hash = 0xcbf29ce484222325ULL;
    for (const char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        // Unsigned overflow wraps, as the hash intends.
        hash *= 0x100000001b3ULL;
    }
    return QString::number(hash, 16);
}

} // namespace corvane
