#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <concepts>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace corvane {

// The one dynamically typed value: front matter, tracker payloads, tool arguments,
// API bodies. A plain value (copies are independent; shares nothing mutable).
class JSONValue
{
public:
    enum class Kind { Bool, Int, Double, String, Array, Object, Null };

    using Array = QList<JSONValue>;
    // Keys are unique; the map keeps them sorted, which is the order the writer uses.
    using Object = std::map<QString, JSONValue>;

    JSONValue() noexcept {} // null
    JSONValue(std::nullptr_t) noexcept {}
    JSONValue(bool value) noexcept : m_kind(Kind::Bool), m_bool(value) {}
    JSONValue(int value) noexcept : m_kind(Kind::Int), m_int(value) {}
    JSONValue(qint64 value) noexcept : m_kind(Kind::Int), m_int(value) {}
    // Other integer types (long, unsigned, qsizetype...) without ambiguity; values beyond
    // the signed 64-bit range wrap, as any narrowing would.
    template<std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, int> && !std::same_as<T, qint64>
                 && !std::same_as<T, char>)
    JSONValue(T value) noexcept : m_kind(Kind::Int), m_int(static_cast<qint64>(value))
    {}
    JSONValue(double value) noexcept : m_kind(Kind::Double), m_double(value) {}
    JSONValue(const QString &value);
    JSONValue(QString &&value) noexcept;
    JSONValue(const char *utf8);
    JSONValue(QLatin1StringView value);
    JSONValue(Array value) noexcept;
    JSONValue(Object value);
    JSONValue(std::initializer_list<std::pair<const QString, JSONValue>> members); // an object

    static JSONValue array(std::initializer_list<JSONValue> elements);

    JSONValue(const JSONValue &other);
    JSONValue(JSONValue &&other) noexcept;
    JSONValue &operator=(const JSONValue &other);
    JSONValue &operator=(JSONValue &&other) noexcept;
    ~JSONValue();

    Kind kind() const { return m_kind; }
    bool isNull() const { return m_kind == Kind::Null; }
    bool isBool() const { return m_kind == Kind::Bool; }
    bool isInt() const { return m_kind == Kind::Int; }
    bool isDouble() const { return m_kind == Kind::Double; }
    bool isString() const { return m_kind == Kind::String; }
    bool isArray() const { return m_kind == Kind::Array; }
    bool isObject() const { return m_kind == Kind::Object; }

    // Exact payloads: the value when the case matches, else a neutral value
    // (false, 0, 0.0, empty text, empty array, empty object).
    bool toBool() const { return m_kind == Kind::Bool && m_bool; }
    qint64 toInt() const { return m_kind == Kind::Int ? m_int : 0; }
    double toDouble() const { return m_kind == Kind::Double ? m_double : 0.0; }
    QString toString() const;
    // The same text without copying it, for reading it in place.
    const QString &stringRef() const { return m_kind == Kind::String ? m_string : emptyString(); }
    const Array &toArray() const;
    const Object &toObject() const;

    // The member of an object with that key; absent when not an object or no such member.
    std::optional<JSONValue> lookup(const QString &key) const;
    static std::optional<JSONValue> lookup(const Object &members, const QString &key);
    // Dotted path; empty pieces are dropped; an empty path gives the value itself. Arrays are never indexed.
    std::optional<JSONValue> lookupPath(QStringView path) const;

    // Lenient coercions (never fail; absent when the value can't be converted).
    std::optional<QString> stringValue() const;
    std::optional<qint64> intValue() const;
    std::optional<double> doubleValue() const;
    std::optional<bool> boolValue() const;

    // JSON text with sorted keys and "/" unescaped. Pretty: one member or element per line,
    // two spaces per level, " : " between key and value; empty containers stay "[]" and "{}".
    // A NaN or infinity anywhere gives "null" for the whole value.
    QString jsonText(bool pretty = false) const;
    // UTF-8 of the compact text (or of the pretty text).
    QByteArray jsonData(bool pretty = false) const;
    // A string gives its text, null the empty text, everything else the compact JSON text.
    QString description() const;

    // One strict JSON value (top-level scalars allowed); absent on any error, on empty text,
    // on trailing content and on nesting deeper than `maxDepth`. Integral numbers inside the
    // signed 64-bit range read as Int, all other numbers as Double; a number beyond the range
    // of a double is an error. In an object that repeats a key, the last member wins.
    static std::optional<JSONValue> parse(QByteArrayView utf8, int maxDepth = 512);
    static std::optional<JSONValue> parse(QStringView text, int maxDepth = 512);
    // Reads like parse(), but hands each element of the array under `key` in the top-level object
    // to `element` as soon as it is read, and keeps an empty array in its place: a large
    // document is then never held whole as a tree. Absent on what parse() refuses, when
    // `element` gives false (reading stops there), and when `key` holds an array twice (its
    // elements could not be taken back). Elements already handed over stay handed over.
    static std::optional<JSONValue> parseStreamingMember(QByteArrayView utf8, const QString &key,
                                                         const std::function<bool(JSONValue &&)> &element,
                                                         int maxDepth = 512);

    // Formats a double the way the JSON writer does (shortest round-trip form, no trailing ".0").
    // NaN and the infinities, which JSON can't hold, give "null".
    static QString formatJSONDouble(double value);

    friend bool operator==(const JSONValue &a, const JSONValue &b);
    friend bool operator!=(const JSONValue &a, const JSONValue &b) { return !(a == b); }

private:
    static const QString &emptyString();
    void destroy() noexcept;
    void copyFrom(const JSONValue &other);
    void moveFrom(JSONValue &&other) noexcept;

    Kind m_kind = Kind::Null;
    // Text and arrays are Qt's implicitly shared containers, so copies stay cheap; the
    // object map sits behind a shared, never-mutated pointer for the same reason.
    union {
        bool m_bool;
        qint64 m_int;
        double m_double;
        QString m_string;
        Array m_array;
        std::shared_ptr<const Object> m_object;
    };
};

size_t qHash(const JSONValue &value, size_t seed = 0) noexcept;

} // namespace corvane

template<>
struct std::hash<corvane::JSONValue>
{
    size_t operator()(const corvane::JSONValue &value) const noexcept { return corvane::qHash(value); }
};
