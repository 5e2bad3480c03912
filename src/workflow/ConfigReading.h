#pragma once

#include "model/JSONValue.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// The reading rules every front-matter section parser shares. A section is the value of a
// key; its members are looked up only when that value is a map, so a section written as a
// scalar, a list or null reads as empty and every key takes its default. Nothing here fails:
// a missing or unreadable value is simply absent.
class ConfigSection
{
public:
    ConfigSection() = default;
    // Members of `value` when it is an object; empty otherwise (also for nullptr).
    explicit ConfigSection(const JSONValue *value);
    explicit ConfigSection(const std::optional<JSONValue> &value) : ConfigSection(value ? &*value : nullptr) {}
    // The whole front matter as a section.
    explicit ConfigSection(const JSONValue::Object &members) : m_members(&members) {}

    // The value of a top-level key as a section of its own.
    ConfigSection section(const QString &key) const { return ConfigSection(member(key)); }

    bool isMap() const { return m_members != nullptr; }
    bool has(const QString &key) const { return member(key) != nullptr; }
    // The member as written, of any kind, null included; nullptr when missing.
    const JSONValue *member(const QString &key) const;

    // raw: the value as written (null included).
    std::optional<JSONValue> raw(const QString &key) const;
    // text: a string as written, a boolean or a number in its text form.
    std::optional<QString> text(const QString &key) const;
    // trimmed text: text with white space and newlines removed at both ends.
    std::optional<QString> trimmed(const QString &key) const;
    // trimmed text that is absent when nothing remains.
    std::optional<QString> trimmedNonBlank(const QString &key) const;
    // non-blank text: absent when it holds only white space, otherwise as written (untrimmed).
    std::optional<QString> nonBlank(const QString &key) const;
    std::optional<qint64> integer(const QString &key) const;
    std::optional<double> number(const QString &key) const;
    std::optional<bool> boolean(const QString &key) const;
    // list: see configStringList.
    std::optional<QStringList> list(const QString &key) const;
    // script: see configScriptText.
    std::optional<QString> script(const QString &key) const;

    const JSONValue::Object *members() const { return m_members; }

private:
    const JSONValue::Object *m_members = nullptr;
};

// A list of texts: a string is split at "," (empty pieces skipped, each piece trimmed); a
// single boolean or number likewise after turning it into text; a list keeps the text of
// each scalar element untrimmed and skips the rest. A map or null is unreadable.
std::optional<QStringList> configStringList(const JSONValue *value);
inline std::optional<QStringList> configStringList(const std::optional<JSONValue> &value)
{
    return configStringList(value ? &*value : nullptr);
}

// A shell script: a string, boolean or number as text, absent when blank.
std::optional<QString> configScriptText(const JSONValue *value);
inline std::optional<QString> configScriptText(const std::optional<JSONValue> &value)
{
    return configScriptText(value ? &*value : nullptr);
}

// The text of a scalar member, trimmed, absent when nothing remains; nullptr gives absent.
std::optional<QString> trimmedScalarText(const JSONValue *value);

// A whole text read as one floating-point literal the way the C library reads it (no blanks
// around it); absent otherwise.
std::optional<double> parseDouble(const QString &text);
// An optional sign followed by ASCII digits, in the signed 64-bit range; absent otherwise.
std::optional<qint64> parseDecimalInteger(QStringView text);

// True when every character is an ASCII letter, an ASCII digit or one of `extra`.
bool isAsciiWordText(QStringView text, QStringView extra);

} // namespace corvane
