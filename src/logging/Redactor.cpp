#include "logging/Redactor.h"

#include "model/Text.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane {

namespace {

const QString replacement = QStringLiteral("[redacted]");

constexpr size_t shapeCount = 9;

// Compiled once per thread: a QRegularExpression is not meant to be shared between threads.
const std::array<QRegularExpression, shapeCount> &tokenShapes()
{
    thread_local const std::array<QRegularExpression, shapeCount> shapes = [] {
        const auto re = [](const char *pattern, QRegularExpression::PatternOptions options = {}) {
            QRegularExpression expression(QString::fromLatin1(pattern), options);
            expression.optimize();
            return expression;
        };
        return std::array<QRegularExpression, shapeCount>{
            // Private keys in PEM form, markers included, across line breaks.
            re(R"(-----BEGIN [A-Z ]*PRIVATE KEY-----.*?-----END [A-Z ]*PRIVATE KEY-----)",
               QRegularExpression::DotMatchesEverythingOption),
            re(R"(sk-ant-[A-Za-z0-9_-]{8,})"),          // Anthropic API keys and OAuth tokens
            re(R"(sk-[A-Za-z0-9_-]{20,})"),             // OpenAI-style secret keys
            re(R"(gh[pousr]_[A-Za-z0-9]{20,})"),        // GitHub tokens, classic kinds
            re(R"(github_pat_[A-Za-z0-9_]{20,})"),      // GitHub fine-grained tokens
            re(R"(xox[baprs]-[A-Za-z0-9-]{10,})"),      // Slack tokens
            re(R"(AKIA[A-Z0-9]{16})"),                  // AWS access key ids
            re(R"(pk_[0-9]+_[A-Z0-9]{20,})"),           // ClickUp personal tokens
            re(R"([Bb][Ee][Aa][Rr][Ee][Rr]\s+[A-Za-z0-9._~+/-]{20,}=*)"), // bearer credentials
        };
    }();
    return shapes;
}

// Bit i set: the text holds the fixed characters that every match of tokenShapes()[i] holds, so
// the shape may match. Masking cannot make a shape match where this says it cannot: the
// replacement holds none of these runs, and its brackets keep any from forming across its ends.
// Every fixed character is ASCII, so the same test reads UTF-16 and UTF-8 alike: in valid UTF-8
// an ASCII byte is always a whole character, and its neighbours are the same characters.
using ShapeSet = unsigned;

template<typename Char>
using Units = std::basic_string_view<Char>;

template<typename Char>
bool startsWithAt(Units<Char> text, qsizetype at, std::string_view run)
{
    if (at < 0 || qsizetype(text.size()) - at < qsizetype(run.size()))
        return false;
    for (size_t i = 0; i < run.size(); ++i) {
        if (text[at + i] != Char(run[i]))
            return false;
    }
    return true;
}

template<typename Char>
bool isOneOf(Units<Char> text, qsizetype at, std::string_view characters)
{
    return at >= 0 && at < qsizetype(text.size()) && text[at] < 0x80
           && characters.find(char(text[at])) != std::string_view::npos;
}

template<typename Char>
bool isTriggerCharacter(Char c)
{
    return c == '-' || c == '_' || c == 'K' || (c | 0x20) == 'b';
}

// Bit k set: units[k] is one of '-', '_', 'K', 'b' and 'B', the characters at which
// possibleShapes() looks around; for the 16 bytes that one call of triggerCharacters() reads.
template<typename Char>
[[maybe_unused]] unsigned triggerCharactersOneByOne(const Char *units)
{
    unsigned mask = 0;
    for (size_t k = 0; k < 16 / sizeof(Char); ++k)
        mask |= unsigned(isTriggerCharacter(units[k])) << k;
    return mask;
}

// The same eight code units at once, as most text holds none of these for long stretches.
unsigned triggerCharacters(const char16_t *units)
{
#if defined(__GNUC__) && Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    using Block = quint16 __attribute__((vector_size(16)));
    Block block;
    std::memcpy(&block, units, sizeof block);
    // Scalars of the lanes' own type: clang 15 crashes on a vector compared with a char16_t.
    const auto lane = [](char16_t c) { return quint16(c); };
    const auto found = (block == lane(u'-')) | (block == lane(u'_')) | (block == lane(u'K'))
                       | ((block | lane(0x20)) == lane(u'b'));
    quint64 halves[2];
    std::memcpy(halves, &found, sizeof halves);
    if ((halves[0] | halves[1]) == 0)
        return 0;
    // Each lane is 0 or 0xffff, lane k of a half in its bits 16k to 16k + 15. The multiplication
    // gathers bit 0 of the four lanes into bits 48 to 51, and nothing else reaches them (the
    // other products land apart, below them or beyond 64 bits).
    const auto lanes = [](quint64 half) {
        constexpr quint64 gather = (quint64(1) << 48) | (quint64(1) << 33) | (quint64(1) << 18) | (quint64(1) << 3);
        return unsigned(((half & 0x0001000100010001) * gather) >> 48) & 0xf;
    };
    return lanes(halves[0]) | lanes(halves[1]) << 4;
#else
    return triggerCharactersOneByOne(units);
#endif
}

// The same for sixteen bytes of UTF-8.
unsigned triggerCharacters(const char *bytes)
{
#if defined(__SSE2__)
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
    const __m128i found = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('-')), _mm_cmpeq_epi8(block, _mm_set1_epi8('_'))),
        _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('K')),
                     _mm_cmpeq_epi8(_mm_or_si128(block, _mm_set1_epi8(0x20)), _mm_set1_epi8('b'))));
    return unsigned(_mm_movemask_epi8(found));
#else
    return triggerCharactersOneByOne(bytes);
#endif
}

// The shapes whose fixed characters lie around text[at]. A single neighbouring character is
// tested before a whole run is compared, as most of these characters are ordinary text.
template<typename Char>
ShapeSet shapesAt(Units<Char> text, qsizetype at)
{
    const qsizetype size = qsizetype(text.size());
    const auto unitAt = [&](qsizetype i) { return i >= 0 && i < size ? text[i] : Char(0); };
    ShapeSet shapes = 0;
    switch (text[at]) {
    case '-':
        if (unitAt(at + 1) == '-' && startsWithAt(text, at, "-----BEGIN "))
            shapes |= 1u << 0;
        if (unitAt(at - 1) == 'k' && unitAt(at - 2) == 's') {
            shapes |= 1u << 2;
            if (startsWithAt(text, at - 2, "sk-ant-"))
                shapes |= 1u << 1;
        }
        if (unitAt(at - 4) == 'x' && startsWithAt(text, at - 4, "xox") && isOneOf(text, at - 1, "baprs"))
            shapes |= 1u << 5;
        break;
    case '_':
        if (unitAt(at - 2) == 'h' && unitAt(at - 3) == 'g' && isOneOf(text, at - 1, "pousr"))
            shapes |= 1u << 3;
        if (unitAt(at - 1) == 'b' && startsWithAt(text, at - 6, "github_pat_"))
            shapes |= 1u << 4;
        if (unitAt(at - 1) == 'k' && unitAt(at - 2) == 'p')
            shapes |= 1u << 7;
        break;
    case 'K':
        if (unitAt(at - 1) == 'A' && startsWithAt(text, at - 1, "AKIA"))
            shapes |= 1u << 6;
        break;
    default: // [Bb][Ee][Aa][Rr][Ee][Rr]; bit 5 makes an ASCII capital small
        if ((unitAt(at + 1) | 0x20) == 'e' && size - at >= 6) {
            bool bearer = true;
            for (qsizetype i = 2; i < 6 && bearer; ++i)
                bearer = (text[at + i] | 0x20) == "bearer"[i];
            if (bearer)
                shapes |= 1u << 8;
        }
        break;
    }
    return shapes;
}

template<typename Char>
ShapeSet possibleShapes(Units<Char> text)
{
    // A block is what one call of triggerCharacters() reads: 16 bytes either way.
    constexpr qsizetype block = 16 / sizeof(Char);
    const qsizetype size = qsizetype(text.size());
    ShapeSet shapes = 0;
    qsizetype at = 0;
    for (; at + block <= size; at += block) {
        for (unsigned found = triggerCharacters(text.data() + at); found; found &= found - 1)
            shapes |= shapesAt(text, at + std::countr_zero(found));
    }
    for (; at < size; ++at) {
        if (isTriggerCharacter(text[at]))
            shapes |= shapesAt(text, at);
    }
    return shapes;
}

ShapeSet possibleShapes(QStringView text)
{
    return possibleShapes(Units<char16_t>(text.utf16(), size_t(text.size())));
}

QString maskShapes(QString text, ShapeSet shapes)
{
    const auto &all = tokenShapes();
    for (size_t i = 0; i < all.size(); ++i) {
        if (shapes & (1u << i))
            text.replace(all[i], replacement);
    }
    return text;
}

} // namespace

CompiledRedactor::CompiledRedactor(const QStringList &values) : m_values(values)
{
    std::vector<std::pair<qsizetype, QString>> counted;
    for (const QString &value : values) {
        const qsizetype length = text::graphemeCount(value);
        if (length >= 8)
            counted.emplace_back(length, value);
    }
    // Longest first, so a secret that contains another disappears whole.
    std::stable_sort(counted.begin(), counted.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    m_secrets.reserve(counted.size());
    for (auto &[length, value] : counted)
        m_secrets.push_back({value, QStringMatcher(value, Qt::CaseSensitive), QByteArrayMatcher(value.toUtf8())});
}

QString CompiledRedactor::maskValues(QString text) const
{
    for (const Secret &secret : m_secrets) {
        // Searching with the prepared matcher first spares building one for each text.
        if (secret.matcher.indexIn(text) >= 0)
            text.replace(secret.value, replacement, Qt::CaseSensitive);
    }
    return text;
}

QString CompiledRedactor::redact(QString text) const
{
    text = maskValues(std::move(text));
    const ShapeSet shapes = possibleShapes(text);
    return shapes ? maskShapes(std::move(text), shapes) : text;
}

QByteArray CompiledRedactor::redactUtf8(QByteArray utf8) const
{
    // Nearly every line holds nothing to mask: it is then given back without being decoded.
    const QByteArrayView view(utf8);
    bool mayMask = possibleShapes(Units<char>(view.data(), size_t(view.size()))) != 0;
    for (auto secret = m_secrets.cbegin(); !mayMask && secret != m_secrets.cend(); ++secret)
        mayMask = secret->utf8Matcher.indexIn(view) >= 0;
    return mayMask ? redact(QString::fromUtf8(utf8)).toUtf8() : utf8;
}

QString CompiledRedactor::redactFully(QString text) const
{
    return maskShapes(maskValues(std::move(text)), (1u << shapeCount) - 1);
}

std::shared_ptr<const CompiledRedactor> Redactor::Prepared::forValues(const QStringList &values) const
{
    // The prepared form holds a copy of the values, so while they are unchanged both share one
    // block of storage: any change to `values` detaches them from it.
    std::shared_ptr<const CompiledRedactor> compiled = m_compiled.load(std::memory_order_acquire);
    if (compiled && compiled->values().size() == values.size()
        && (values.isEmpty() || compiled->values().constData() == values.constData()))
        return compiled;
    compiled = std::make_shared<const CompiledRedactor>(values);
    m_compiled.store(compiled, std::memory_order_release);
    return compiled;
}

QString Redactor::redact(QString text) const
{
    return prepared.forValues(values)->redact(std::move(text));
}

} // namespace corvane
