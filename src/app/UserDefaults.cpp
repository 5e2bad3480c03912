#include "app/UserDefaults.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace corvane {

UserDefaults::UserDefaults()
    : m_filePath(defaultFilePath())
{}

UserDefaults::UserDefaults(QString filePath)
    : m_filePath(std::move(filePath))
{}

QString UserDefaults::defaultFilePath()
{
    return Paths::settingsDirectory() + QStringLiteral("/Plindor.json");
}

std::optional<JSONValue> UserDefaults::value(const QString &key) const
{
    const JSONValue::Object members = readAll();
    return JSONValue::lookup(members, key);
}

bool UserDefaults::setValue(const QString &key, const JSONValue &value)
{
    JSONValue::Object members = readAll();
    members.insert_or_assign(key, value);
    return writeAll(members);
}

bool UserDefaults::remove(const QString &key)
{
    JSONValue::Object members = readAll();
    if (members.erase(key) == 0)
        return true;
    return writeAll(members);
}

JSONValue::Object UserDefaults::readAll() const
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const std::optional<JSONValue> parsed = JSONValue::parse(QByteArrayView(file.readAll()));
    if (!parsed || !parsed->isObject())
        return {};
    return parsed->toObject();
}

bool UserDefaults::writeAll(const JSONValue::Object &members)
{
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray data = JSONValue(members).jsonData(true) + '\n';
    if (file.write(data) != data.size())
        return false;
    return file.commit();
}

} // namespace corvane
