/*
 * Decides which saved logins are usable and on which pages, and describes them to the agent.
 * parseLoginOrigin is the one reader of origin texts: validation rejects what it cannot parse, and
 * matching compares its scheme, host and port with those of the page. The tool description and
 * prompt note are built from the list as given, so filtering with validTestLogins comes before;
 * they carry names and usernames but not passwords or secrets.
 */
#include "browser/TestLogins.h"

#include "browser/OneTimeCode.h"
#include "model/Text.h"

#include <QRegularExpression>
#include <QUrl>

namespace corvane {

namespace {

// Works on whole code points, so letters of other scripts count too.
bool isLetterOrNumber(char32_t c)
{
    return QChar::isLetterOrNumber(c);
}

// Expects the host without its "*." prefix. Letters, digits, dots and hyphens pass, so a bracketed
// IPv6 address or a "*" further in is refused.
bool isHostBody(const QString &body)
{
    if (body.isEmpty() || body.startsWith(u'.') || body.endsWith(u'.'))
        return false;
    for (const char32_t c : body.toUcs4()) {
        if (!isLetterOrNumber(c) && c != U'.' && c != U'-')
            return false;
    }
    return true;
}

std::optional<int> defaultPort(const QString &scheme)
{
    if (scheme == u"https")
        return 443;
    if (scheme == u"http")
        return 80;
    return std::nullopt;
}

// A host in the one form both sides are compared in: lower-case ASCII, an internationalised
// name in its punycode form ("bücher.de" and "xn--bcher-kva.de" are the same host). A "*."
// in front stays. A name that has no ASCII form is compared as written.
QString comparableHost(const QString &host)
{
    // The prefix is taken off for the conversion, since "*" is no part of a host name, and put
    // back afterwards.
    const bool wildcard = host.startsWith(u"*.");
    const QString name = wildcard ? host.mid(2) : host;
    const QByteArray ascii = QUrl::toAce(name);
    const QString normal = ascii.isEmpty() ? text::lower(name) : text::lower(QString::fromLatin1(ascii));
    return wildcard ? QStringLiteral("*.") + normal : normal;
}

} // namespace

std::optional<LoginOrigin> parseLoginOrigin(const QString &text)
{
    const QString lowered = text::lower(text::trimmed(text));
    const qsizetype separator = lowered.indexOf(u"://");
    if (separator < 0)
        return std::nullopt;
    LoginOrigin origin;
    origin.scheme = lowered.left(separator);
    if (origin.scheme != u"http" && origin.scheme != u"https")
        return std::nullopt;
    QString rest = lowered.mid(separator + 3);
    // Only one slash is dropped; a second one, or a path, is caught by the next check, as is user
    // info before an "@".
    if (rest.endsWith(u'/'))
        rest.chop(1);
    if (rest.isEmpty() || rest.contains(u'/') || rest.contains(u'@') || rest.contains(u'?') || rest.contains(u'#'))
        return std::nullopt;
    QString host = rest;
    const qsizetype colon = rest.indexOf(u':');
    // A bracketed host is not split at its colons; isHostBody then refuses it.
    if (colon >= 0 && !rest.startsWith(u'[')) {
        QString portText = rest.mid(colon + 1);
        if (portText.startsWith(u'+'))
            portText.remove(0, 1);
        bool ok = false;
        const int port = portText.toInt(&ok, 10);
        // "+80" is read as 80, while "++80", "-80", an empty port, 0 and 65536 are refused.
        if (!ok || portText.isEmpty() || !portText.front().isDigit() || port < 1 || port > 65535)
            return std::nullopt;
        origin.port = port;
        host = rest.left(colon);
    }
    const QString body = host.startsWith(u"*.") ? host.mid(2) : host;
    if (!isHostBody(body))
        return std::nullopt;
    origin.host = host;
    return origin;
}

// Collects every problem instead of stopping at the first, so they can be shown together.
QStringList testLoginProblems(const TestLogin &login)
{
    QStringList problems;
    // A name of spaces alone would pass the character check below, hence the separate test for
    // blank.
    bool nameOk = !text::isBlank(login.name);
    for (const char32_t c : login.name.toUcs4()) {
        if (!isLetterOrNumber(c) && c != U'-' && c != U'_' && c != U' ')
            nameOk = false;
    }
    if (!nameOk)
        problems << QStringLiteral("name: letters, digits, spaces, - and _");
    if (login.origins.isEmpty())
        problems << QStringLiteral("add at least one origin (e.g. http://localhost:3000)");
    for (const QString &origin : login.origins) {
        if (!parseLoginOrigin(origin))
            problems << origin + QStringLiteral(" isn't an origin (scheme://host[:port])");
    }
    if (login.username.isEmpty())
        problems << QStringLiteral("username is required");
    if (login.password.isEmpty())
        problems << QStringLiteral("password is required");
    // The secret is optional and a blank one counts as none; hasTOTPSecret also guards the
    // dereference.
    if (hasTOTPSecret(login) && !base32Decode(normalizedTOTPSecret(*login.totpSecret)))
        problems << QStringLiteral("the TOTP secret isn't valid base32");
    return problems;
}

QList<TestLogin> validTestLogins(const QList<TestLogin> &logins)
{
    QList<TestLogin> valid;
    for (const TestLogin &login : logins) {
        if (testLoginProblems(login).isEmpty())
            valid.append(login);
    }
    return valid;
}

bool hasTOTPSecret(const TestLogin &login)
{
    return login.totpSecret && !text::isBlank(*login.totpSecret);
}

// Scheme, port and host must all agree with one origin. An origin that does not parse is skipped,
// so it never matches.
bool testLoginMatches(const TestLogin &login, const QString &url)
{
    const QUrl page(url);
    const QString scheme = text::lower(page.scheme());
    const QString host = comparableHost(page.host(QUrl::EncodeUnicode));
    if (scheme.isEmpty() || host.isEmpty())
        return false;
    // QUrl gives -1 when no port is written. Filling in the default on both sides makes an https
    // origin without a port equal to a page on port 443.
    const std::optional<int> pagePort = page.port() >= 0 ? std::optional<int>(page.port()) : defaultPort(scheme);
    if (!pagePort)
        return false;
    for (const QString &text : login.origins) {
        const std::optional<LoginOrigin> origin = parseLoginOrigin(text);
        if (!origin || origin->scheme != scheme || origin->port.value_or(defaultPort(origin->scheme).value_or(-1)) != *pagePort)
            continue;
        const QString allowed = comparableHost(origin->host);
        // Dropping only the "*" keeps the dot: "*.shop.test" becomes ".shop.test", which fits
        // "app.shop.test" but neither "shop.test" nor "myshop.test".
        if (allowed.startsWith(u"*.") ? host.endsWith(allowed.mid(1)) : allowed == host)
            return true;
    }
    return false;
}

QString pageOrigin(const QString &url)
{
    const QUrl page(url);
    if (page.scheme().isEmpty() || page.host().isEmpty())
        return url;
    // Built from its parts, so user info in the address is left out. A port appears only when the
    // URL wrote one.
    QString origin = page.scheme() + QStringLiteral("://") + page.host();
    if (page.port() >= 0)
        origin += u':' + QString::number(page.port());
    return origin;
}

QString pageOriginAndPath(const QString &url)
{
    const QUrl page(url);
    if (page.scheme().isEmpty() || page.host().isEmpty()) {
        // Without a host there is no origin to build, so the text is cut at the first "?" or "#":
        // "about:blank?a=1" gives "about:blank".
        const qsizetype cut = url.indexOf(QRegularExpression(QStringLiteral("[?#]")));
        return cut < 0 ? url : url.left(cut);
    }
    return pageOrigin(url) + page.path(QUrl::FullyEncoded);
}

AgentToolSpec browserSignInToolSpec(const QList<TestLogin> &logins)
{
    // The one-time code is mentioned in the description only when at least one offered login has a
    // secret.
    const bool anyCode = std::any_of(logins.cbegin(), logins.cend(), hasTOTPSecret);
    QStringList entries;
    JSONValue::Array names;
    for (const TestLogin &login : logins) {
        entries << login.name + QStringLiteral(" (") + login.username + QStringLiteral(" on ")
                + login.origins.join(QStringLiteral(", ")) + (hasTOTPSecret(login) ? QStringLiteral(", with a one-time code") : QString())
                + QStringLiteral(")");
        names.append(JSONValue(login.name));
    }
    AgentToolSpec spec;
    spec.name = QStringLiteral("browser_sign_in");
    spec.mutates = true;
    spec.description =
        QStringLiteral("Sign in to the app in your browser with a saved test account. Open the sign-in page first "
                       "(browser_navigate), then call this: Plindor fills the username and password")
        + (anyCode ? QStringLiteral(" (and a one-time code when the account has one)") : QString())
        + QStringLiteral(" and submits. You never see the password; don't ask for it or try to read it back from the page. "
                         "Afterwards take a snapshot to check you're signed in. If it reports a captcha, an unexpected "
                         "second factor or SSO it can't follow, mention it in your hand-off (the operator can take control "
                         "of the browser). Saved logins: ")
        + entries.join(QStringLiteral("; ")) + QStringLiteral(".");
    // The enum limits the agent's choice to the names offered here.
    spec.inputSchema = JSONValue{
        {QStringLiteral("type"), JSONValue("object")},
        {QStringLiteral("properties"),
         JSONValue{{QStringLiteral("login"), JSONValue{{QStringLiteral("type"), JSONValue("string")}, {QStringLiteral("enum"), JSONValue(names)}}}}},
        {QStringLiteral("required"), JSONValue::array({JSONValue("login")})},
    };
    return spec;
}

// Keeps to names and usernames; the origins are given in the tool's description.
QString testLoginsPromptNote(const QList<TestLogin> &logins)
{
    QStringList entries;
    for (const TestLogin &login : logins)
        entries << login.name + QStringLiteral(" (") + login.username + QStringLiteral(")");
    return QStringLiteral("Saved test logins for the browser: ") + entries.join(QStringLiteral(", "))
        + QStringLiteral(". Sign in with the browser_sign_in tool instead of typing credentials.");
}

} // namespace corvane
