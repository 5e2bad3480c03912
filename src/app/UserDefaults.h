#pragma once

#include "model/JSONValue.h"

#include <QString>

#include <optional>

namespace corvane {

// The application-wide user defaults: one JSON object in the settings directory, so that every
// value keeps its JSON type (an integer stays an integer, a Boolean a Boolean) across a save.
// Each read takes the file as it is on disk; each write replaces it whole and atomically.
// A file that is missing or not a JSON object reads as empty.
class UserDefaults
{
public:
    // The defaults of the settings directory (Paths::settingsDirectory()).
    UserDefaults();
    explicit UserDefaults(QString filePath);

    QString filePath() const { return m_filePath; }

    std::optional<JSONValue> value(const QString &key) const;
    // False when the file could not be written; the previous file then stays.
    bool setValue(const QString &key, const JSONValue &value);
    bool remove(const QString &key);

    // "Plindor.json" in the settings directory.
    static QString defaultFilePath();

private:
    JSONValue::Object readAll() const;
    bool writeAll(const JSONValue::Object &members);

    QString m_filePath;
};

} // namespace corvane
