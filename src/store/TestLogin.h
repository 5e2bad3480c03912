#pragma once

#include "model/JSONValue.h"
#include "platform/Result.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace corvane {

// A saved test account with which an agent signs in to the app under work in its sandbox
// browser, without ever seeing the password. Kept in the secrets vault per project.
struct TestLogin
{
    QUuid id = QUuid::createUuid();
    QString name;
    QStringList origins; // each "scheme://host[:port]"
    QString username;
    QString password;
    std::optional<QString> totpSecret; // base32 secret of the one-time code factor

    // {"id", "name", "origins", "username", "password", "totp_secret" (only when present)}.
    JSONValue toJson() const;
    // Needs "name", "username" and "password"; a missing "id" gets a fresh one, missing
    // "origins" an empty list; the secret comes from "totp_secret", else the older "totpSecret".
    static Result<TestLogin, QString> fromJson(const JSONValue &json);

    friend bool operator==(const TestLogin &, const TestLogin &) = default;
};

size_t qHash(const TestLogin &login, size_t seed = 0) noexcept;

} // namespace corvane
