/*
 * Checks the sandbox settings from parsing through to the final list of reachable hosts. A
 * settings block is read leniently, with unusable values falling back to defaults, while the JSON
 * for the defaults is refused outright when a type is wrong. Parsing only tidies the allow
 * entries; `isValidAllowlistEntry` decides which are acceptable, and `effectiveAllowlist` merges
 * the sources, dropping bad entries and repeats. The entry and URL slots are table-driven, and the
 * others build their input inline.
 */
#include "ConfigFixtures.h"
#include "support/TestMain.h"
#include "workflow/SandboxSettings.h"

#include <QTest>

using namespace corvane;
using corvane::test::json;

namespace {

SandboxSettings parse(const char *text)
{
    return corvane::test::parseBlock<SandboxSettings>(QString::fromUtf8(text));
}

} // namespace

class TestSandboxSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void noBlockTakesDefaults()
    {
        // A null pointer stands for a missing block. The array at the end of this slot must give
        // an equal result, so a block of the wrong shape counts as no block.
        const SandboxSettings settings = SandboxSettings::parse(nullptr);
        QVERIFY(!settings.provider);
        QCOMPARE(settings.hooks, SandboxSettings::HookPlacement::sandbox);
        QVERIFY(settings.readOnlyRoot);
        QCOMPARE(settings.network.mode, SandboxNetworkSettings::Mode::allowlist);
        QVERIFY(settings.network.allow.isEmpty());
        QVERIFY(settings.network.useDefaults);
        QCOMPARE(parse("[1]"), settings);
    }

    void blockValues()
    {
        // Names match in any letter case but are not trimmed: "DOCKER" is found, " docker" is not.
        // An unmatched provider stays unset, whereas an unmatched hooks value falls back to
        // sandbox.
        QCOMPARE(parse(R"({"provider": "DOCKER"})").provider, SandboxProvider::docker);
        QVERIFY(!parse(R"({"provider": " docker"})").provider);
        QVERIFY(!parse(R"({"provider": "vm"})").provider);
        QVERIFY(!parse(R"({"provider": 1})").provider);
        QCOMPARE(parse(R"({"hooks": "Host"})").hooks, SandboxSettings::HookPlacement::host);
        QCOMPARE(parse(R"({"hooks": "host "})").hooks, SandboxSettings::HookPlacement::sandbox);
        for (const char *off : {R"({"read_only_root": "no"})", R"({"read_only_root": "off"})", R"({"read_only_root": 0})"})
            QVERIFY(!parse(off).readOnlyRoot);
        // An unrecognised word keeps the default of true, so a typo can't make the root writable.
        QVERIFY(parse(R"({"read_only_root": "maybe"})").readOnlyRoot);

        // Six items become three: strings are trimmed and lowercased, 8080 turns into text, and
        // the nested list, the object and the blank are dropped. The repeated example.com
        // survives, because repeats are removed only when the lists are merged.
        const SandboxSettings network = parse(
            R"({"network": {"mode": "OPEN", "use_defaults": "false", "allow": [" Example.COM ", 8080, ["x"], {"a": 1}, "  ", "example.com"]}})");
        QCOMPARE(network.network.mode, SandboxNetworkSettings::Mode::open);
        QVERIFY(!network.network.useDefaults);
        QCOMPARE(network.network.allow, (QStringList{"example.com", "8080", "example.com"}));
        // A lone string is not promoted to a list of one.
        QVERIFY(parse(R"({"network": {"allow": "example.com"}})").network.allow.isEmpty());
    }

    void entries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("valid");
        QTest::newRow("host") << "registry.npmjs.org" << true;
        QTest::newRow("upper case, padded") << "  API.Example.COM " << true;
        QTest::newRow("wildcard with port") << "*.example.com:8443" << true;
        QTest::newRow("port 0") << "example.com:0" << false;
        QTest::newRow("port 65536") << "example.com:65536" << false;
        QTest::newRow("empty port") << "example.com:" << false;
        QTest::newRow("word port") << "example.com:http" << false;
        QTest::newRow("63-character label") << QString(63, 'a') + ".com" << true;
        QTest::newRow("64-character label") << QString(64, 'a') + ".com" << false;
        // Five labels of 50 plus four dots make 254 characters. Each label is within the 63 limit,
        // so only the total length can cause the refusal.
        QTest::newRow("254 characters") << QString(50, 'a') + "." + QString(50, 'b') + "." + QString(50, 'c') + "."
                + QString(50, 'd') + "." + QString(50, 'e') << false;
        QTest::newRow("label begins with a hyphen") << "-a.com" << false;
        QTest::newRow("label ends with a hyphen") << "a-.com" << false;
        QTest::newRow("underscore") << "a_b.com" << false;
        QTest::newRow("trailing dot") << "example.com." << false;
        QTest::newRow("two dots") << "a..com" << false;
        QTest::newRow("star after the first label") << "a.*.com" << false;
        QTest::newRow("bare star") << "*." << false;
        QTest::newRow("path") << "example.com/x" << false;
        QTest::newRow("user information") << "me@example.com" << false;
        QTest::newRow("IPv6") << "[::1]:80" << false;
        QTest::newRow("non-ASCII") << "b\u00fccher.de" << false;
        QTest::newRow("IPv4") << "10.0.0.1:8080" << true;
        // A part that is just 0 is fine; the leading-zero row below is refused because some
        // readers take such a part as octal.
        QTest::newRow("IPv4 zero part") << "10.0.0.0" << true;
        // Other spellings of an address: refused, so none can reach a metadata endpoint.
        QTest::newRow("single decimal number") << "2852039166" << false;
        QTest::newRow("single hexadecimal number") << "0xa9fea9fe" << false;
        QTest::newRow("hexadecimal part") << "0xa9.254.169.254" << false;
        QTest::newRow("hexadecimal last part") << "169.254.169.0xfe" << false;
        QTest::newRow("octal part") << "0251.254.169.254" << false;
        QTest::newRow("leading zero") << "169.254.169.0254" << false;
        // In the three-part form the last number covers two bytes: 169 × 256 + 254 = 43518.
        QTest::newRow("three parts") << "169.254.43518" << false;
        QTest::newRow("part above 255") << "169.254.169.256" << false;
        // Number-like labels are allowed when the name ends in an ordinary label such as com, so
        // the refusals above must not be widened to every label.
        QTest::newRow("numeric label inside a name") << "0x1.example.com" << true;
        QTest::newRow("numeric first label") << "123.example.com" << true;
    }

    void entries()
    {
        QFETCH(QString, entry);
        QTEST(isValidAllowlistEntry(entry), "valid");
    }

    void metadataHostsAreNeverValid()
    {
        // The count is pinned, so adding or removing a metadata host means updating this number
        // too.
        QCOMPARE(cloudMetadataHosts().size(), 7);
        for (const QString &host : cloudMetadataHosts()) {
            QVERIFY2(!isValidAllowlistEntry(host), qPrintable(host));
            QVERIFY2(!isValidAllowlistEntry(host + ":80"), qPrintable(host));
            // Combines the wildcard with upper case, since comparing only the raw text with the
            // list would miss this form.
            QVERIFY2(!isValidAllowlistEntry("*." + host.toUpper()), qPrintable(host));
        }
    }

    void urlEntries_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("entry");
        // The port is dropped only when it is the scheme's own default. 443 disappears for https,
        // but the http row below keeps it because http defaults to 80.
        QTest::newRow("https on 443") << "https://API.example.com:443/v1" << "api.example.com";
        QTest::newRow("http on 8080") << "http://example.com:8080/" << "example.com:8080";
        QTest::newRow("http on 443") << "http://example.com:443" << "example.com:443";
        QTest::newRow("http default") << "http://example.com" << "example.com";
        // Without a scheme the text parses as a path, which leaves no host to use.
        QTest::newRow("no host") << "example.com" << QString();
        QTest::newRow("not a URL") << "not a url" << QString();
    }

    void urlEntries()
    {
        QFETCH(QString, url);
        QFETCH(QString, entry);
        // An empty expected column means no entry, as `value_or` turns a missing result into an
        // empty string.
        QCOMPARE(allowlistEntry(url).value_or(QString()), entry);
    }

    void effectiveAllowlistOrderAndRepeats()
    {
        SandboxNetworkSettings network;
        // The extra hosts passed as the last argument come first, then this list, then the
        // defaults. EXTRA.com repeats extra.com once lowercased, bad_host fails on its underscore,
        // and the second b.com and the default one are repeats, leaving extra.com, b.com, d.com.
        network.allow = {"b.com", "EXTRA.com", "bad_host", "b.com"};
        const QStringList defaults{"d.com", "b.com"};
        QCOMPARE(effectiveAllowlist(network, defaults, {" extra.com ", "169.254.169.254"}),
                 (QStringList{"extra.com", "b.com", "d.com"}));
        network.useDefaults = false;
        QCOMPARE(effectiveAllowlist(network, defaults, {}), (QStringList{"b.com", "extra.com"}));
    }

    void defaultsJson()
    {
        QCOMPARE(SandboxDefaults::builtInAllow().size(), 18);
        for (const QString &host : SandboxDefaults::builtInAllow())
            QVERIFY2(isValidAllowlistEntry(host), qPrintable(host));

        // A missing or null list means the built-in hosts, but an empty array is kept as a
        // deliberate choice of none.
        QCOMPARE(SandboxDefaults::fromJson(json("{}"))->allow, SandboxDefaults::builtInAllow());
        QCOMPARE(SandboxDefaults::fromJson(json(R"({"allow": null})"))->allow, SandboxDefaults::builtInAllow());
        QVERIFY(SandboxDefaults::fromJson(json(R"({"allow": []})"))->allow.isEmpty());
        const auto legacy = SandboxDefaults::fromJson(json("{\"cloudflareBridgeURL\": \"https://b\"}"));
        QCOMPARE(legacy->cloudflareBridgeURL, QStringLiteral("https://b"));
        const auto both = SandboxDefaults::fromJson(
            json("{\"cloudflare_bridge_url\": \"https://new\", \"cloudflareBridgeURL\": \"https://old\"}"));
        QCOMPARE(both->cloudflareBridgeURL, QStringLiteral("https://new"));
        // A bare string or a number in the list fails the whole parse, unlike in the settings
        // block, where the string gives an empty list and the number becomes text.
        QVERIFY(!SandboxDefaults::fromJson(json(R"({"allow": "a.com"})")));
        QVERIFY(!SandboxDefaults::fromJson(json(R"({"allow": [1]})")));
        QVERIFY(!SandboxDefaults::fromJson(json(R"({"cloudflare_bridge_url": 5})")));

        SandboxDefaults defaults;
        defaults.allow = {"a.com"};
        // An unset bridge URL is left out of the output.
        QCOMPARE(defaults.toJson(), json(R"({"allow": ["a.com"]})"));
        defaults.cloudflareBridgeURL = QStringLiteral("https://b");
        QCOMPARE(SandboxDefaults::fromJson(defaults.toJson()), defaults);
    }
};

PLINDOR_TEST_MAIN(TestSandboxSettings)
#include "tst_sandboxsettings.moc"
