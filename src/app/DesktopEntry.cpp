#include "app/DesktopEntry.h"

#include "model/StoreFile.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace corvane::DesktopEntry {

namespace {

QString xdgDirectory(const char *variable, const QString &fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return Paths::homeDirectory() + QLatin1Char('/') + fallbackUnderHome;
}

// The desktop's own files, read as the stores read theirs: a regular file only (a link to one
// is followed, as dotfile managers make them), without waiting, so a FIFO put there cannot hang
// the start. Absent means nothing stands there.
const StoreFileRead desktopFile{QStringLiteral("desktop"), 1024 * 1024, true};

Result<QByteArray, QString> readFile(const QString &path)
{
    const auto read = readRegularFile(path, desktopFile);
    if (read.ok())
        return read->bytes;
    if (read.error().missing())
        return QByteArray();
    return path + QStringLiteral(": ") + read.error().message;
}

// Writes `data` to `path` unless it holds it already; the file's other lines are the caller's.
QString writeIfChanged(const QString &path, const QByteArray &data)
{
    const auto current = readFile(path);
    if (!current.ok())
        return current.error();
    if (*current == data && QFileInfo::exists(path))
        return {};
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (const auto written = writeStoreFile(path, data, desktopFile); !written.ok())
        return path + QStringLiteral(": ") + written.error().message;
    return {};
}

// Desktop entry Exec values quote arguments with double quotes, escaping ", `, $ and \.
QString execQuoted(const QString &path)
{
    QString escaped;
    for (QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// mimeapps.list with our handler as the scheme's default, every other line kept.
QByteArray withDefaultHandler(const QByteArray &current)
{
    const QString wanted = schemeMimeType + QLatin1Char('=') + fileName;
    QStringList lines = QString::fromUtf8(current).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    qsizetype section = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed() == QLatin1String("[Default Applications]")) {
            section = i;
            break;
        }
    }
    if (section < 0) {
        if (!lines.isEmpty())
            lines << QString();
        lines << QStringLiteral("[Default Applications]") << wanted;
    } else {
        qsizetype end = section + 1;
        bool replaced = false;
        for (; end < lines.size() && !lines[end].trimmed().startsWith(QLatin1Char('[')); ++end) {
            if (lines[end].trimmed().startsWith(schemeMimeType + QLatin1Char('='))) {
                lines[end] = wanted;
                replaced = true;
            }
        }
        if (!replaced)
            lines.insert(section + 1, wanted);
    }
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

} // namespace

QString contents(const QString &executablePath)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Plindor\n"
                          "Comment=Runs coding agents against the issues of your projects\n"
                          "Exec=%1 %u\n"
                          "Terminal=false\n"
                          "Categories=Development;\n"
                          "MimeType=%2;\n")
        .arg(execQuoted(executablePath), schemeMimeType);
}

QString install(const QString &executablePath)
{
    const QString applications = xdgDirectory("XDG_DATA_HOME", QStringLiteral(".local/share")) + QStringLiteral("/applications");
    if (QString error = writeIfChanged(applications + QLatin1Char('/') + fileName, contents(executablePath).toUtf8());
        !error.isEmpty())
        return error;
    const QString mimeapps = xdgDirectory("XDG_CONFIG_HOME", QStringLiteral(".config")) + QStringLiteral("/mimeapps.list");
    // What cannot be read is not written over: the user's other defaults would be lost.
    const auto current = readFile(mimeapps);
    if (!current.ok())
        return current.error();
    return writeIfChanged(mimeapps, withDefaultHandler(*current));
}

} // namespace corvane::DesktopEntry
