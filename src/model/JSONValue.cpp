#include "model/JSONValue.h"

#include "model/Text.h"

#include <QHash>
#include <QHashFunctions>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane {

namespace {

const JSONValue::Array &emptyArray()
{
    static const JSONValue::Array empty;
    return empty;
}

const JSONValue::Object &emptyObject()
{
    static const JSONValue::Object empty;
    return empty;
}

// strtod in the C locale, whatever locale the application runs in.
double strtodC(const char *text, char **end)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return strtod_l(text, end, cLocale);
}

constexpr double kTwoTo63 = 9223372036854775808.0;

bool doubleFitsInt64(double d)
{
    return d >= -kTwoTo63 && d < kTwoTo63;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and the union's life cycle

JSONValue::JSONValue(const QString &value) : m_kind(Kind::String)
{
    new (&m_string) QString(value);
}

JSONValue::JSONValue(QString &&value) noexcept : m_kind(Kind::String)
{
    new (&m_string) QString(std::move(value));
}

JSONValue::JSONValue(const char *utf8) : m_kind(Kind::String)
{
    new (&m_string) QString(QString::fromUtf8(utf8));
}

JSONValue::JSONValue(QLatin1StringView value) : m_kind(Kind::String)
{
    new (&m_string) QString(value);
}

JSONValue::JSONValue(Array value) noexcept : m_kind(Kind::Array)
{
    new (&m_array) Array(std::move(value));
}

JSONValue::JSONValue(Object value) : m_kind(Kind::Object)
{
    new (&m_object) std::shared_ptr<const Object>(std::make_shared<const Object>(std::move(value)));
}

JSONValue::JSONValue(std::initializer_list<std::pair<const QString, JSONValue>> members)
    : m_kind(Kind::Object)
{
    Object object;
    for (const auto &member : members) {
        [[maybe_unused]] const bool inserted = object.insert(member).second;
        Q_ASSERT_X(inserted, "JSONValue", "a key given twice");
    }
    new (&m_object) std::shared_ptr<const Object>(std::make_shared<const Object>(std::move(object)));
}

JSONValue JSONValue::array(std::initializer_list<JSONValue> elements)
{
    return JSONValue(Array(elements));
}

JSONValue::JSONValue(const JSONValue &other)
{
    copyFrom(other);
}

JSONValue::JSONValue(JSONValue &&other) noexcept
{
    moveFrom(std::move(other));
}

JSONValue &JSONValue::operator=(const JSONValue &other)
{
    if (this != &other) {
        // Copy first: `other` may live inside this value.
        JSONValue copy(other);
        destroy();
        moveFrom(std::move(copy));
    }
    return *this;
}

JSONValue &JSONValue::operator=(JSONValue &&other) noexcept
{
    if (m_kind != Kind::String && m_kind != Kind::Array && m_kind != Kind::Object) {
        // Nothing to free, and nothing `other` could live in: the reader's case, value by value.
        if (this != &other)
            moveFrom(std::move(other));
        return *this;
    }
    if (this != &other) {
        JSONValue taken(std::move(other)); // `other` may live inside this value
        destroy();
        moveFrom(std::move(taken));
    }
    return *this;
}

JSONValue::~JSONValue()
{
    destroy();
}

void JSONValue::destroy() noexcept
{
    switch (m_kind) {
    case Kind::String: m_string.~QString(); break;
    case Kind::Array: m_array.~Array(); break;
    case Kind::Object: m_object.~shared_ptr(); break;
    default: break;
    }
    m_kind = Kind::Null;
}

void JSONValue::copyFrom(const JSONValue &other)
{
    switch (other.m_kind) {
    case Kind::Bool: m_bool = other.m_bool; break;
    case Kind::Int: m_int = other.m_int; break;
    case Kind::Double: m_double = other.m_double; break;
    case Kind::String: new (&m_string) QString(other.m_string); break;
    case Kind::Array: new (&m_array) Array(other.m_array); break;
    case Kind::Object: new (&m_object) std::shared_ptr<const Object>(other.m_object); break;
    case Kind::Null: break;
    }
    m_kind = other.m_kind;
}

void JSONValue::moveFrom(JSONValue &&other) noexcept
{
    switch (other.m_kind) {
    case Kind::Bool: m_bool = other.m_bool; break;
    case Kind::Int: m_int = other.m_int; break;
    case Kind::Double: m_double = other.m_double; break;
    case Kind::String: new (&m_string) QString(std::move(other.m_string)); break;
    case Kind::Array: new (&m_array) Array(std::move(other.m_array)); break;
    case Kind::Object: new (&m_object) std::shared_ptr<const Object>(std::move(other.m_object)); break;
    case Kind::Null: break;
    }
    m_kind = other.m_kind;
    other.destroy();
}

// ---------------------------------------------------------------------------------------------
// Payloads and lookups

QString JSONValue::toString() const
{
    return m_kind == Kind::String ? m_string : QString();
}

const QString &JSONValue::emptyString()
{
    static const QString empty;
    return empty;
}

const JSONValue::Array &JSONValue::toArray() const
{
    return m_kind == Kind::Array ? m_array : emptyArray();
}

const JSONValue::Object &JSONValue::toObject() const
{
    return m_kind == Kind::Object ? *m_object : emptyObject();
}

std::optional<JSONValue> JSONValue::lookup(const QString &key) const
{
    if (m_kind != Kind::Object)
        return std::nullopt;
    return lookup(*m_object, key);
}

std::optional<JSONValue> JSONValue::lookup(const Object &members, const QString &key)
{
    const auto it = members.find(key);
    if (it == members.end())
        return std::nullopt;
    return it->second;
}

std::optional<JSONValue> JSONValue::lookupPath(QStringView path) const
{
    const JSONValue *current = this;
    for (const QStringView piece : path.tokenize(u'.', Qt::SkipEmptyParts)) {
        if (current->m_kind != Kind::Object)
            return std::nullopt;
        const auto it = current->m_object->find(piece.toString());
        if (it == current->m_object->end())
            return std::nullopt;
        current = &it->second;
    }
    return *current;
}

// ---------------------------------------------------------------------------------------------
// Coercions

namespace {

// Shortest round-trip form for display: ".0" kept on integral values, exponent form below
// 1e-4 and from 2^53 on, at least two exponent digits with a sign.
QString displayDouble(double d)
{
    if (std::isnan(d))
        return QStringLiteral("nan");
    if (std::isinf(d))
        return d < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buffer[64];
    const double magnitude = std::fabs(d);
    const bool plain = magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d,
                                      plain ? std::chars_format::fixed : std::chars_format::scientific);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (plain && !text.contains(u'.'))
        text += QLatin1String(".0");
    return text;
}

std::optional<qint64> parseInteger(QStringView s)
{
    return text::parseSignedDecimal(s);
}

} // namespace

std::optional<QString> JSONValue::stringValue() const
{
    switch (m_kind) {
    case Kind::Bool: return m_bool ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::Int: return QString::number(m_int);
    case Kind::Double: return displayDouble(m_double);
    case Kind::String: return m_string;
    default: return std::nullopt;
    }
}

std::optional<qint64> JSONValue::intValue() const
{
    switch (m_kind) {
    case Kind::Int: return m_int;
    case Kind::String: return parseInteger(text::trimmedHorizontal(m_string));
    case Kind::Double:
        if (std::isfinite(m_double) && std::trunc(m_double) == m_double && doubleFitsInt64(m_double))
            return static_cast<qint64>(m_double);
        return std::nullopt;
    default: return std::nullopt;
    }
}

std::optional<double> JSONValue::doubleValue() const
{
    switch (m_kind) {
    case Kind::Int: return static_cast<double>(m_int);
    case Kind::Double: return m_double;
    case Kind::String: {
        if (m_string.isEmpty())
            return std::nullopt;
        // strtod skips leading white space; this reading does not.
        const char16_t first = m_string.front().unicode();
        if (first == u' ' || (first >= u'\t' && first <= u'\r'))
            return std::nullopt;
        for (const QChar c : m_string) {
            if (c.unicode() == 0 || c.unicode() > 0x7f)
                return std::nullopt; // the C locale reads no such character
        }
        const QByteArray ascii = m_string.toLatin1();
        char *end = nullptr;
        const double value = strtodC(ascii.constData(), &end);
        if (end != ascii.constData() + ascii.size())
            return std::nullopt;
        return value;
    }
    default: return std::nullopt;
    }
}

std::optional<bool> JSONValue::boolValue() const
{
    switch (m_kind) {
    case Kind::Bool: return m_bool;
    case Kind::Int: return m_int != 0;
    case Kind::String: {
        const QString lowered = text::lower(m_string);
        if (lowered == u"true" || lowered == u"yes" || lowered == u"1" || lowered == u"on")
            return true;
        if (lowered == u"false" || lowered == u"no" || lowered == u"0" || lowered == u"off")
            return false;
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

// ---------------------------------------------------------------------------------------------
// Writer

namespace {

#if defined(__SSE2__)
// All ones in each byte that is a quote, a backslash, a control character or not ASCII. Text
// packed into bytes with unsigned saturation keeps this apart: units from 0x80 to 0x7fff become
// bytes from 0x80 on, and units from 0x8000 on become zero.
__m128i specialBytes(__m128i bytes)
{
    // Signed, the bytes from 0x80 on are below 0x20 too.
    return _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
                        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
}
#endif

class Writer
{
public:
    // The text grows in this thread's scratch buffer, which keeps its room from one text to the
    // next (up to a bound): the result is then allocated once, at its size.
    explicit Writer(bool pretty) : m_out(scratch()), m_pretty(pretty)
    {
        m_p = m_out.data();
        m_end = m_p + m_out.size();
    }

    ~Writer()
    {
        if (m_out.size() > kMaxScratchBytes)
            m_out = QByteArray(kScratchBytes, Qt::Uninitialized);
    }

    bool write(const JSONValue &value, int level)
    {
        switch (value.kind()) {
        case JSONValue::Kind::Null: put("null", 4); return true;
        case JSONValue::Kind::Bool:
            if (value.toBool())
                put("true", 4);
            else
                put("false", 5);
            return true;
        case JSONValue::Kind::Int: {
            reserve(24);
            m_p = std::to_chars(m_p, m_p + 24, value.toInt()).ptr;
            return true;
        }
        case JSONValue::Kind::Double: return writeDouble(value.toDouble());
        case JSONValue::Kind::String: writeString(value.stringRef()); return true;
        case JSONValue::Kind::Array:
            return writeContainer(value.toArray(), '[', ']', level,
                                  [&](const JSONValue &element) { return write(element, level + 1); });
        case JSONValue::Kind::Object:
            return writeContainer(value.toObject(), '{', '}', level, [&](const auto &member) {
                writeString(member.first);
                if (m_pretty)
                    put(" : ", 3);
                else
                    put(':');
                return write(member.second, level + 1);
            });
        }
        return true;
    }

    QByteArray take() const { return QByteArray(m_out.constData(), m_p - m_out.constData()); }

    // Writes the shortest round-trip form of a finite `d` at `out`, which has room for 32 bytes;
    // null for NaN and the infinities.
    static char *formatDouble(char *out, double d)
    {
        if (!std::isfinite(d))
            return nullptr;
        return std::to_chars(out, out + 32, d).ptr;
    }

private:
    // The text grows in a buffer of its own, filled through a cursor: appending to the byte array
    // a piece at a time costs a call and a check of its sharing per piece.
    void reserve(qsizetype bytes)
    {
        if (m_end - m_p >= bytes)
            return;
        const qsizetype used = m_p - m_out.constData();
        m_out.resize(std::max<qsizetype>(2 * m_out.size(), used + bytes + 256));
        m_p = m_out.data() + used;
        m_end = m_out.data() + m_out.size();
    }

    void put(char c)
    {
        reserve(1);
        *m_p++ = c;
    }

    void put(const char *text, qsizetype length)
    {
        reserve(length);
        std::memcpy(m_p, text, size_t(length));
        m_p += length;
    }

    bool writeDouble(double d)
    {
        reserve(32);
        char *const end = formatDouble(m_p, d);
        if (!end)
            return false;
        m_p = end;
        return true;
    }

    template<typename Range, typename WriteElement>
    bool writeContainer(const Range &elements, char opening, char closing, int level, WriteElement writeElement)
    {
        put(opening);
        if (elements.empty()) {
            put(closing);
            return true;
        }
        bool first = true;
        for (const auto &element : elements) {
            if (!first)
                put(',');
            first = false;
            newline(level + 1);
            if (!writeElement(element))
                return false;
        }
        newline(level);
        put(closing);
        return true;
    }

    void newline(int level)
    {
        if (!m_pretty)
            return;
        reserve(1 + 2 * level);
        *m_p++ = '\n';
        std::memset(m_p, ' ', size_t(2 * level));
        m_p += 2 * level;
    }


    void writeString(const QString &s)
    {
        static const char hex[] = "0123456789abcdef";
        const char16_t *p = reinterpret_cast<const char16_t *>(s.constData());
        const char16_t *const end = p + s.size();
        // Three bytes per unit at most, but for escapes, which make room for themselves; and room
        // for one block of sixteen.
        reserve(std::max<qsizetype>(s.size() * 3, 16) + 2);
        char *o = m_p;
        *o++ = '"';
#if defined(__SSE2__)
        // Keys and most short values: two blocks that overlap (eight units each, or four), read
        // within the text; the bytes stored where their units go.
        if (const qsizetype size = end - p; size >= 8 && size < 16) {
            const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i *>(end - 8));
            const __m128i headBytes = _mm_packus_epi16(head, head);
            const __m128i tailBytes = _mm_packus_epi16(tail, tail);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(o + size - 8), tailBytes);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(o), headBytes);
            const unsigned mask = unsigned(_mm_movemask_epi8(specialBytes(_mm_unpacklo_epi64(headBytes, tailBytes))));
            const unsigned special = (mask & 0xff) | ((mask >> 8) << (size - 8));
            const qsizetype plain = special ? std::countr_zero(special) : size;
            o += plain;
            p += plain;
        } else if (size >= 4 && size < 8) {
            const __m128i units = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                                                     _mm_loadl_epi64(reinterpret_cast<const __m128i *>(end - 4)));
            const __m128i bytes = _mm_packus_epi16(units, units);
            const quint32 headBytes = quint32(_mm_cvtsi128_si32(bytes));
            const quint32 tailBytes = quint32(_mm_cvtsi128_si32(_mm_srli_epi64(bytes, 32)));
            std::memcpy(o + size - 4, &tailBytes, 4);
            std::memcpy(o, &headBytes, 4);
            const unsigned mask = unsigned(_mm_movemask_epi8(specialBytes(bytes))) & 0xff;
            const unsigned special = (mask & 0xf) | ((mask >> 4) << (size - 4));
            const qsizetype plain = special ? std::countr_zero(special) : size;
            o += plain;
            p += plain;
        }
#endif
        while (p < end) {
#if defined(__SSE2__)
            // Sixteen, then eight units at a time while they are printable ASCII without a quote
            // or backslash. All the bytes are stored (the room reserved covers them); the plain
            // ones count.
            bool special = false;
            while (end - p >= 16) {
                const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
                const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8));
                const __m128i bytes = _mm_packus_epi16(low, high);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o), bytes);
                if (const int mask = _mm_movemask_epi8(specialBytes(bytes))) {
                    const int plain = std::countr_zero(unsigned(mask));
                    o += plain;
                    p += plain;
                    special = true;
                    break;
                }
                o += 16;
                p += 16;
            }
            while (!special && end - p >= 8) {
                const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
                const __m128i bytes = _mm_packus_epi16(units, units);
                _mm_storel_epi64(reinterpret_cast<__m128i *>(o), bytes);
                if (const int mask = _mm_movemask_epi8(specialBytes(bytes)) & 0xff) {
                    const int plain = std::countr_zero(unsigned(mask));
                    o += plain;
                    p += plain;
                    break;
                }
                o += 8;
                p += 8;
            }
            if (p == end)
                break;
#endif
            const char16_t c = *p++;
            if (c < 0x80) {
                if (c >= 0x20 && c != u'"' && c != u'\\') {
                    *o++ = char(c);
                    continue;
                }
                // Escapes need up to six bytes; make room relative to what is left.
                m_p = o;
                reserve(6 + (end - p) * 3 + 1);
                o = m_p;
                *o++ = '\\';
                switch (c) {
                case u'"': *o++ = '"'; break;
                case u'\\': *o++ = '\\'; break;
                case u'\b': *o++ = 'b'; break;
                case u'\f': *o++ = 'f'; break;
                case u'\n': *o++ = 'n'; break;
                case u'\r': *o++ = 'r'; break;
                case u'\t': *o++ = 't'; break;
                default:
                    *o++ = 'u';
                    *o++ = '0';
                    *o++ = '0';
                    *o++ = hex[c >> 4];
                    *o++ = hex[c & 0xf];
                    break;
                }
            } else if (c < 0x800) {
                *o++ = char(0xc0 | (c >> 6));
                *o++ = char(0x80 | (c & 0x3f));
            } else if (QChar::isHighSurrogate(c) && p < end && QChar::isLowSurrogate(*p)) {
                // Four bytes from two units: fits the three per unit reserved.
                const char32_t u = QChar::surrogateToUcs4(c, *p++);
                *o++ = char(0xf0 | (u >> 18));
                *o++ = char(0x80 | ((u >> 12) & 0x3f));
                *o++ = char(0x80 | ((u >> 6) & 0x3f));
                *o++ = char(0x80 | (u & 0x3f));
            } else {
                // A lone surrogate can't be written as UTF-8: write the replacement character.
                const char16_t u = QChar::isSurrogate(c) ? char16_t(0xfffd) : c;
                *o++ = char(0xe0 | (u >> 12));
                *o++ = char(0x80 | ((u >> 6) & 0x3f));
                *o++ = char(0x80 | (u & 0x3f));
            }
        }
        *o++ = '"';
        m_p = o;
    }

    static constexpr qsizetype kScratchBytes = 16 * 1024;
    static constexpr qsizetype kMaxScratchBytes = 1024 * 1024;

    static QByteArray &scratch()
    {
        static thread_local QByteArray buffer(kScratchBytes, Qt::Uninitialized);
        return buffer;
    }

    QByteArray &m_out;
    char *m_p = nullptr;
    char *m_end = nullptr;
    bool m_pretty;
};

} // namespace

QByteArray JSONValue::jsonData(bool pretty) const
{
    Writer writer(pretty);
    if (!writer.write(*this, 0))
        return QByteArrayLiteral("null");
    return writer.take();
}

QString JSONValue::jsonText(bool pretty) const
{
    return QString::fromUtf8(jsonData(pretty));
}

QString JSONValue::description() const
{
    switch (m_kind) {
    case Kind::String: return m_string;
    case Kind::Null: return QString();
    default: return jsonText(false);
    }
}

QString JSONValue::formatJSONDouble(double value)
{
    char buffer[32];
    const char *const end = Writer::formatDouble(buffer, value);
    if (!end)
        return QStringLiteral("null");
    return QString::fromLatin1(buffer, end - buffer);
}

// ---------------------------------------------------------------------------------------------
// Reader

namespace {

struct Member
{
    QString key;
    JSONValue value;
};

// Members in blocks that stay where they are as the stack grows: a member is read in place while
// the members of the objects inside its value are pushed above it.
class MemberStack
{
public:
    size_t size() const { return m_size; }

    Member &operator[](size_t index) { return m_blocks[index / kBlockMembers][index % kBlockMembers]; }

    Member &push()
    {
        if (m_size == m_blocks.size() * kBlockMembers)
            m_blocks.push_back(std::make_unique<Member[]>(kBlockMembers));
        return (*this)[m_size++];
    }

    // Leaves `size` members, the others emptied for their next use.
    void popTo(size_t size)
    {
        for (; m_size > size; --m_size) {
            Member &member = (*this)[m_size - 1];
            member.key = QString();
            member.value = JSONValue();
        }
    }

    // Frees the blocks beyond a bound, which a large document may have needed.
    void trim()
    {
        if (m_blocks.size() > kMaxKeptBlocks)
            m_blocks.resize(kMaxKeptBlocks);
    }

    bool inUse = false;

private:
    static constexpr size_t kBlockMembers = 256;
    static constexpr size_t kMaxKeptBlocks = 2;

    std::vector<std::unique_ptr<Member[]>> m_blocks;
    size_t m_size = 0;
};

class Reader
{
public:
    Reader(const char *begin, const char *end, int maxDepth) : m_p(begin), m_end(end), m_maxDepth(maxDepth)
    {
        // This thread's stack of members, unless a reader still uses it (an element handed over
        // may read JSON of its own).
        MemberStack &spare = spareMembers();
        if (spare.inUse) {
            m_ownMembers = std::make_unique<MemberStack>();
            m_members = m_ownMembers.get();
        } else {
            spare.inUse = true;
            m_members = &spare;
        }
    }

    ~Reader()
    {
        m_members->popTo(0);
        m_members->trim();
        m_members->inUse = false;
    }

    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Hands the elements of the array under `key` in the top-level object to `element` instead
    // of keeping them.
    void streamMember(const QString &key, const std::function<bool(JSONValue &&)> &element)
    {
        m_streamedKey = &key;
        m_streamedElement = &element;
    }

    std::optional<JSONValue> document()
    {
        JSONValue value;
        skipSpace();
        if (!readValue(value, 0))
            return std::nullopt;
        skipSpace();
        if (m_p != m_end)
            return std::nullopt;
        return value;
    }

private:
    // Makes `out`, a null value so far, hold `value`: built in place, as an assignment, a call
    // per value, costs more than the rest of reading a small one.
    template<typename T>
    static void place(JSONValue &out, T &&value)
    {
        out.~JSONValue();
        new (&out) JSONValue(std::forward<T>(value));
    }

    void skipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    bool literal(const char *word, size_t length)
    {
        if (size_t(m_end - m_p) < length || std::memcmp(m_p, word, length) != 0)
            return false;
        m_p += length;
        return true;
    }

    bool readValue(JSONValue &out, int depth)
    {
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '{': return readObject(out, depth + 1);
        case '[': return readArray(out, depth + 1);
        case '"': {
            QString s;
            if (!readString(s))
                return false;
            place(out, std::move(s));
            return true;
        }
        case 't':
            if (!literal("true", 4))
                return false;
            place(out, true);
            return true;
        case 'f':
            if (!literal("false", 5))
                return false;
            place(out, false);
            return true;
        case 'n':
            if (!literal("null", 4))
                return false;
            place(out, nullptr);
            return true;
        default: return readNumber(out);
        }
    }

    // Walks the elements of an array or the members of an object, at its opening bracket:
    // calls `readElement` for each, checks the commas, and stops after `closing`.
    template<typename ReadElement>
    bool readContainer(int depth, char closing, ReadElement readElement)
    {
        if (depth > m_maxDepth)
            return false;
        ++m_p;
        skipSpace();
        if (m_p < m_end && *m_p == closing) {
            ++m_p;
            return true;
        }
        for (;;) {
            skipSpace();
            if (!readElement())
                return false;
            skipSpace();
            if (m_p == m_end)
                return false;
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            if (*m_p != closing)
                return false;
            ++m_p;
            return true;
        }
    }

    bool readArray(JSONValue &out, int depth)
    {
        JSONValue::Array elements;
        if (!readContainer(depth, ']', [&] { return readValue(elements.emplace_back(), depth); }))
            return false;
        place(out, std::move(elements));
        return true;
    }

    bool readStreamedArray(int depth)
    {
        return readContainer(depth, ']', [&] {
            JSONValue element;
            return readValue(element, depth) && (*m_streamedElement)(std::move(element));
        });
    }

    bool readObject(JSONValue &out, int depth)
    {
        // The members wait on a stack until the object ends (a nested object takes its own from
        // the top), so that the object can be made in one go.
        const size_t base = m_members->size();
        bool sharedKeys = true;
        const bool ok = readContainer(depth, '}', [&] {
            if (m_p == m_end || *m_p != '"')
                return false;
            Member &member = m_members->push();
            if (!readKey(member.key, sharedKeys))
                return false;
            skipSpace();
            if (m_p == m_end || *m_p != ':')
                return false;
            ++m_p;
            skipSpace();
            if (depth == 1 && m_streamedKey && member.key == *m_streamedKey && m_p < m_end && *m_p == '[') {
                // Twice the same key would hand over elements of an array that is then replaced.
                if (m_streamed)
                    return false;
                m_streamed = true;
                if (!readStreamedArray(depth + 1))
                    return false;
                member.value = JSONValue(JSONValue::Array());
                return true;
            }
            return readValue(member.value, depth);
        });
        if (!ok)
            return false;
        place(out, takeMembers(base, sharedKeys));
        return true;
    }

    // The object of the members on the stack from `base` on, which leave it.
    JSONValue::Object takeMembers(size_t base, bool sharedKeys)
    {
        const size_t count = m_members->size() - base;
        JSONValue::Object members;
        if (!sharedKeys || count == 0 || count > kMaxShapeMembers) {
            insertMembers(members, base);
            return members;
        }
        // Documents repeat a few shapes of object, their keys coming from the shared keys: the
        // map of a shape seen before is copied, which orders nothing, and its values filled in.
        size_t hash = count;
        for (size_t i = base; i < m_members->size(); ++i)
            hash = (hash ^ reinterpret_cast<quintptr>((*m_members)[i].key.constData())) * 0x9e3779b97f4a7c15ull;
        hash ^= hash >> 32;
        Shape &shape = shapes()[hash % kShapeSlots];
        const auto sameKey = [](const QString &a, const QString &b) {
            return a.constData() == b.constData() && a.size() == b.size();
        };
        bool known = shape.keys.size() == count;
        for (size_t i = 0; known && i < count; ++i)
            known = sameKey(shape.keys[i], (*m_members)[base + i].key);
        if (known) {
            members = shape.members;
            std::array<JSONValue *, kMaxShapeMembers> values;
            size_t rank = 0;
            for (auto &member : members)
                values[rank++] = &member.second;
            for (size_t i = 0; i < count; ++i)
                *values[shape.ranks[i]] = std::move((*m_members)[base + i].value);
            m_members->popTo(base);
            return members;
        }
        // A shape becomes known the second time in a row that its slot sees it.
        const bool learn = shape.seen == hash;
        shape.seen = hash;
        shape.keys.clear();
        if (learn) {
            for (size_t i = base; i < m_members->size(); ++i)
                shape.keys.push_back((*m_members)[i].key);
        }
        insertMembers(members, base);
        shape.members.clear();
        shape.ranks.clear();
        if (!learn || members.size() != count) { // not yet, or a key given twice
            shape.keys.clear();
            return members;
        }
        for (const auto &member : members)
            shape.members.emplace_hint(shape.members.end(), member.first, JSONValue());
        for (const QString &key : shape.keys) {
            quint8 rank = 0;
            for (const auto &member : members) {
                if (sameKey(member.first, key))
                    break;
                ++rank;
            }
            shape.ranks.push_back(rank);
        }
        return members;
    }

    // Moves the members from `base` on into `members` and off the stack.
    void insertMembers(JSONValue::Object &members, size_t base)
    {
        // A repeated key: the later member wins, as in most JSON readers. Writers mostly sort
        // their keys, so the end is the place to try first.
        for (size_t i = base; i < m_members->size(); ++i) {
            Member &member = (*m_members)[i];
            members.insert_or_assign(members.end(), std::move(member.key), std::move(member.value));
        }
        m_members->popTo(base);
    }

    // A key, shared with the earlier keys of the same spelling: documents repeat a handful of
    // keys, line after line, and one text for each spares an allocation per member.
    // `shared` turns false when the key is not shared.
    bool readKey(QString &out, bool &shared)
    {
        const char *const start = m_p + 1;
        const char *const p = plainRunEnd(start, std::min(m_end, start + kMaxSharedKeyBytes + 1));
        if (p - start <= kMaxSharedKeyBytes && p < m_end && *p == '"') {
            out = sharedKey(QByteArrayView(start, p - start));
            m_p = p + 1;
            return true;
        }
        shared = false;
        return readString(out);
    }

    // The text of a plain ASCII key from a small cache of this thread's recent keys, each slot
    // holding the last key whose spelling hashed to it: bounded, whatever the documents hold.
    QString sharedKey(QByteArrayView spelling) const
    {
        struct Slot
        {
            qsizetype size = -1;
            quint64 head = 0;
            char spelling[kMaxSharedKeyBytes];
            QString text;
        };
        static thread_local std::array<Slot, kSharedKeySlots> slots;
        // The first and last eight bytes and the length tell the keys of a document apart well
        // enough, and cost no call. The first eight are read at once where the text goes on
        // that far (the bytes past the key masked out); `head` holds them in the order of a
        // little-endian load either way.
        const char *const data = spelling.data();
        const qsizetype size = spelling.size();
        quint64 head = 0;
        quint64 tail = 0;
        if (std::endian::native == std::endian::little && m_end - data >= 8) {
            std::memcpy(&head, data, 8);
            if (size < 8)
                head &= (quint64(1) << (8 * size)) - 1;
        } else {
            for (qsizetype i = 0; i < size; ++i)
                head |= quint64(static_cast<unsigned char>(data[i])) << (8 * i);
        }
        if (size > 8)
            std::memcpy(&tail, data + size - 8, 8);
        // A product's high bits depend on all the bits of its factor; the low ones don't.
        const quint64 mixed = ((head * 0x9e3779b97f4a7c15ull) ^ std::rotl(tail, 29) ^ quint64(size)) * 0xc2b2ae3d27d4eb4full;
        // Two slots for each hash, the one used last first, so that two keys meeting in a slot
        // don't take it from each other in turn.
        const size_t index = size_t(mixed >> 56);
        const auto holds = [&](const Slot &slot) {
            return slot.size == size && slot.head == head
                   && (size <= 8 || std::memcmp(slot.spelling + 8, data + 8, size_t(size - 8)) == 0);
        };
        Slot &first = slots[index];
        if (holds(first))
            return first.text;
        Slot &second = slots[index ^ 1];
        if (!holds(second)) {
            std::memcpy(second.spelling, data, size_t(size));
            second.size = size;
            second.head = head;
            second.text = QString::fromLatin1(spelling);
        }
        std::swap(first, second);
        return first.text;
    }

    static int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    bool readHex4(const char *&p, char16_t &unit)
    {
        if (m_end - p < 4)
            return false;
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexDigit(p[i]);
            if (digit < 0)
                return false;
            value = value * 16 + digit;
        }
        p += 4;
        unit = char16_t(value);
        return true;
    }

    // The first byte from `p` on that is a quote, a backslash, a control character or not ASCII;
    // `end` (by default the end of the text) when there is none.
    const char *plainRunEnd(const char *p, const char *end = nullptr) const
    {
        if (!end)
            end = m_end;
#if defined(__SSE2__)
        // Sixteen at a time while the text has them, also past `end`.
        while (p < end && m_end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            if (const int mask = _mm_movemask_epi8(specialBytes(bytes)))
                return std::min(p + std::countr_zero(unsigned(mask)), end);
            p += 16;
        }
        if (p >= end)
            return end;
#endif
        for (; p < end; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                return p;
        }
        return end;
    }

    // ASCII bytes as UTF-16 units, at `o`, which has room up to `room`.
    char16_t *widen(const char *p, const char *end, char16_t *o, const char16_t *room) const
    {
#if defined(__SSE2__)
        // Sixteen at a time; the last short run too, in one go, when the text and the room allow
        // it (the units past the run are written over next).
        while (end > p && m_end - p >= 16 && room - o >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 8), _mm_unpackhi_epi8(bytes, _mm_setzero_si128()));
            const qsizetype step = std::min<qsizetype>(16, end - p);
            p += step;
            o += step;
        }
#endif
        while (p < end)
            *o++ = char16_t(static_cast<unsigned char>(*p++));
        return o;
    }

    // At the opening quote. ASCII text without escapes, the common case, is copied straight;
    // everything else is decoded strictly (valid UTF-8 only, no raw control characters,
    // surrogate escapes only in pairs).
    bool readString(QString &out)
    {
        const char *const start = ++m_p;
        const char *p = plainRunEnd(start);
        if (p == m_end)
            return false;
        if (*p == '"') {
            out = QString::fromLatin1(start, p - start);
            m_p = p + 1;
            return true;
        }

        // The UTF-16 form never has more units than the UTF-8 form has bytes up to the quote:
        // the first quote after an even run of backslashes.
        const char *close = p;
        for (;;) {
            close = static_cast<const char *>(std::memchr(close, '"', size_t(m_end - close)));
            if (!close)
                return false;
            const char *escape = close;
            while (escape > p && escape[-1] == '\\')
                --escape;
            if ((close - escape) % 2 == 0)
                break;
            ++close;
        }
        out = QString(close - start, Qt::Uninitialized);
        char16_t *o = reinterpret_cast<char16_t *>(out.data());
        const char16_t *const room = o + out.size();
        o = widen(start, p, o, room);

        while (p < close) {
            // A run of plain ASCII, widened as it is.
#if defined(__SSE2__)
            if (close - p >= 16) {
                // Sixteen bytes widened and stored whatever they hold (the text has room for them
                // as units, as it never has more units than bytes); the plain ones count.
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 8), _mm_unpackhi_epi8(bytes, _mm_setzero_si128()));
                if (const int mask = _mm_movemask_epi8(specialBytes(bytes))) {
                    const int plain = std::countr_zero(unsigned(mask));
                    p += plain;
                    o += plain;
                } else {
                    p += 16;
                    o += 16;
                    continue;
                }
            } else
#endif
            {
                const char *const plainEnd = plainRunEnd(p, close);
                o = widen(p, plainEnd, o, room);
                p = plainEnd;
                if (p == close)
                    break;
            }
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '\\') {
                ++p;
                switch (*p++) {
                case '"': *o++ = u'"'; break;
                case '\\': *o++ = u'\\'; break;
                case '/': *o++ = u'/'; break;
                case 'b': *o++ = u'\b'; break;
                case 'f': *o++ = u'\f'; break;
                case 'n': *o++ = u'\n'; break;
                case 'r': *o++ = u'\r'; break;
                case 't': *o++ = u'\t'; break;
                case 'u': {
                    char16_t unit;
                    if (!readHex4(p, unit))
                        return false;
                    if (QChar::isHighSurrogate(unit)) {
                        char16_t low;
                        if (m_end - p < 6 || p[0] != '\\' || p[1] != 'u')
                            return false;
                        p += 2;
                        if (!readHex4(p, low) || !QChar::isLowSurrogate(low))
                            return false;
                        *o++ = unit;
                        *o++ = low;
                    } else if (QChar::isLowSurrogate(unit)) {
                        return false;
                    } else {
                        *o++ = unit;
                    }
                    break;
                }
                default: return false;
                }
                // A \uXXXX pair may have run past `close` (it never holds a quote), so re-find it.
                if (p > close)
                    return false;
            } else if (c < 0x20) {
                return false;
            } else if (c < 0x80) {
                *o++ = c;
                ++p;
            } else {
                char32_t u;
                int extra;
                if (c >= 0xc2 && c <= 0xdf) {
                    u = c & 0x1f;
                    extra = 1;
                } else if (c >= 0xe0 && c <= 0xef) {
                    u = c & 0x0f;
                    extra = 2;
                } else if (c >= 0xf0 && c <= 0xf4) {
                    u = c & 0x07;
                    extra = 3;
                } else {
                    return false;
                }
                if (close - p <= extra)
                    return false;
                for (int i = 1; i <= extra; ++i) {
                    const unsigned char next = static_cast<unsigned char>(p[i]);
                    if ((next & 0xc0) != 0x80)
                        return false;
                    u = (u << 6) | (next & 0x3f);
                }
                // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
                if ((extra == 2 && (u < 0x800 || (u >= 0xd800 && u <= 0xdfff)))
                    || (extra == 3 && (u < 0x10000 || u > 0x10ffff)))
                    return false;
                p += extra + 1;
                if (u >= 0x10000) {
                    *o++ = QChar::highSurrogate(u);
                    *o++ = QChar::lowSurrogate(u);
                } else {
                    *o++ = char16_t(u);
                }
            }
        }
        out.truncate(o - reinterpret_cast<char16_t *>(out.data()));
        m_p = close + 1;
        return true;
    }

    // Moves past a run of ASCII digits; false when there is none.
    bool skipDigits(const char *&p) const
    {
        const char *const start = p;
        while (p < m_end && *p >= '0' && *p <= '9')
            ++p;
        return p != start;
    }

    bool readNumber(JSONValue &out)
    {
        const char *const start = m_p;
        const char *p = m_p;
        if (p < m_end && *p == '-')
            ++p;
        if (p == m_end)
            return false;
        if (*p == '0') {
            ++p;
        } else if (*p >= '1' && *p <= '9') {
            skipDigits(p);
        } else {
            return false;
        }
        bool integral = true;
        if (p < m_end && *p == '.') {
            integral = false;
            ++p;
            if (!skipDigits(p))
                return false;
        }
        if (p < m_end && (*p == 'e' || *p == 'E')) {
            integral = false;
            ++p;
            if (p < m_end && (*p == '+' || *p == '-'))
                ++p;
            if (!skipDigits(p))
                return false;
        }
        m_p = p;

        if (integral) {
            qint64 value = 0;
            const auto result = std::from_chars(start, p, value);
            if (result.ec == std::errc() && result.ptr == p) {
                place(out, value);
                return true;
            }
        }
        double d = 0;
        const auto result = std::from_chars(start, p, d);
        if (result.ec == std::errc::result_out_of_range) {
            // Too small rounds to zero or a subnormal; too large can't be held or written back.
            const QByteArray copy(start, p - start);
            d = strtodC(copy.constData(), nullptr);
            if (std::isinf(d))
                return false;
        } else if (result.ec != std::errc() || result.ptr != p) {
            return false;
        }
        if (std::trunc(d) == d && doubleFitsInt64(d)) {
            place(out, static_cast<qint64>(d));
            return true;
        }
        place(out, d);
        return true;
    }

    // Bounds on the shared keys.
    static constexpr qsizetype kMaxSharedKeyBytes = 64;
    static constexpr size_t kSharedKeySlots = 256; // the top eight bits of a hash
    // Bounds on the known shapes of object.
    static constexpr size_t kMaxShapeMembers = 32;
    static constexpr size_t kShapeSlots = 128;

    // A shape of object: its keys in the document's order, each one's place in the map, and
    // the map with null values.
    struct Shape
    {
        size_t seen = 0;
        std::vector<QString> keys;
        std::vector<quint8> ranks;
        JSONValue::Object members;
    };

    static std::array<Shape, kShapeSlots> &shapes()
    {
        static thread_local std::array<Shape, kShapeSlots> known;
        return known;
    }

    static MemberStack &spareMembers()
    {
        static thread_local MemberStack spare;
        return spare;
    }

    const char *m_p;
    const char *const m_end;
    const int m_maxDepth;
    const QString *m_streamedKey = nullptr;
    const std::function<bool(JSONValue &&)> *m_streamedElement = nullptr;
    bool m_streamed = false;
    MemberStack *m_members = nullptr;
    std::unique_ptr<MemberStack> m_ownMembers;
};

} // namespace

std::optional<JSONValue> JSONValue::parse(QByteArrayView utf8, int maxDepth)
{
    Reader reader(utf8.data(), utf8.data() + utf8.size(), maxDepth);
    return reader.document();
}

std::optional<JSONValue> JSONValue::parseStreamingMember(QByteArrayView utf8, const QString &key,
                                                         const std::function<bool(JSONValue &&)> &element,
                                                         int maxDepth)
{
    Reader reader(utf8.data(), utf8.data() + utf8.size(), maxDepth);
    reader.streamMember(key, element);
    return reader.document();
}

std::optional<JSONValue> JSONValue::parse(QStringView text, int maxDepth)
{
    // A lone surrogate can't become UTF-8; such text is not one JSON value.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return std::nullopt;
    }
    return parse(QByteArrayView(text.toUtf8()), maxDepth);
}

// ---------------------------------------------------------------------------------------------
// Equality and hashing

bool operator==(const JSONValue &a, const JSONValue &b)
{
    if (a.m_kind != b.m_kind)
        return false;
    switch (a.m_kind) {
    case JSONValue::Kind::Null: return true;
    case JSONValue::Kind::Bool: return a.m_bool == b.m_bool;
    case JSONValue::Kind::Int: return a.m_int == b.m_int;
    case JSONValue::Kind::Double: return a.m_double == b.m_double;
    case JSONValue::Kind::String: return a.m_string == b.m_string;
    case JSONValue::Kind::Array: return a.m_array == b.m_array;
    case JSONValue::Kind::Object:
        return a.m_object == b.m_object || *a.m_object == *b.m_object;
    }
    return false;
}

size_t qHash(const JSONValue &value, size_t seed) noexcept
{
    QtPrivate::QHashCombine combine;
    switch (value.kind()) {
    case JSONValue::Kind::Null: return combine(seed, 0);
    case JSONValue::Kind::Bool: return combine(combine(seed, 1), value.toBool());
    case JSONValue::Kind::Int: return combine(combine(seed, 2), value.toInt());
    case JSONValue::Kind::Double: {
        // Equal doubles hash alike: -0.0 as 0.0 (NaN equals nothing, so any hash will do).
        const double d = value.toDouble() == 0.0 ? 0.0 : value.toDouble();
        quint64 bits;
        std::memcpy(&bits, &d, sizeof bits);
        return combine(combine(seed, 3), bits);
    }
    case JSONValue::Kind::String: return combine(combine(seed, 4), value.toString());
    case JSONValue::Kind::Array: {
        seed = combine(seed, 5);
        for (const JSONValue &element : value.toArray())
            seed = combine(seed, element);
        return seed;
    }
    case JSONValue::Kind::Object: {
        // Members combine commutatively, so the hash never depends on their order.
        QtPrivate::QHashCombineCommutative members;
        size_t sum = 0;
        for (const auto &[key, member] : value.toObject())
            sum = members(sum, qHash(member, qHash(key)));
        return combine(combine(seed, 6), sum);
    }
    }
    return seed;
}

} // namespace corvane
