/*
 * Converts a test login to and from its JSON object and hashes it for Qt's hash containers.
 * Reading first demands the three required members, then checks their types, then takes the
 * optional ones, and stops at the first problem with an error text. Those errors name the key and
 * never the value, so no password or secret ends up in them.
 */
#include "store/TestLogin.h"

#include "store/RecordCoding.h"

#include <QHashFunctions>

namespace corvane {

JSONValue TestLogin::toJson() const
{
    JSONValue::Array originList;
    for (const QString &origin : origins)
        originList.append(JSONValue(origin));
    JSONValue::Object members{
        {QStringLiteral("id"), coding::uuid(id)},
        {QStringLiteral("name"), JSONValue(name)},
        {QStringLiteral("origins"), JSONValue(std::move(originList))},
        {QStringLiteral("username"), JSONValue(username)},
        {QStringLiteral("password"), JSONValue(password)},
    };
    // Tests presence, not content: a secret that is set but empty is still written.
    if (totpSecret)
        members.emplace(QStringLiteral("totp_secret"), JSONValue(*totpSecret));
    return JSONValue(std::move(members));
}

Result<TestLogin, QString> TestLogin::fromJson(const JSONValue &json)
{
    if (!json.isObject())
        return QStringLiteral("a test login must be a JSON object");
    const auto member = [&json](const char *key) { return json.lookup(QLatin1String(key)); };
    const auto name = member("name");
    const auto username = member("username");
    const auto password = member("password");
    if (coding::isMissing(name) || coding::isMissing(username) || coding::isMissing(password))
        return QStringLiteral("a test login needs name, username and password");

    // The login starts with a fresh random id, which stays when the JSON has none; reading such a
    // record twice therefore gives two logins that compare unequal.
    TestLogin login;
    const auto typeError = [](const char *key) { return QStringLiteral("test login: \"%1\" has the wrong type").arg(QLatin1String(key)); };
    const auto nameText = coding::readString(name);
    const auto usernameText = coding::readString(username);
    const auto passwordText = coding::readString(password);
    // Reports the first wrong member in the order name, username, password.
    if (!nameText || !usernameText || !passwordText)
        return typeError(!nameText ? "name" : !usernameText ? "username" : "password");
    login.name = *nameText;
    login.username = *usernameText;
    login.password = *passwordText;

    if (const auto id = member("id"); !coding::isMissing(id)) {
        const auto parsed = coding::readUuid(id);
        if (!parsed)
            return typeError("id");
        login.id = *parsed;
    }
    if (const auto origins = member("origins"); !coding::isMissing(origins)) {
        const auto list = coding::readStringList(origins);
        if (!list)
            return typeError("origins");
        login.origins = *list;
    }
    // The order sets the precedence: the older key is looked at only when the newer one is
    // missing. A newer key of the wrong type fails the read instead of falling back to the older.
    for (const char *key : {"totp_secret", "totpSecret"}) {
        const auto secret = member(key);
        if (coding::isMissing(secret))
            continue;
        login.totpSecret = coding::readString(secret);
        if (!login.totpSecret)
            return typeError(key);
        break;
    }
    return login;
}

size_t qHash(const TestLogin &login, size_t seed) noexcept
{
    // Every field that operator== compares is hashed. The has_value flag keeps an absent secret
    // apart from a present empty one, which value_or alone would hash alike.
    return qHashMulti(seed, login.id, login.name, login.origins, login.username, login.password,
                      login.totpSecret.value_or(QString()), login.totpSecret.has_value());
}

} // namespace corvane
