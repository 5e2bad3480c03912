#pragma once

#include "model/JSONValue.h"

#include <QTest>

namespace corvane::test {

// A front matter or block written as JSON text (YAML's flow form), for compact fixtures.
inline JSONValue json(const char *text)
{
    const auto value = JSONValue::parse(QString::fromUtf8(text));
    if (!value)
        qFatal("fixture is not JSON: %s", text);
    return *value;
}

inline JSONValue::Object frontMatter(const char *text)
{
    return json(text).toObject();
}

// Runs a block parser (`T::parse(const JSONValue *)`) on JSON text; a null text is a missing key.
template<typename T>
T parseBlock(const QString &text)
{
    if (text.isNull())
        return T::parse(nullptr);
    const JSONValue value = json(text.toUtf8().constData());
    return T::parse(&value);
}

} // namespace corvane::test
