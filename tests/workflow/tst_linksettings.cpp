/*
 * Feeds small JSON snippets to LinkSettings::parse() and compares both halves of the result: the
 * entries it keeps and the exact error texts it collects. An entry with an error is left out, its
 * message joins the errors list, and the entries after it are still read. The table tests go
 * through packages() or services(), which wrap a bare array in a links object and pass it to
 * parseLinks(). A row gives the entries, the messages in order and the number of entries kept, so
 * a changed wording fails here as surely as a changed rule.
 */
#include "ConfigFixtures.h" // fixtures write "/" in URLs as "\/": moc misreads "//" inside raw strings
#include "support/TestMain.h"
#include "workflow/LinkSettings.h"

#include <QTest>

using namespace corvane;
using corvane::test::json;

namespace {

// A null argument means that the setting is absent, which reaches parse() as a null pointer and
// not as a JSON null. The third argument of parse() is always null here, so these tests say
// nothing about it.
LinkSettings parseLinks(const char *links, const char *shareWith = nullptr, const char *state = nullptr)
{
    // The parsed values are kept in locals because parse() gets only their addresses; they have to
    // outlive that call.
    const std::optional<JSONValue> l = links ? std::optional(json(links)) : std::nullopt;
    const std::optional<JSONValue> s = shareWith ? std::optional(json(shareWith)) : std::nullopt;
    const std::optional<JSONValue> t = state ? std::optional(json(state)) : std::nullopt;
    return LinkSettings::parse(l ? &*l : nullptr, s ? &*s : nullptr, nullptr, t ? &*t : nullptr);
}

// The entries are spliced in as text, so they must form a complete JSON array. The temporary byte
// array behind constData() lives until parseLinks() has returned, because both are in one full
// expression.
LinkSettings packages(const QString &entries)
{
    return parseLinks(("{\"packages\": " + entries + "}").toUtf8().constData());
}

LinkSettings services(const QString &entries)
{
    return parseLinks(("{\"services\": " + entries + "}").toUtf8().constData());
}

} // namespace

class TestLinkSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nameListsAndState()
    {
        // Without a links object the result is empty lists, no error and the default state, not a
        // failure.
        const LinkSettings only = parseLinks(nullptr, R"(["web"])");
        QVERIFY(only.packages.isEmpty() && only.services.isEmpty() && only.errors.isEmpty());
        QCOMPARE(only.shareWith, QStringList{"web"});
        QCOMPARE(only.linkedTaskState, QStringLiteral("Backlog"));

        // A bare string counts as a list of one name.
        QCOMPARE(parseLinks(nullptr, R"("api")").shareWith, QStringList{"api"});
        // Names are trimmed and blank ones dropped, a number becomes text, and nested arrays and
        // nulls are skipped. Duplicates stay, so "padded" comes out twice.
        QCOMPARE(parseLinks(nullptr, R"([" padded ", "", 7, ["x"], null, "padded"])").shareWith,
                 (QStringList{"padded", "7", "padded"}));
        QVERIFY(parseLinks(nullptr, R"({"a": 1})").shareWith.isEmpty());
        // The state is trimmed before it is tested for being blank, so three spaces fall back to
        // the default just as an absent value does.
        QCOMPARE(parseLinks(nullptr, nullptr, R"("   ")").linkedTaskState, QStringLiteral("Backlog"));
        QCOMPARE(parseLinks(nullptr, nullptr, R"(" Inbox ")").linkedTaskState, QStringLiteral("Inbox"));
        // A links value that isn't an object is ignored without a message.
        QCOMPARE(parseLinks(R"("x")").errors, QStringList{});
    }

    void packageRules_data()
    {
        QTest::addColumn<QString>("entries");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<int>("accepted");
        // The three ways to lack a name give the same message. With no usable name the entry is
        // identified by its index, which counts from 0 and includes refused entries. The last
        // entry also shows that from is matched without regard to case.
        QTest::newRow("plain string and blank name, later entries still read")
            << R"(["lib", {"name": " "}, {"name": ["x"]}, {"name": "ok", "from": "Source", "project": "core"}])"
            << QStringList{"links.packages[0]: name is required", "links.packages[1]: name is required",
                           "links.packages[2]: name is required"}
            << 1;
        QTest::newRow("unknown source")
            << R"([{"name": "left-pad", "from": "npm"}])"
            << QStringList{"links.packages left-pad: from must be registry, git or source"} << 0;
        // Only the scheme decides here, and its case doesn't matter: a and b are refused, c is
        // kept.
        QTest::newRow("git over http, scp form; HTTPS in capitals accepted")
            << R"([{"name": "a", "from": "git", "url": "http:\/\/h/r.git"}, {"name": "b", "from": "git", "url": "git@h:r.git"},
                  {"name": "c", "from": "git", "url": "HTTPS:\/\/h/r.git"}])"
            << QStringList{"links.packages a: url must be an https git URL",
                           "links.packages b: url must be an https git URL"}
            << 1;
        // The ref of the second package contains two dots, which the refs row refuses for a source
        // package. It passes here because a registry package's ref isn't examined.
        QTest::newRow("registry without a registry; a ref on a registry package is not tested")
            << R"([{"name": "a", "from": "registry"}, {"name": "@s/b", "from": "registry", "registry": "https:\/\/r", "ref": "..x"}])"
            << QStringList{"links.packages a: registry must be an http(s) URL"} << 1;
        // A leading dash and a double dot are refused, while a full 40-digit hexadecimal commit
        // hash is a valid ref.
        QTest::newRow("refs")
            << R"([{"name": "a", "from": "source", "project": "p", "ref": "-x"}, {"name": "b", "from": "source", "project": "p", "ref": "a..b"},
                  {"name": "c", "from": "source", "project": "p", "ref": "0123456789abcdef0123456789abcdef01234567"}])"
            << QStringList{"links.packages a: ref -x isn't a valid git ref",
                           "links.packages b: ref a..b isn't a valid git ref"}
            << 1;
        // Five refusals with four different messages: b and c share one, since a dash and a
        // leading digit both break the form of a variable name.
        QTest::newRow("token variables")
            << R"([{"name": "a", "from": "source", "project": "p", "token_env": "GITHUB_TOKEN"},
                  {"name": "b", "from": "source", "project": "p", "token_env": "MY-TOKEN"},
                  {"name": "c", "from": "source", "project": "p", "token_env": "1TOKEN"},
                  {"name": "d", "from": "source", "project": "p", "token_env": "OPENAI_API_KEY"},
                  {"name": "e", "from": "source", "project": "p", "token_env": "CORVANE_GITLAB_TOKEN"}])"
            << QStringList{"links.packages a: token_env GITHUB_TOKEN looks like a tracker or push credential",
                           "links.packages b: token_env MY-TOKEN isn't an environment variable name",
                           "links.packages c: token_env 1TOKEN isn't an environment variable name",
                           "links.packages d: token_env OPENAI_API_KEY is an agent credential",
                           "links.packages e: token_env CORVANE_GITLAB_TOKEN is reserved for Plindor's own git and "
                           "Cloudflare access"}
            << 0;
        // Letters are not limited to ASCII, so the name with ü is accepted.
        QTest::newRow("user names")
            << R"([{"name": "a", "from": "source", "project": "p", "username": "me@x"},
                  {"name": "b", "from": "source", "project": "p", "username": "a/b"},
                  {"name": "c", "from": "source", "project": "p", "username": "Jürgen.x_y-1"}])"
            << QStringList{"links.packages a: username may only contain letters, digits, - _ .",
                           "links.packages b: username may only contain letters, digits, - _ ."}
            << 1;
    }

    void packageRules()
    {
        QFETCH(QString, entries);
        const LinkSettings settings = packages(entries);
        QTEST(settings.errors, "errors");
        // The cast is needed because QTEST compares with the column's declared type, which is int,
        // while size() returns a wider integer.
        QTEST(int(settings.packages.size()), "accepted");
    }

    void acceptedPackageFields()
    {
        // Name and URL carry spaces and from is in capitals, so the checks below show the
        // normalized values. No username is given, which makes oauth2 the default.
        const LinkSettings settings = packages(
            R"([{"name": " @scope/ui ", "from": "GIT", "url": " https:\/\/git.example/ui.git ", "ref": "v2", "token_env": "UI_TOKEN"}])");
        // QCOMPARE returns from the test when it fails, so first() is never called on an empty
        // list.
        QCOMPARE(settings.packages.size(), 1);
        const PackageLink &package = settings.packages.first();
        QCOMPARE(package.name, QStringLiteral("@scope/ui"));
        QCOMPARE(package.from, PackageLink::From::git);
        QCOMPARE(package.url, QStringLiteral("https://git.example/ui.git"));
        QCOMPARE(package.ref, QStringLiteral("v2"));
        QCOMPARE(package.tokenEnv, QStringLiteral("UI_TOKEN"));
        QCOMPARE(package.username, QStringLiteral("oauth2"));
    }

    void serviceRules_data()
    {
        QTest::addColumn<QString>("entries");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<int>("accepted");
        // A name with a space or a full stop is treated like a missing one and is therefore
        // reported by index, not by name.
        QTest::newRow("names")
            << R"([{"name": "my api", "env": "A", "url": "https:\/\/x"}, {"name": "v1.2", "env": "B", "url": "https:\/\/x"},
                  {"name": "my_api-2", "env": "C", "url": "https:\/\/x"}])"
            << QStringList{"links.services[0]: name is required (letters, digits, - and _)",
                           "links.services[1]: name is required (letters, digits, - and _)"}
            << 1;
        // A service may use GITHUB_TOKEN, unlike a package's token_env, but only once: d takes it
        // and is kept, e is refused.
        QTest::newRow("env variables")
            << R"([{"name": "a", "url": "https:\/\/x"}, {"name": "b", "env": "OPENAI_API_KEY", "url": "https:\/\/x"},
                  {"name": "c", "env": "CORVANE_GITHUB_TOKEN", "url": "https:\/\/x"},
                  {"name": "d", "env": "GITHUB_TOKEN", "url": "https:\/\/x"}, {"name": "e", "env": "GITHUB_TOKEN", "url": "https:\/\/x"}])"
            << QStringList{"links.services a: env must be an environment variable name",
                           "links.services b: env OPENAI_API_KEY is reserved",
                           "links.services c: env CORVANE_GITHUB_TOKEN is reserved",
                           "links.services e: env GITHUB_TOKEN is used twice"}
            << 1;
        // Setting both url and project (a) and setting neither (b) give the same message. A user
        // name inside the URL is refused too (d). Service f is the one kept: its ref has the form
        // refused for e, but a ref is examined only beside a project.
        QTest::newRow("url or project")
            << R"([{"name": "a", "env": "A", "url": "https:\/\/x", "project": "p"}, {"name": "b", "env": "B"},
                  {"name": "c", "env": "C", "url": "ftp:\/\/x"}, {"name": "d", "env": "D", "url": "https:\/\/me@x"},
                  {"name": "e", "env": "E", "project": "p", "ref": "x..y"}, {"name": "f", "env": "F", "url": "https:\/\/x", "ref": "x..y"}])"
            << QStringList{"links.services a: set either url (a hosted service) or project (run it next to the agent)",
                           "links.services b: set either url (a hosted service) or project (run it next to the agent)",
                           "links.services c: url must be an http(s) URL", "links.services d: url must be an http(s) URL",
                           "links.services e: ref x..y isn't a valid git ref"}
            << 1;
    }

    void serviceRules()
    {
        QFETCH(QString, entries);
        const LinkSettings settings = services(entries);
        QTEST(settings.errors, "errors");
        QTEST(int(settings.services.size()), "accepted");
    }

    void serviceEnvMayNotRepeatAPackageToken()
    {
        // The services are written first, yet the package's error is expected first, so the two
        // lists are handled in a fixed order whatever the JSON says.
        const LinkSettings settings = parseLinks(R"({
            "services": [{"name": "api", "env": "API_TOKEN", "url": "https:\/\/x"}],
            "packages": [{"name": "a", "from": "source", "project": "p", "token_env": "API_TOKEN", "username": "x/y"}]})");
        // The package is refused for its user name, yet its token variable is taken.
        QCOMPARE(settings.errors, (QStringList{"links.packages a: username may only contain letters, digits, - _ .",
                                               "links.services api: env API_TOKEN is used twice"}));
    }

    // An unusable port is dropped without a message and the service stays, unlike the other rules
    // for services, which refuse the entry.
    void ports_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("expected"); // 0: absent
        QTest::newRow("string") << "\"8080\"" << 8080;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("too large") << "70000" << 0;
        QTest::newRow("word") << "\"http\"" << 0;
    }

    void ports()
    {
        QFETCH(QString, port);
        const LinkSettings settings =
            services(R"([{"name": "a", "env": "A", "project": "p", "port": )" + port + "}]");
        QCOMPARE(settings.errors, QStringList{});
        // An absent port reads as 0 here, which can't be mistaken for an accepted one because a
        // port of 0 counts as absent as well.
        QTEST(settings.services.first().port.value_or(0), "expected");
    }

    void linkedProjects()
    {
        const LinkSettings settings = parseLinks(R"({
            "packages": [{"name": "x", "from": "source", "project": "a"}, {"name": "y", "from": "git", "url": "https:\/\/h/r", "project": "b"},
                         {"name": "z", "from": "source", "project": "a"}],
            "services": [{"name": "s", "env": "S", "project": "c"}, {"name": "t", "env": "T", "project": "b"}]})");
        // Five entries name three projects. A repeat within the packages (a) and one across both
        // lists (b) come out once, and a git package counts through its project even though it has
        // a url.
        QCOMPARE(settings.linkedProjects(), (QStringList{"a", "b", "c"}));
    }
};

PLINDOR_TEST_MAIN(TestLinkSettings)
#include "tst_linksettings.moc"
