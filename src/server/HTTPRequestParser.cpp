/*
 * Turns bytes that arrive in any portions into one request. `feed` gathers them until the blank
 * line that ends the head, `parseHead` reads the method, target and headers, and `feed` then waits
 * for the body length the head declared. The free functions work on text alone and keep no state;
 * `parseHead` uses two of them, for the body length and for the path and query.
 */
#include "server/HTTPRequestParser.h"

#include <QStringConverter>
#include <QUrl>
#include <QUrlQuery>

#include <cctype>

namespace corvane {

namespace {

const QByteArray headTerminator = QByteArrayLiteral("\r\n\r\n");

// Spaces and tabs only, the way header values are trimmed.
QString trimmedHeaderValue(QStringView value)
{
    qsizetype begin = 0;
    qsizetype end = value.size();
    while (begin < end && (value[begin] == u' ' || value[begin] == u'\t'))
        ++begin;
    while (end > begin && (value[end - 1] == u' ' || value[end - 1] == u'\t'))
        --end;
    return value.sliced(begin, end - begin).toString();
}

} // namespace

HTTPRequestParser::State HTTPRequestParser::feed(const QByteArray &bytes)
{
    if (m_state != State::Incomplete)
        return m_state;
    m_buffer += bytes;

    if (m_bodyStart < 0 && !m_unusableHead) {
        // With 10 bytes read and no terminator among them, the next search starts at 7, so a head
        // that trickles in isn't scanned from its start each time.
        const qsizetype headEnd = m_buffer.indexOf(headTerminator, m_searchFrom);
        if (headEnd < 0) {
            // The terminator may straddle the bytes read so far and the next ones.
            m_searchFrom = std::max<qsizetype>(0, m_buffer.size() - (headTerminator.size() - 1));
        } else {
            m_state = parseHead(headEnd);
            if (m_state == State::Invalid)
                return m_state;
        }
    }

    // `parseHead` answers Incomplete for a usable head and an unusable one alike; only the usable
    // one sets `m_bodyStart`. A request that arrived whole completes in this same call.
    if (m_bodyStart >= 0) {
        // A usable head bounds the buffer by itself: at most head plus the declared body.
        if (m_buffer.size() - m_bodyStart < m_bodyLength)
            return m_state;
        // The body is copied out before the buffer is cleared, and bytes after it go with the
        // buffer. `m_bodyStart` stays set, so `hasHead` still holds afterwards.
        m_request.body = m_buffer.mid(m_bodyStart, m_bodyLength);
        m_buffer.clear();
        m_state = State::Complete;
        return m_state;
    }

    // Reached only while there is no usable head. Exactly `maxBodyBytes` still waits; one byte
    // more is Invalid.
    if (m_buffer.size() > maxBodyBytes)
        m_state = State::Invalid;
    return m_state;
}

HTTPRequestParser::State HTTPRequestParser::parseHead(qsizetype headEnd)
{
    auto toUtf16 = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString head = toUtf16(QByteArrayView(m_buffer).first(headEnd));
    const QStringList lines = head.split(QStringLiteral("\r\n"));

    const QStringList words = lines.first().split(u' ', Qt::SkipEmptyParts);
    if (words.size() < 2) {
        // Not a request; keep reading (within the byte limit) until the peer gives up.
        m_unusableHead = true;
        return State::Incomplete;
    }

    APIRequest request;
    request.method = words[0].toUpper();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString &line = lines[i];
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QString name = line.first(colon).toLower();
        // Looked up before the insert below, which would otherwise make the first Host count as a
        // repeat. Names are lowercased, so "HOST" and "host" are the same.
        if (name == u"host" && request.headers.contains(name))
            m_repeatedHost = true;
        request.headers.insert(name, trimmedHeaderValue(QStringView(line).sliced(colon + 1)));
    }

    const auto length = parseContentLength(request.headers.value(QStringLiteral("content-length"), QStringLiteral("0")));
    if (!length)
        return State::Invalid;

    splitRequestTarget(words[1], request);
    m_request = std::move(request);
    // Set only after the length has been accepted and `m_request` filled, since `hasHead` reads
    // it. A head of 100 bytes puts the body at 104.
    m_bodyStart = headEnd + headTerminator.size();
    m_bodyLength = *length;
    return State::Incomplete;
}

// "+12" gives 12 and "-0" gives 0, while "-5", a lone sign and an empty text give nothing.
std::optional<qsizetype> parseContentLength(const QString &text)
{
    QStringView digits(text);
    bool negative = false;
    if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-')) {
        negative = digits.front() == u'-';
        digits = digits.sliced(1);
    }
    if (digits.isEmpty())
        return std::nullopt;
    qsizetype value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        // Checked after each digit, so a long row of digits is refused before `value` can
        // overflow.
        if (value > HTTPRequestParser::maxBodyBytes)
            return std::nullopt;
    }
    if (negative && value != 0)
        return std::nullopt;
    return value;
}

void splitRequestTarget(const QString &target, APIRequest &request)
{
    const QUrl url(QStringLiteral("http://localhost") + target, QUrl::StrictMode);
    if (!url.isValid()) {
        request.path = target;
        return;
    }
    request.path = url.path(QUrl::FullyDecoded);
    const QUrlQuery query(url);
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded))
        request.query.insert(name, value);
}

std::optional<QString> strictPercentDecoded(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // Every "%" must start two hexadecimal digits; QByteArray's own decoding would keep a stray one.
    for (qsizetype i = utf8.indexOf('%'); i >= 0; i = utf8.indexOf('%', i + 1)) {
        // A "%" with fewer than two characters after it fails on the length, as in "%4". The casts
        // matter because `isxdigit` is undefined for negative values.
        if (i + 2 >= utf8.size() || !std::isxdigit(static_cast<unsigned char>(utf8[i + 1]))
            || !std::isxdigit(static_cast<unsigned char>(utf8[i + 2])))
            return std::nullopt;
    }
    auto toUtf16 = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = toUtf16(QByteArray::fromPercentEncoding(utf8));
    // Asked only after the conversion to QString, which does the decoding. "%FF" passes the digit
    // check above but fails here.
    if (toUtf16.hasError())
        return std::nullopt;
    return decoded;
}

} // namespace corvane
