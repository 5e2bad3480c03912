/*
 * Checks the rules for server definitions, request bodies and stored values, with no daemon or
 * network involved. In the table-driven tests a function ending in _data fills the rows, and Qt
 * runs the function of the same name once per row. The validation tests compare the complete list
 * returned by problems(), so the wording of the messages and their order are both fixed here. Many
 * rows start from a valid value made by a small helper and change one part of it, which ties the
 * expected result to that part.
 */
#include "remote/RemoteFormats.h"
#include "remote/RemotePayloads.h"
#include "remote/RemoteServer.h"
#include "support/TestMain.h"

#include <QTest>

using namespace corvane;

namespace {

// 64 digits: the group of twelve five times, then four more. Rows cut or change it to get an
// invalid or a different pin.
const QString fp64 = QStringLiteral("ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12");

// The id is fixed so that text derived from it can be compared with literals. With just a URL
// given, the rest of the definition is valid: a pinned server with a full fingerprint and a user.
RemoteServer server(const QString &url, RemoteServer::Trust trust = RemoteServer::Trust::pinned,
                    const QString &fingerprint = fp64, const QString &username = QStringLiteral("ana"))
{
    RemoteServer s;
    s.id = QUuid(QStringLiteral("{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"));
    s.name = QStringLiteral("Build box");
    s.url = url;
    s.fingerprint = fingerprint;
    s.username = username;
    s.trust = trust;
    return s;
}

} // namespace

class ServerDefinitionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void problems_data();
    void problems();
    void fingerprintsNormalise();
    void entriesReadAndWrite();
    void bindingKey_data();
    void bindingKey();
    void storedTokens_data();
    void storedTokens();
    void pathSegments();
    void projectIdentity();
    void settingsChangeProblems_data();
    void settingsChangeProblems();
    void addProjectProblems_data();
    void addProjectProblems();
    void payloadsWriteOnlyWhatIsSet();
    void sandboxesNeedEveryMember();
};

// An empty list means the definition is accepted.
void ServerDefinitionsTest::problems_data()
{
    QTest::addColumn<RemoteServer>("definition");
    QTest::addColumn<QStringList>("expected");
    using T = RemoteServer::Trust;
    const QString shape = QStringLiteral("the URL looks like https://build-box.example.net:8443");
    const QString domain = QStringLiteral("a public certificate needs the server's domain name, e.g. https://corvane.example.com");

    // Spaces around the URL and a single closing slash are tolerated; a path or a user, as in the
    // next two rows, is not.
    QTest::newRow("spaces and one slash") << server(QStringLiteral("  https://box.example.net:8443/ ")) << QStringList{};
    QTest::newRow("path") << server(QStringLiteral("https://box.example.net/api")) << QStringList{shape};
    QTest::newRow("user") << server(QStringLiteral("https://me@box.example.net")) << QStringList{shape};
    // Spaces alone count as missing for the user, and for the name below. The checks don't stop at
    // the first problem, so all three are reported. The missing pin isn't mentioned while the URL
    // itself can't be read.
    RemoteServer empty = server(QStringLiteral("::not a url"), T::pinned, QString(), QStringLiteral("  "));
    empty.name = QStringLiteral(" ");
    QTest::newRow("three at once") << empty
                                   << QStringList{QStringLiteral("name is required"), shape,
                                                  QStringLiteral("username is required")};
    // Plain http is accepted for this computer, and there is no certificate to pin, so the empty
    // fingerprint passes.
    QTest::newRow("http loopback, no pin") << server(QStringLiteral("http://localhost:7777"), T::pinned, QString())
                                           << QStringList{};
    QTest::newRow("http [::1]") << server(QStringLiteral("http://[::1]:7777"), T::pinned, QString()) << QStringList{};
    QTest::newRow("http elsewhere")
        << server(QStringLiteral("http://box.example.net"), T::pinned, QString())
        << QStringList{QStringLiteral("use https (plain http only for a server on this computer)")};
    QTest::newRow("ftp") << server(QStringLiteral("ftp://box.example.net")) << QStringList{QStringLiteral("the URL must start with https://")};
    // One digit short of the 64 that are needed.
    QTest::newRow("63 digits") << server(QStringLiteral("https://box.example.net"), T::pinned, fp64.left(63))
                               << QStringList{QStringLiteral("the certificate fingerprint is 64 hex digits (corvaned fingerprint)")};
    // Numeric addresses, bracketed or not, and names without a dot are refused for public
    // certificates, which need a full domain name.
    QTest::newRow("public on address") << server(QStringLiteral("https://10.0.0.2"), T::publicCertificate) << QStringList{domain};
    QTest::newRow("public bracketed") << server(QStringLiteral("https://[fe80::1]"), T::publicCertificate) << QStringList{domain};
    QTest::newRow("public single label") << server(QStringLiteral("https://buildbox"), T::publicCertificate) << QStringList{domain};
    // Fails twice: the scheme isn't https, and "localhost" isn't a domain name with a dot. The
    // loopback exception doesn't help here.
    QTest::newRow("public over http loopback")
        << server(QStringLiteral("http://localhost"), T::publicCertificate)
        << QStringList{QStringLiteral("a public certificate needs https"), domain};
    // The empty fingerprint is fine, since the pin plays no part in this kind of trust.
    QTest::newRow("public fine") << server(QStringLiteral("https://box.example.net"), T::publicCertificate, QString())
                                 << QStringList{};
}

void ServerDefinitionsTest::problems()
{
    QFETCH(RemoteServer, definition);
    QFETCH(QStringList, expected);
    QCOMPARE(definition.problems(), expected);
}

// The normal form is upper-case pairs joined by colons, and anything that doesn't hold exactly 64
// hex digits gives no result.
void ServerDefinitionsTest::fingerprintsNormalise()
{
    const QString normal = *normalizedFingerprint(fp64);
    // 32 pairs make 64 characters, and the 31 colons between them bring it to 95.
    QCOMPARE(normal.size(), 95);
    QVERIFY(normal.startsWith(QLatin1String("AB:12:CD:34")));
    // The prefix "pin: " contains no hex digit, so the count stays at 64; the space in the middle
    // and the mixed case don't matter either.
    QCOMPARE(normalizedFingerprint(QStringLiteral("pin: ") + fp64.toUpper().left(10) + QStringLiteral(" ") + fp64.mid(10)), normal);
    // Normalising twice changes nothing, so a value read back from a store can go through it
    // again.
    QCOMPARE(normalizedFingerprint(normal), normal);
    // 65 digits are refused and not cut to 64.
    QVERIFY(!normalizedFingerprint(fp64 + QStringLiteral("a")));
    QVERIFY(!normalizedFingerprint(fp64.left(63)));

    // With no pin the text simply ends after the label and its space.
    QCOMPARE(server(QStringLiteral("https://x.example"), RemoteServer::Trust::pinned, QString()).trustSummary(),
             QStringLiteral("Certificate SHA-256 "));
    // The host appears in lower case and without the port.
    QCOMPARE(server(QStringLiteral("https://Box.example.net:8443"), RemoteServer::Trust::publicCertificate).trustSummary(),
             QStringLiteral("Certificate from a public authority for box.example.net, checked by Linux"));
}

void ServerDefinitionsTest::entriesReadAndWrite()
{
    const RemoteServer s = server(QStringLiteral("https://box.example.net"), RemoteServer::Trust::publicCertificate);
    const JSONValue json = s.toJson();
    // The id is written in upper case without braces, the form that projectIdentity below also
    // expects.
    QCOMPARE(json.lookup(QStringLiteral("id"))->toString(), QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301"));
    QCOMPARE(json.lookup(QStringLiteral("trust"))->toString(), QStringLiteral("publicCertificate"));
    QCOMPARE(RemoteServer::fromJson(json).value(), s);

    // An entry without a trust member reads as pinned. An unknown value, tried next, is an error
    // and doesn't fall back to pinned.
    JSONValue::Object noTrust = json.toObject();
    noTrust.erase(QStringLiteral("trust"));
    QCOMPARE(RemoteServer::fromJson(noTrust)->trust, RemoteServer::Trust::pinned);
    JSONValue::Object badTrust = json.toObject();
    badTrust[QStringLiteral("trust")] = QStringLiteral("tofu");
    QVERIFY(!RemoteServer::fromJson(badTrust).ok());
    // A missing name makes the whole entry unreadable.
    JSONValue::Object noName = json.toObject();
    noName.erase(QStringLiteral("name"));
    QVERIFY(!RemoteServer::fromJson(noName).ok());
}

void ServerDefinitionsTest::bindingKey_data()
{
    QTest::addColumn<RemoteServer>("other");
    QTest::addColumn<bool>("same");
    using T = RemoteServer::Trust;
    QTest::newRow("host case") << server(QStringLiteral("https://BOX.example.net")) << true;
    // 443 is the default port of https, so writing it out changes nothing.
    QTest::newRow("port 443 written") << server(QStringLiteral("https://box.example.net:443/")) << true;
    QTest::newRow("spaces around user") << server(QStringLiteral("https://box.example.net"), T::pinned, fp64, QStringLiteral(" ana ")) << true;
    QTest::newRow("fingerprint spelling") << server(QStringLiteral("https://box.example.net"), T::pinned, fp64.toUpper()) << true;
    // Host and port are the same as in the reference, which leaves the scheme as the difference.
    QTest::newRow("scheme") << server(QStringLiteral("http://box.example.net:443")) << false;
    QTest::newRow("host") << server(QStringLiteral("https://box2.example.net")) << false;
    QTest::newRow("port") << server(QStringLiteral("https://box.example.net:8443")) << false;
    QTest::newRow("trust") << server(QStringLiteral("https://box.example.net"), T::publicCertificate) << false;
    // Replaces the first digit, so "ab12..." becomes "cb12...": still a valid pin, but another
    // one.
    QTest::newRow("pin") << server(QStringLiteral("https://box.example.net"), T::pinned, QString(fp64).replace(0, 1, QStringLiteral("c"))) << false;
    QTest::newRow("user") << server(QStringLiteral("https://box.example.net"), T::pinned, fp64, QStringLiteral("bo")) << false;
}

void ServerDefinitionsTest::bindingKey()
{
    QFETCH(RemoteServer, other);
    QFETCH(bool, same);
    const QString key = sessionBindingKey(server(QStringLiteral("https://box.example.net")));
    // The length is fixed, and the parsing of stored tokens depends on it: 63 characters in the
    // key's place are refused.
    QCOMPARE(key.size(), 64);
    QCOMPARE(sessionBindingKey(other) == key, same);
}

// A stored value is "v1:", the 64-character binding key, a colon and the token. The rows take away
// or change one part at a time, and an empty expected token means that nothing usable is found.
void ServerDefinitionsTest::storedTokens_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("token");
    const RemoteServer s = server(QStringLiteral("https://box.example.net"));
    const QString key = sessionBindingKey(s);
    QTest::newRow("good") << storedTokenValue(s, QStringLiteral("tok")) << QStringLiteral("tok");
    // The colon after the key ends it; later colons belong to the token.
    QTest::newRow("token with colons") << QStringLiteral("v1:") + key + QStringLiteral(":a:b:c") << QStringLiteral("a:b:c");
    QTest::newRow("no prefix") << key + QStringLiteral(":tok") << QString();
    QTest::newRow("no colon") << QStringLiteral("v1:") + key << QString();
    QTest::newRow("short key") << QStringLiteral("v1:") + key.left(63) + QStringLiteral(":tok") << QString();
    QTest::newRow("other key") << QStringLiteral("v1:") + QString(64, QLatin1Char('0')) + QStringLiteral(":tok") << QString();
    QTest::newRow("empty token") << QStringLiteral("v1:") + key + QStringLiteral(":") << QString();
}

void ServerDefinitionsTest::storedTokens()
{
    QFETCH(QString, stored);
    QFETCH(QString, token);
    const auto got = tokenFromStoredValue(stored, server(QStringLiteral("https://box.example.net")));
    // A refused value gives no token, which is turned into the empty string the rows use.
    QCOMPARE(got.value_or(QString()), token);
}

void ServerDefinitionsTest::pathSegments()
{
    // The slash is encoded too, so a project name stays one segment of the path and can't add
    // another.
    QCOMPARE(percentEncodedPathSegment(QStringLiteral("web app/x")), QStringLiteral("web%20app%2Fx"));
    QCOMPARE(percentEncodedPathSegment(QStringLiteral("a-b.c_d~e")), QStringLiteral("a-b.c_d~e"));
    // Encoding works on the UTF-8 bytes: "é" is C3 A9 and gives two escapes. A percent sign
    // becomes %25, so it can't be read as the start of an escape.
    QCOMPARE(percentEncodedPathSegment(QStringLiteral("é%")), QStringLiteral("%C3%A9%25"));
}

void ServerDefinitionsTest::projectIdentity()
{
    const QUuid serverId(QStringLiteral("{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"));
    const auto a = remoteProjectIdentity(serverId, QStringLiteral("web"));
    // The same server and name give the same id on each call, so a project can be recognised again
    // later.
    QCOMPARE(remoteProjectIdentity(serverId, QStringLiteral("web")).id, a.id);
    // The name is used as it is: a closing slash is not trimmed and leads to another project.
    QVERIFY(remoteProjectIdentity(serverId, QStringLiteral("web/")).id != a.id);
    QCOMPARE(a.id.version(), QUuid::Sha1); // the version-5 bits
    QCOMPARE(a.id.variant(), QUuid::DCE);
    // Seed "<UPPER UUID>/web" hashed with SHA-256: the first 16 bytes with the bits set, and byte 16 & 7.
    const QByteArray digest = QCryptographicHash::hash("3F2504E0-4F89-11D3-9A0C-0305E82C3301/web", QCryptographicHash::Sha256);
    QByteArray bytes = digest.left(16);
    // Keeps the low four bits and sets the high ones to 5: 0xAB becomes 0x5B. The cast avoids sign
    // extension where char is signed.
    bytes[6] = char((uchar(bytes[6]) & 0x0F) | 0x50);
    // Keeps the low six bits and sets the top two to 10: 0xFF becomes 0xBF.
    bytes[8] = char((uchar(bytes[8]) & 0x3F) | 0x80);
    QCOMPARE(a.id.toRfc4122(), bytes);
    // Masking with 7 gives a colour index from 0 to 7: a byte of 0x1D gives 5.
    QCOMPARE(a.colorIndex, uchar(digest[16]) & 7);
    QCOMPARE(remoteTokenAccount(serverId), QStringLiteral("remote_token_3F2504E0-4F89-11D3-9A0C-0305E82C3301"));
}

void ServerDefinitionsTest::settingsChangeProblems_data()
{
    QTest::addColumn<RemoteSettingsChange>("change");
    QTest::addColumn<QStringList>("expected");
    RemoteSettingsChange gateway;
    gateway.gateway = GatewaySettings{};
    // A URL with a user and password in it is refused with the same message as one that isn't
    // http(s).
    gateway.gateway->baseURL = QStringLiteral("https://me:pw@gw.example");
    // The check is case-sensitive: the accepted spelling is "bearer".
    gateway.gateway->authHeader = QStringLiteral("Bearer");
    gateway.gateway->codexModel = QStringLiteral("a\nb");
    QTest::newRow("gateway") << gateway
                             << QStringList{QStringLiteral("The gateway base URL must be an http(s) URL."),
                                            QStringLiteral("The gateway auth header must be bearer or x-api-key."),
                                            QStringLiteral("Model names must be one line, up to 200 characters.")};
    RemoteSettingsChange limits;
    // Each value is just out of range: 51 agents against a maximum of 50, and zero for both
    // budgets. The message says "between $0", but zero itself is refused.
    limits.limits = HostLimits{51, 0.0, 0};
    QTest::newRow("limits") << limits
                            << QStringList{QStringLiteral("Agents at once must be between 1 and 50."),
                                           QStringLiteral("The daily budget must be between $0 and $1,000,000."),
                                           QStringLiteral("The daily token budget must be positive.")};
    RemoteSettingsChange fine;
    // The largest values for agents and money and the smallest token budget all pass.
    fine.limits = HostLimits{50, 1000000.0, 1};
    // Naming a section twice is not a problem.
    fine.reset = QStringList{QStringLiteral("gateway"), QStringLiteral("gateway")};
    QTest::newRow("edges pass") << fine << QStringList{};
    RemoteSettingsChange hosts;
    hosts.sandbox = SandboxDefaults{};
    // Emptied first so that the total below doesn't depend on the defaults.
    hosts.sandbox->allow.clear();
    // 494 good hosts and the 7 bad ones that follow make 501, one more than allowed.
    for (int i = 0; i < 494; ++i)
        hosts.sandbox->allow << QStringLiteral("h%1.example.com").arg(i);
    for (int i = 0; i < 7; ++i)
        hosts.sandbox->allow << QStringLiteral("bad host %1").arg(i);
    hosts.sandbox->cloudflareBridgeURL = QStringLiteral("http://bridge.example");
    QTest::newRow("501 hosts, seven bad")
        << hosts
        << QStringList{QStringLiteral("At most 500 hosts."),
                       QStringLiteral("Not valid hosts: bad host 0, bad host 1, bad host 2, bad host 3, bad host 4"),
                       QStringLiteral("The Cloudflare bridge URL must be an https URL.")};
    RemoteSettingsChange vars;
    // Section names are case-sensitive too: "gateway" passes above, this spelling doesn't.
    vars.reset = QStringList{QStringLiteral("Gateway")};
    // The name is valid, so the message is about the value: a carriage return counts as a line
    // break here.
    vars.set = std::map<QString, QString>{{QStringLiteral("OK_NAME"), QStringLiteral("a\rb")}};
    // Names to be removed are checked like names to be set; this one starts with a digit.
    vars.remove = QStringList{QStringLiteral("9LIVES")};
    QTest::newRow("reset and variables")
        << vars
        << QStringList{QStringLiteral("Unknown settings section to reset."),
                       QStringLiteral("OK_NAME: the value must be one line, up to 16 KB."),
                       QStringLiteral("9LIVES isn't a valid variable name.")};
}

void ServerDefinitionsTest::settingsChangeProblems()
{
    QFETCH(RemoteSettingsChange, change);
    QFETCH(QStringList, expected);
    QCOMPARE(change.problems(), expected);
}

void ServerDefinitionsTest::addProjectProblems_data()
{
    QTest::addColumn<RemoteAddProject>("body");
    QTest::addColumn<QStringList>("expected");
    const QString m1 = QStringLiteral("Use an https:// or SSH (git@host:org/repo.git) repository URL.");
    const QString m2 = QStringLiteral("Don't put credentials in the URL: set CORVANE_GITHUB_TOKEN or CORVANE_GITLAB_TOKEN in the server's variables.");
    const QString chars = QStringLiteral("Use letters, digits, spaces, dots, dashes and underscores in the project name.");
    const QString length = QStringLiteral("The project name must be 1 to 64 characters.");
    const QString path = QStringLiteral("The workflow path must be inside the repository, like WORKFLOW.md or config/WORKFLOW.md.");
    // Leaving out the workflow keeps it unset, which is different from giving an empty path.
    const auto body = [](QString name, QString repo, std::optional<QString> workflow = std::nullopt) {
        RemoteAddProject b;
        b.name = std::move(name);
        b.repo = std::move(repo);
        b.workflow = std::move(workflow);
        return b;
    };
    // Spaces around the name and a doubled slash in the workflow path are accepted.
    QTest::newRow("good") << body(QStringLiteral(" web app "), QStringLiteral("https://git.example/org/repo.git"),
                                  QStringLiteral("config//WORKFLOW.md")) << QStringList{};
    QTest::newRow("short ssh") << body(QStringLiteral("web"), QStringLiteral("git@git.example:org/repo.git")) << QStringList{};
    // A user in an ssh URL is normal and passes, whereas one in an https URL, as in a row below,
    // is treated as a credential.
    QTest::newRow("ssh url with user") << body(QStringLiteral("web"), QStringLiteral("ssh://git@git.example:22/org/r")) << QStringList{};
    // The underscores would also break the rule for the first character, shown in the next row,
    // but the length is reported alone.
    QTest::newRow("name 65") << body(QString(65, QLatin1Char('_')), QStringLiteral("git@h:p")) << QStringList{length};
    QTest::newRow("name underscore first") << body(QStringLiteral("_web"), QStringLiteral("git@h:p")) << QStringList{chars};
    QTest::newRow("name accent") << body(QStringLiteral("wéb"), QStringLiteral("git@h:p")) << QStringList{chars};
    QTest::newRow("http") << body(QStringLiteral("web"), QStringLiteral("http://git.example/org/r")) << QStringList{m1};
    QTest::newRow("https no path") << body(QStringLiteral("web"), QStringLiteral("https://git.example/")) << QStringList{m1};
    QTest::newRow("https user") << body(QStringLiteral("web"), QStringLiteral("https://tok@git.example/org/r")) << QStringList{m2};
    // A leading dash could make a command-line tool take the text for an option, so it is refused
    // even with a URL behind it.
    QTest::newRow("dash first") << body(QStringLiteral("web"), QStringLiteral("-uhttps://x/y")) << QStringList{m1};
    QTest::newRow("underscore host") << body(QStringLiteral("web"), QStringLiteral("git@git_x:org/r")) << QStringList{m1};
    QTest::newRow("ends after colon") << body(QStringLiteral("web"), QStringLiteral("git@git.example:")) << QStringList{m1};
    QTest::newRow("dotdot") << body(QStringLiteral("web"), QStringLiteral("git@h:p"), QStringLiteral("a/../b")) << QStringList{path};
    // Two dots are the parent folder and are refused; three are an ordinary folder name.
    QTest::newRow("three dots") << body(QStringLiteral("web"), QStringLiteral("git@h:p"), QStringLiteral("a/.../b")) << QStringList{};
    QTest::newRow("tilde") << body(QStringLiteral("web"), QStringLiteral("git@h:p"), QStringLiteral("~/W.md")) << QStringList{path};
    RemoteAddProject vars = body(QStringLiteral("web"), QStringLiteral("git@h:p"));
    // The map sorts by name, which sets the order of the messages. "1BAD" fails for its name and
    // again for its empty value. The lone carriage return in CR_ONLY passes here, unlike in a
    // settings change.
    vars.set = std::map<QString, QString>{{QStringLiteral("1BAD"), QString()},
                                          {QStringLiteral("CR_ONLY"), QStringLiteral("a\rb")},
                                          {QStringLiteral("BIG"), QString(16385, QLatin1Char('x'))},
                                          {QStringLiteral("FITS"), QString(8192, QChar(0x00E9))}};
    QTest::newRow("variables") << vars
                               << QStringList{QStringLiteral("1BAD isn't a valid variable name (letters, digits, _)."),
                                              QStringLiteral("1BAD: the value must be one line, up to 16 KB."),
                                              QStringLiteral("BIG: the value must be one line, up to 16 KB.")};
    RemoteAddProject logins = body(QStringLiteral("web"), QStringLiteral("git@h:p"));
    TestLogin good;
    good.name = QStringLiteral("staging");
    good.origins = {QStringLiteral("https://app.example")};
    good.username = QStringLiteral("qa");
    good.password = QStringLiteral("pw");
    TestLogin bad = good;
    bad.name = QStringLiteral("prod");
    // Has no scheme and carries a path, so it isn't an origin. The messages start with the login's
    // name, and the good login adds none.
    bad.origins = {QStringLiteral("app.example/login")};
    bad.password.clear();
    logins.logins = QList<TestLogin>{good, bad};
    QTest::newRow("logins") << logins
                            << QStringList{QStringLiteral("Login prod: app.example/login isn't an origin (scheme://host[:port])"),
                                           QStringLiteral("Login prod: password is required")};
}

void ServerDefinitionsTest::addProjectProblems()
{
    QFETCH(RemoteAddProject, body);
    QFETCH(QStringList, expected);
    QCOMPARE(body.problems(), expected);
}

void ServerDefinitionsTest::payloadsWriteOnlyWhatIsSet()
{
    RemoteSettingsChange change;
    change.set = std::map<QString, QString>{{QStringLiteral("A"), QStringLiteral("1")}};
    change.totp = QStringLiteral("123456");
    // Members that aren't set are left out and not written as null.
    QCOMPARE(change.toJson().jsonText(), QStringLiteral(R"({"set":{"A":"1"},"totp":"123456"})"));
    // A one-time code and an empty reset list change nothing by themselves, so this still counts
    // as empty.
    RemoteSettingsChange onlyCode;
    onlyCode.totp = QStringLiteral("1");
    onlyCode.reset = QStringList{};
    QVERIFY(onlyCode.isEmpty());
    QVERIFY(!change.isEmpty());

    RemoteAddProject add;
    add.name = QStringLiteral("web");
    add.repo = QStringLiteral("git@h:p");
    // False is a value that was set, so it is written; leaving the member unset would omit it,
    // like the workflow here.
    add.autoStart = false;
    QCOMPARE(add.toJson().jsonText(), QStringLiteral(R"({"auto_start":false,"name":"web","repo":"git@h:p"})"));
}

// Answers from a server are read strictly: a missing member makes the whole result empty and is
// not replaced by a default.
void ServerDefinitionsTest::sandboxesNeedEveryMember()
{
    RemoteSandboxes s;
    // The time is in UTC with whole seconds, the form that is written and accepted back.
    s.workspaces.append({QStringLiteral("web"), QStringLiteral("T-1"), QDateTime(QDate(2025, 1, 31), QTime(9, 30), Qt::UTC)});
    const JSONValue json = s.toJson();
    QCOMPARE(RemoteSandboxes::fromJson(json), s);
    QCOMPARE(json.lookupPath(QStringLiteral("workspaces"))->toArray().first().lookup(QStringLiteral("modified"))->toString(),
             QStringLiteral("2025-01-31T09:30:00Z"));

    JSONValue::Object missing = json.toObject();
    missing.erase(QStringLiteral("running_containers"));
    QVERIFY(!RemoteSandboxes::fromJson(missing));
    JSONValue::Object fraction = json.toObject();
    // One date with a fraction of a second is enough to refuse the whole answer.
    fraction[QStringLiteral("workspaces")] = JSONValue::array(
        {JSONValue{{"project", "web"}, {"key", "T-1"}, {"modified", "2025-01-31T09:30:00.250Z"}}});
    QVERIFY(!RemoteSandboxes::fromJson(fraction));
    JSONValue::Object nullDate = json.toObject();
    // A null date is allowed and reads as no date, so the entry itself is kept.
    nullDate[QStringLiteral("workspaces")] = JSONValue::array({JSONValue{{"project", "web"}, {"key", "T-1"}, {"modified", nullptr}}});
    QVERIFY(!RemoteSandboxes::fromJson(nullDate)->workspaces.first().modified);

    RemoteServerSettings settings;
    settings.limits.maxConcurrentAgents = 3;
    JSONValue::Object noEdit = settings.toJson().toObject();
    QCOMPARE(RemoteServerSettings::fromJson(noEdit), settings);
    // The unchanged object is read back first, so the failure below can be put down to this one
    // missing member.
    noEdit.erase(QStringLiteral("can_edit"));
    QVERIFY(!RemoteServerSettings::fromJson(noEdit));
}

PLINDOR_TEST_MAIN(ServerDefinitionsTest)
#include "tst_serverdefinitions.moc"
