#include "logging/Redactor.h"

#include "model/Text.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>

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
using ShapeSet = unsigned;

bool startsWithAt(QStringView text, qsizetype at, std::u16string_view run)
{
    return at >= 0 && text.size() - at >= qsizetype(run.size())
           && std::u16string_view(text.utf16() + at, run.size()) == run;
}

bool isOneOf(QStringView text, qsizetype at, std::u16string_view characters)
{
    return at >= 0 && at < text.size() && characters.find(text.utf16()[at]) != std::u16string_view::npos;
}

bool isTriggerCharacter(char16_t c)
{
    return c == u'-' || c == u'_' || c == u'K' || (c | 0x20) == u'b';
}

// Bit k set: units[k] is one of '-', '_', 'K', 'b' and 'B', the characters at which
// possibleShapes() looks around; eight code units at once, as most text holds none of these for
// long stretches.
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
    unsigned mask = 0;
    for (int k = 0; k < 8; ++k)
        mask |= unsigned(isTriggerCharacter(units[k])) << k;
    return mask;
#endif
}

// The shapes whose fixed characters lie around units[at]. A single neighbouring character is
// tested before a whole run is compared, as most of these characters are ordinary text.
ShapeSet shapesAt(QStringView text, qsizetype at)
{
    const char16_t *units = text.utf16();
    const auto unitAt = [&](qsizetype i) { return i >= 0 && i < text.size() ? units[i] : char16_t(0); };
    ShapeSet shapes = 0;
    switch (units[at]) {
    case u'-':
        if (unitAt(at + 1) == u'-' && startsWithAt(text, at, u"-----BEGIN "))
            shapes |= 1u << 0;
        if (unitAt(at - 1) == u'k' && unitAt(at - 2) == u's') {
            shapes |= 1u << 2;
            if (startsWithAt(text, at - 2, u"sk-ant-"))
                shapes |= 1u << 1;
        }
        if (unitAt(at - 4) == u'x' && startsWithAt(text, at - 4, u"xox") && isOneOf(text, at - 1, u"baprs"))
            shapes |= 1u << 5;
        break;
    case u'_':
        if (unitAt(at - 2) == u'h' && unitAt(at - 3) == u'g' && isOneOf(text, at - 1, u"pousr"))
            shapes |= 1u << 3;
        if (unitAt(at - 1) == u'b' && startsWithAt(text, at - 6, u"github_pat_"))
            shapes |= 1u << 4;
        if (unitAt(at - 1) == u'k' && unitAt(at - 2) == u'p')
            shapes |= 1u << 7;
        break;
    case u'K':
        if (unitAt(at - 1) == u'A' && startsWithAt(text, at - 1, u"AKIA"))
            shapes |= 1u << 6;
        break;
    default: // [Bb][Ee][Aa][Rr][Ee][Rr]; bit 5 makes an ASCII capital small
        if ((unitAt(at + 1) | 0x20) == u'e' && text.size() - at >= 6) {
            bool bearer = true;
            for (qsizetype i = 2; i < 6 && bearer; ++i)
                bearer = (units[at + i] | 0x20) == u"bearer"[i];
            if (bearer)
                shapes |= 1u << 8;
        }
        break;
    }
    return shapes;
}

ShapeSet possibleShapes(QStringView text)
{
    ShapeSet shapes = 0;
    const char16_t *units = text.utf16();
    qsizetype at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        for (unsigned found = triggerCharacters(units + at); found; found &= found - 1)
            shapes |= shapesAt(text, at + std::countr_zero(found));
    }
    for (; at < text.size(); ++at) {
        if (isTriggerCharacter(units[at]))
            shapes |= shapesAt(text, at);
    }
    return shapes;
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
        m_secrets.push_back({value, QStringMatcher(value, Qt::CaseSensitive)});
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
