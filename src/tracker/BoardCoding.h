#pragma once

#include "model/JSONValue.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QList>
#include <QStringList>
#include <QVarLengthArray>

#include <optional>
#include <utility>

// The board file's JSON coding, shared by the board's value types.
namespace corvane::boardcoding {

// A key as the board reader matches it: a key holding "_" becomes camelCase ("next_number" ->
// "nextNumber"); any other key stays as it is, so both spellings reach the same field.
QString camelFromSnake(const QString &key);

// Dates in the file: UTC, whole seconds, "Z".
QString dateText(const QDateTime &date);

// Pieces of the file's pretty-printed text: two spaces per level, " : " after each key.
void appendNewline(QByteArray &out, int level);
void appendString(QByteArray &out, const QString &text);
// The separating comma (unless first), a new line and the quoted key.
void appendKey(QByteArray &out, int level, const char *key, bool first = false);
// An array of strings; "[]" when empty.
void appendStrings(QByteArray &out, int level, const QStringList &texts);

// Reads the fields of one object of the board file. Keys are matched after camelFromSnake; the
// first problem is kept and later reads give neutral values. Errors name the snake_case key.
class ObjectReader
{
public:
    explicit ObjectReader(const JSONValue &json);

    bool ok() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }
    void fail(const QString &field, const QString &problem);

    QString string(const QString &field);
    std::optional<QString> optionalString(const QString &field);
    qint64 integer(const QString &field);
    std::optional<qint64> optionalInteger(const QString &field);
    QStringList strings(const QString &field);
    QDateTime date(const QString &field);
    JSONValue::Array array(const QString &field);

private:
    // The member, absent (with the error kept) when missing or null.
    const JSONValue *required(const QString &field);
    // The member, absent when missing or null.
    const JSONValue *present(const QString &field) const;
    // The member, null included; absent when missing.
    const JSONValue *find(const QString &field) const;

    JSONValue m_json; // keeps the members alive
    // The members whose keys hold "_", under their converted names; they win over a member
    // already named that way.
    // Room for the few such keys a record has without an allocation for each object read.
    QVarLengthArray<std::pair<QString, const JSONValue *>, 4> m_converted;
    QString m_error;
};

} // namespace corvane::boardcoding
