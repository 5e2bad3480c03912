/*
 * Turns board-file keys, dates and strings into text and back. The append functions add to a
 * buffer the caller owns and put each separator before its item, so pieces must be written in file
 * order. On the reading side the typed getters go through required or present, which both look
 * members up with find. The first error is remembered, so a caller can read its fields in a row
 * and test ok() once before using them.
 */
#include "tracker/BoardCoding.h"

#include "model/DateCoding.h"
#include "model/Text.h"

using namespace Qt::StringLiterals;

namespace corvane::boardcoding {

namespace {

// "nextNumber" -> "next_number", for error texts that name the key as the file spells it.
QString snakeFromCamel(const QString &field)
{
    QString result;
    result.reserve(field.size() + 4);
    for (const QChar c : field) {
        if (c >= u'A' && c <= u'Z') {
            result += u'_';
            result += c.toLower();
        } else {
            result += c;
        }
    }
    return result;
}

} // namespace

// Underscores at both ends are kept, and a run of them inside counts as one break: "_foo__bar_"
// has first 1 and last 8, splits into "foo" and "bar", and gives "_fooBar_". Letters after the
// first of each word are lower-cased, so "next_NUMBER" becomes "nextNumber" too.
QString camelFromSnake(const QString &key)
{
    if (!key.contains(u'_'))
        return key;
    // The keys this app writes, without the work of the general case.
    static const std::pair<QString, QString> known[] = {
        {u"blocked_by"_s, u"blockedBy"_s},
        {u"created_at"_s, u"createdAt"_s},
        {u"next_number"_s, u"nextNumber"_s},
        {u"updated_at"_s, u"updatedAt"_s},
    };
    for (const auto &[snake, camel] : known) {
        if (key == snake)
            return camel;
    }
    qsizetype first = 0;
    while (first < key.size() && key[first] == u'_')
        ++first;
    // A key of underscores alone holds no word. Returning here lets the backward loop below run
    // without a bound and keeps words.first() valid.
    if (first == key.size())
        return key;
    qsizetype last = key.size() - 1;
    while (key[last] == u'_')
        --last;
    const QList<QStringView> words = QStringView(key).sliced(first, last - first + 1).split(u'_', Qt::SkipEmptyParts);
    QString result = key.first(first);
    result += text::lower(words.first());
    for (qsizetype i = 1; i < words.size(); ++i)
        result += text::upper(words[i].first(1)) + text::lower(words[i].sliced(1));
    result += key.sliced(last + 1);
    return result;
}

QString dateText(const QDateTime &date)
{
    return iso8601WholeSeconds(date);
}

void appendNewline(QByteArray &out, int level)
{
    out.append('\n');
    out.append(2 * level, ' ');
}

void appendString(QByteArray &out, const QString &text)
{
    out.append(JSONValue(text).jsonData());
}

void appendKey(QByteArray &out, int level, const char *key, bool first)
{
    if (!first)
        out.append(',');
    appendNewline(out, level);
    // The key goes in as it is, without escaping, so it must be text that JSON can hold unescaped.
    out.append('"').append(key).append("\" : ");
}

void appendStrings(QByteArray &out, int level, const QStringList &texts)
{
    if (texts.isEmpty()) {
        out.append("[]");
        return;
    }
    out.append('[');
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out.append(',');
        appendNewline(out, level + 1);
        appendString(out, texts[i]);
    }
    appendNewline(out, level);
    out.append(']');
}

ObjectReader::ObjectReader(const JSONValue &json) : m_json(json)
{
    if (!json.isObject()) {
        m_error = QStringLiteral("not a JSON object");
        return;
    }
    // Walks m_json, not the argument: the pointers kept in m_converted must point into the
    // reader's own copy, which lives as long as they do.
    for (const auto &[key, value] : m_json.toObject()) {
        if (key.contains(u'_'))
            m_converted.append({camelFromSnake(key), &value});
    }
}

void ObjectReader::fail(const QString &field, const QString &problem)
{
    if (m_error.isEmpty())
        m_error = QStringLiteral("key \"%1\" %2").arg(snakeFromCamel(field), problem);
}

const JSONValue *ObjectReader::find(const QString &field) const
{
    // A member spelled "next_number" is found here and one spelled "nextNumber" in the object
    // below, so callers ask for the camelCase name.
    for (const auto &[name, value] : m_converted) {
        if (name == field)
            return value;
    }
    const JSONValue::Object &members = m_json.toObject();
    const auto it = members.find(field);
    return it == members.end() ? nullptr : &it->second;
}

const JSONValue *ObjectReader::present(const QString &field) const
{
    const JSONValue *value = find(field);
    return value && !value->isNull() ? value : nullptr;
}

const JSONValue *ObjectReader::required(const QString &field)
{
    // After a failure nothing more is looked up, so a null result always means that an error is
    // set.
    if (!ok())
        return nullptr;
    const JSONValue *value = find(field);
    if (!value) {
        fail(field, QStringLiteral("is missing"));
        return nullptr;
    }
    if (value->isNull()) {
        fail(field, QStringLiteral("is null"));
        return nullptr;
    }
    return value;
}

QString ObjectReader::string(const QString &field)
{
    const JSONValue *value = required(field);
    if (value && !value->isString())
        fail(field, QStringLiteral("is not a string"));
    // ok() implies that value is not null, because required records an error whenever it gives
    // null. An empty string may also come from a failure, so callers check ok().
    return ok() ? value->toString() : QString();
}

// Missing and null both give nullopt without an error; a value of another type is an error and
// gives nullopt as well.
std::optional<QString> ObjectReader::optionalString(const QString &field)
{
    const JSONValue *value = present(field);
    if (!value || !ok())
        return std::nullopt;
    if (!value->isString()) {
        fail(field, QStringLiteral("is not a string"));
        return std::nullopt;
    }
    return value->toString();
}

qint64 ObjectReader::integer(const QString &field)
{
    const JSONValue *value = required(field);
    if (value && !value->isInt())
        fail(field, QStringLiteral("is not an integer"));
    return ok() ? value->toInt() : 0;
}

std::optional<qint64> ObjectReader::optionalInteger(const QString &field)
{
    const JSONValue *value = present(field);
    if (!value || !ok())
        return std::nullopt;
    if (!value->isInt()) {
        fail(field, QStringLiteral("is not an integer"));
        return std::nullopt;
    }
    return value->toInt();
}

JSONValue::Array ObjectReader::array(const QString &field)
{
    const JSONValue *value = required(field);
    if (value && !value->isArray())
        fail(field, QStringLiteral("is not an array"));
    return ok() ? value->toArray() : JSONValue::Array();
}

QStringList ObjectReader::strings(const QString &field)
{
    QStringList result;
    // If array() fails it gives an empty list, so the loop is skipped. One wrong element discards
    // the whole result: ["a", 3] gives an empty list and an error.
    for (const JSONValue &element : array(field)) {
        if (!element.isString()) {
            fail(field, QStringLiteral("holds something other than strings"));
            return {};
        }
        result.append(element.toString());
    }
    return result;
}

QDateTime ObjectReader::date(const QString &field)
{
    const JSONValue *value = required(field);
    if (!value)
        return {};
    auto date = decodeDate(*value, DateCoding::ISO8601);
    if (!date) {
        fail(field, QStringLiteral("is not an ISO 8601 date-time with whole seconds"));
        return {};
    }
    return *date;
}

} // namespace corvane::boardcoding
