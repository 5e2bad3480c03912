#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace corvane {

// Base32 as authenticator apps write their secrets: any case, spaces, "-" and "=" anywhere
// are ignored; trailing bits are dropped. Absent when nothing or no whole byte remains, or when
// any other character appears (tabs and newlines included).
std::optional<QByteArray> base32Decode(const QString &text);

// The secret as validation and the sign-in read it: trimmed of white space and newlines at
// both ends, so a secret that passes validation always gives a code.
QString normalizedTOTPSecret(const QString &secret);

// The six-digit time-based code of the 30-second step holding `at` (HMAC-SHA1); absent when
// the secret does not decode.
std::optional<QString> totpCode(const QString &secret, const QDateTime &at);

} // namespace corvane
