/*
 * Turns an authenticator secret into the six-digit code for a moment in time. The secret is
 * trimmed, decoded from base32 into key bytes and used to sign the number of the 30-second step,
 * and the digits are cut from that signature. Nothing is kept between calls.
 */
#include "browser/OneTimeCode.h"

#include "model/Text.h"

#include <QMessageAuthenticationCode>
#include <QtEndian>

namespace corvane {

std::optional<QByteArray> base32Decode(const QString &text)
{
    static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
    QByteArray bytes;
    quint32 buffer = 0;
    int bits = 0;
    bool any = false;
    for (const QChar c : text.toUpper()) {
        if (c == u' ' || c == u'-' || c == u'=')
            continue;
        const qsizetype index = alphabet.indexOf(c);
        if (index < 0)
            return std::nullopt;
        any = true;
        // Bits already written out are not cleared but shift out at the top; at most 12 pending
        // bits matter. "MY" gives 12 and 24, so the buffer is 408 with 10 bits, and 408 >> 2
        // yields the byte 0x66.
        buffer = (buffer << 5) | quint32(index);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            bytes.append(char((buffer >> bits) & 0xFF));
        }
    }
    if (!any || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

QString normalizedTOTPSecret(const QString &secret)
{
    return text::trimmed(secret);
}

std::optional<QString> totpCode(const QString &secret, const QDateTime &at)
{
    const std::optional<QByteArray> key = base32Decode(normalizedTOTPSecret(secret));
    if (!key)
        return std::nullopt;
    // Times before 1970 count as step 0, since a negative number would turn into a huge unsigned
    // one. Second 59 lies in step 1.
    const quint64 counter = quint64(std::max<qint64>(at.toSecsSinceEpoch(), 0)) / 30;
    QByteArray message(8, '\0');
    qToBigEndian(counter, message.data());
    const QByteArray mac = QMessageAuthenticationCode::hash(message, *key, QCryptographicHash::Sha1);
    // The offset is 0 to 15, so the four bytes read from there end at index 18 at the latest,
    // inside the 20 bytes of SHA-1.
    const int offset = mac.at(mac.size() - 1) & 0x0F;
    const quint32 value = (quint32(uchar(mac.at(offset)) & 0x7F) << 24) | (quint32(uchar(mac.at(offset + 1))) << 16)
        | (quint32(uchar(mac.at(offset + 2))) << 8) | quint32(uchar(mac.at(offset + 3)));
    // Leading zeros belong to the code: 5000042 leaves 42, shown as "000042".
    return QStringLiteral("%1").arg(value % 1000000, 6, 10, QLatin1Char('0'));
}

} // namespace corvane
