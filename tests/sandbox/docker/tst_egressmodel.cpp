/*
 * Checks what the proxy object derives, writes and parses without a Docker daemon. The tests build
 * an EgressProxy from a data directory and an environment, then compare its derived fields, the
 * files it puts in its egress folder and the results of its static parsers with exact values. File
 * tests use their own temporary directory, while tests of pure values pass a plain string such as
 * "/nowhere". Several tests set public members such as sessions, previews and routes directly
 * before asking for the text built from them. The exact bytes matter, so a changed key order or
 * spacing in the JSON fails a test.
 */
#include "model/JSONValue.h"
#include "sandbox/docker/EgressProxy.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace corvane;

namespace {

// Builds an environment holding just the given pairs, so variables set on the developer's machine
// can't leak into a result. An empty value is still inserted, which keeps "set but empty" distinct
// from "not set".
QProcessEnvironment environmentWith(std::initializer_list<std::pair<const char *, const char *>> values)
{
    QProcessEnvironment environment;
    for (const auto &[name, value] : values)
        environment.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    return environment;
}

// Creates the parent folders first, so a test can place a file in the egress folder before any
// proxy has made it. Opening with WriteOnly truncates, so earlier content is replaced; the QFile
// destructor flushes and closes, so the bytes are on disk when the helper returns. A failed
// QVERIFY returns from this helper, not from the test that called it.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

int posixMode(const QString &path)
{
    struct stat info{};
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits, so
    // results compare directly with octal literals such as 0644. A failed stat gives -1, which
    // equals no real mode and so fails the comparison.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

} // namespace

// Qt Test runs the private slots as test functions in the order declared. A slot ending in _data
// isn't a test itself: it fills the table for the slot of the same name, which then runs once for
// each row.
class EgressModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void identity();
    void subnetChoice();
    void previewBase_data();
    void previewBase();
    void policyFile();
    void policyReplaceFailureLeavesNoTemporary();
    void routesBody();
    void proxyScriptInstall();
    void ownerLock();
    void publishedPorts();
    void deniedHosts_data();
    void deniedHosts();
};

void EgressModelTest::identity()
{
    // Published FNV-1a test vectors: the suffix and every network name derive from this hash.
    QCOMPARE(EgressProxy::pathHash(QString()), 0x811C9DC5u);
    QCOMPARE(EgressProxy::pathHash(QStringLiteral("a")), 0xE40C292Cu);
    QCOMPARE(EgressProxy::pathHash(QStringLiteral("foobar")), 0xBF9CF968u);
    QCOMPARE(EgressProxy::defaultSubnet(0x1A2B3C4D, 0), QStringLiteral("172.30.208.0/20"));
    QCOMPARE(EgressProxy::defaultSubnet(0x1A2B3C4D, 3), QStringLiteral("172.30.0.0/20"));
    QCOMPARE(EgressProxy::defaultSubnet(0x1A2B3C4D, 15), QStringLiteral("172.30.192.0/20"));

    EgressProxy proxy(QStringLiteral("a"), QProcessEnvironment());
    QCOMPARE(proxy.suffix, QStringLiteral("e40c292c"));
    QCOMPARE(proxy.networkName(5), QStringLiteral("corvane-sb-e40c292c-5"));
    // Leading zeros are kept: eight digits whatever the hash.
    QCOMPARE(EgressProxy(QStringLiteral("foobar"), QProcessEnvironment()).suffix, QStringLiteral("bf9cf968"));
}

// The constructor settles the subnet by precedence: the environment variable, then the saved
// egress/subnet file, then the default from the hash of the data path. Each step adds a stronger
// source while the weaker one stays in place, so the order itself is tested.
void EgressModelTest::subnetChoice()
{
    QTemporaryDir dir;
    const QString data = dir.path();
    QCOMPARE(EgressProxy(data, QProcessEnvironment()).subnet, EgressProxy::defaultSubnet(EgressProxy::pathHash(data), 0));

    // The blank before and the newline after check that saved text is trimmed before use.
    writeFile(data + QStringLiteral("/egress/subnet"), " 172.30.32.0/20\n");
    QCOMPARE(EgressProxy(data, QProcessEnvironment()).subnet, QStringLiteral("172.30.32.0/20"));
    QCOMPARE(EgressProxy(data, environmentWith({{"CORVANE_SANDBOX_SUBNET", "10.99.0.0/20"}})).subnet,
             QStringLiteral("10.99.0.0/20"));
    // Set but empty still wins: the network step reports the unusable value instead of guessing.
    QCOMPARE(EgressProxy(data, environmentWith({{"CORVANE_SANDBOX_SUBNET", ""}})).subnet, QString());
}

// A value that doesn't parse whole as a signed 64-bit number falls back to 7880. Overflow also
// falls back and isn't clamped, and "7900a" isn't cut down to 7900. A number that does parse is
// kept without a range check, hence -5.
void EgressModelTest::previewBase_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<qint64>("base");
    QTest::newRow("plus sign") << "+7900" << qint64(7900);
    QTest::newRow("negative, not limited") << "-5" << qint64(-5);
    QTest::newRow("inner space") << "79 00" << qint64(7880);
    QTest::newRow("letters") << "7900a" << qint64(7880);
    QTest::newRow("empty") << "" << qint64(7880);
    QTest::newRow("sign only") << "+" << qint64(7880);
    QTest::newRow("beyond 64 bits") << "99999999999999999999" << qint64(7880);
}

void EgressModelTest::previewBase()
{
    QFETCH(QString, value);
    QFETCH(qint64, base);
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("CORVANE_PREVIEW_PORT_BASE"), value);
    QCOMPARE(EgressProxy(QStringLiteral("/nowhere"), environment).previewBase, base);
    // With the variable unset the default is the same one that unparsable text gets.
    QCOMPARE(EgressProxy(QStringLiteral("/nowhere"), QProcessEnvironment()).previewBase, qint64(7880));
}

void EgressModelTest::policyFile()
{
    QTemporaryDir dir;
    EgressProxy proxy(dir.path(), QProcessEnvironment());
    QVERIFY(proxy.writePolicy().ok());
    const QString path = proxy.egressFolder() + QStringLiteral("/policy.json");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // With nothing registered, both objects are still written, as empty ones, so a reader finds
    // the two keys in every case.
    const QByteArray empty = R"({"previews":{},"sessions":{}})";
    QCOMPARE(file.readAll(), empty);
    // A file replaced by rename takes the mode of the file moved into place, so the mode has to be
    // right on the new file each time.
    QCOMPARE(posixMode(path), 0644);
    file.close();

    proxy.sessions.insert(QStringLiteral("172.30.112.3"),
                          {QStringLiteral("CRV-12"), QStringLiteral("allowlist"), {QStringLiteral("*.sample.test")}});
    proxy.previews.insert(7880, {QStringLiteral("172.30.112.3"), 3000, QStringLiteral("CRV-12")});
    QVERIFY(proxy.writePolicy().ok());
    // Opened again by path because the policy is replaced by a rename: a handle kept from before
    // would still read the old content.
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Keys come out sorted and without spaces, and the integer preview port 7880 becomes a string
    // key, as JSON requires, while the target port 3000 stays a number.
    const QByteArray expected = R"({"previews":{"7880":{"ip":"172.30.112.3","label":"CRV-12","port":3000}},)"
                                R"("sessions":{"172.30.112.3":{"allow":["*.sample.test"],"label":"CRV-12","mode":"allowlist"}}})";
    QCOMPARE(file.readAll(), expected);
    // Hidden entries are listed too, so a temporary file with a leading dot would also be caught.
    QCOMPARE(QDir(proxy.egressFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("policy.json")});
}

void EgressModelTest::policyReplaceFailureLeavesNoTemporary()
{
    QTemporaryDir dir;
    EgressProxy proxy(dir.path(), QProcessEnvironment());
    // A folder in the way of policy.json makes the rename fail, even for root.
    QVERIFY(QDir().mkpath(proxy.egressFolder() + QStringLiteral("/policy.json/inner")));
    const auto written = proxy.writePolicy();
    QVERIFY(!written.ok());
    QCOMPARE(written.error().message, QStringLiteral("could not replace the egress policy"));
    // QDir::Files leaves out the policy.json folder that blocks the rename, so an empty list means
    // no temporary file was left behind.
    QCOMPARE(QDir(proxy.egressFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());

    // Here the data directory is itself a regular file, so no egress folder can be made below it
    // and the write has to report an error before any rename.
    EgressProxy blocked(dir.path() + QStringLiteral("/file"), QProcessEnvironment());
    writeFile(dir.path() + QStringLiteral("/file"), "x");
    QVERIFY(!blocked.writePolicy().ok());
}

void EgressModelTest::routesBody()
{
    EgressProxy proxy(QStringLiteral("/nowhere"), QProcessEnvironment());
    QCOMPARE(proxy.routesJson(), QByteArray("{}"));
    // A route without kind and secret leaves those keys out and doesn't write them as null; the
    // next route has both and shows them.
    proxy.routes.insert(QStringLiteral("172.30.112.3"), {QStringLiteral("https://api.sample.test/v1"), std::nullopt, std::nullopt});
    proxy.routes.insert(QStringLiteral("172.30.112.4"),
                        {QStringLiteral("http://127.0.0.1:9"), QStringLiteral("api_key"), QStringLiteral("k-1")});
    const QByteArray expected = R"({"172.30.112.3":{"base":"https://api.sample.test/v1"},)"
                                R"("172.30.112.4":{"base":"http://127.0.0.1:9","kind":"api_key","secret":"k-1"}})";
    QCOMPARE(proxy.routesJson(), expected);
}

void EgressModelTest::proxyScriptInstall()
{
    QTemporaryDir dir;
    EgressProxy proxy(dir.path(), QProcessEnvironment());
    // The script's version is the one the proxy's label carries, which decides its replacement.
    QVERIFY(EgressProxy::proxyScript().contains(QStringLiteral("const VERSION = %1;").arg(EgressProxy::ScriptVersion)));
    QVERIFY(proxy.writeProxyScript().ok());
    const QString path = proxy.egressFolder() + QStringLiteral("/proxy.js");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), EgressProxy::proxyScript());
    file.close();
    QCOMPARE(posixMode(path), 0644);

    // The same script again leaves the file alone; a changed one is replaced.
    const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-3600);
    // ReadWrite keeps the content, where WriteOnly would truncate it and force a rewrite. The file
    // must be open for setFileTime() to work. With the time set back an hour, any rewrite would
    // show as a fresh modification time.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
    file.close();
    QVERIFY(proxy.writeProxyScript().ok());
    QCOMPARE(QFileInfo(path).lastModified().toUTC(), old);
    writeFile(path, "stale");
    QVERIFY(proxy.writeProxyScript().ok());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), EgressProxy::proxyScript());
}

void EgressModelTest::ownerLock()
{
    QTemporaryDir dir;
    EgressProxy first(dir.path(), QProcessEnvironment());
    QVERIFY(first.acquireOwnerLock().ok());
    QVERIFY(first.ownerLock >= 0);
    // Asking again while already holding the lock succeeds, so callers needn't track whether they
    // have it.
    QVERIFY(first.acquireOwnerLock().ok());
    QCOMPARE(posixMode(first.egressFolder() + QStringLiteral("/owner.lock")), 0600);
    QCOMPARE(posixMode(first.egressFolder()), 0755);

    {
        // A second owner of the same folder (another process in real life) is refused.
        EgressProxy second(dir.path(), QProcessEnvironment());
        // Both objects live in the same process, so the lock has to conflict between two holders
        // inside it. A classic POSIX record lock belongs to the process and would let the second
        // one through.
        const auto refused = second.acquireOwnerLock();
        QVERIFY(!refused.ok());
        QCOMPARE(refused.error().message, QStringLiteral("another Plindor process is using this data directory's sandbox "
                                                         "network (")
                                              + dir.path() + QStringLiteral("). Quit it first."));
        // A refused attempt leaves the member at -1, the value for "no lock held"; a held lock is
        // zero or above, as checked on the first proxy.
        QCOMPARE(second.ownerLock, -1);
    }

    // A folder named owner.lock can't be opened as a lock file, which gives the open error and not
    // the message about another process.
    QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/other/egress/owner.lock")));
    EgressProxy unopenable(dir.path() + QStringLiteral("/other"), QProcessEnvironment());
    QCOMPARE(unopenable.acquireOwnerLock().error().message, QStringLiteral("could not open the sandbox network lock"));
}

void EgressModelTest::publishedPorts()
{
    const QString listing = QStringLiteral("7880/tcp -> 0.0.0.0:55001\n"
                                           "7881/tcp -> 127.0.0.1:55002\n"
                                           "7881/tcp -> [::1]:55003\n"
                                           "7882/tcp -> 127.0.0.1: 55004 \n"
                                           "7883/tcp -> 127.0.0.1:abc\n"
                                           "7900/tcp -> 127.0.0.1:55005\n"
                                           "3128/tcp -> 127.0.0.1:55006\n"
                                           "tcp -> 127.0.0.1:55007\n"
                                           "7884/tcp -> 127.0.0.1:1 -> x\n"
                                           "7882/tcp -> 127.0.0.1:55008\n");
    const QMap<int, int> expected{{7881, 55002}, {7882, 55008}};
    QCOMPARE(EgressProxy::publishedPorts(listing, 7880, 7900), expected);
    // Splits on any whitespace run, drops empty pieces and removes both occurrences of the
    // excluded word "a".
    QCOMPARE(EgressProxy::words(QStringLiteral("  a\tb\n a c "), QStringLiteral("a")),
             (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
}

void EgressModelTest::deniedHosts_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<QStringList>("hosts");
    const QString start = QStringLiteral(R"({"t":1,"event":"started","version":9})");
    // Ports 443 and 80 are left off the name, so the two denials become the same text and are
    // listed once.
    QTest::newRow("443 and 80 give one bare host")
        << QStringLiteral(R"({"t":1,"ip":"10.0.0.3","host":"a.test","port":443,"decision":"deny","reason":"x"})"
                          "\n"
                          R"({"t":2,"ip":"10.0.0.3","host":"a.test","port":80,"decision":"deny","reason":"x"})")
        << QStringList{QStringLiteral("a.test")};
    // Any other port is part of the name, and a port logged as a JSON string counts like a number.
    QTest::newRow("other port is named, string port too")
        << QStringLiteral(R"({"t":1,"ip":"10.0.0.3","host":"a.test","port":8443,"decision":"deny"})"
                          "\n"
                          R"({"t":1,"ip":"10.0.0.3","host":"b.test","port":"22","decision":"deny"})")
        << QStringList{QStringLiteral("a.test:8443"), QStringLiteral("b.test:22")};
    // The suffix makes a read-only refusal a different entry from a plain one for the same host.
    // The third line repeats the first entry and adds nothing.
    QTest::newRow("read-only then plain denial, first-seen order")
        << QStringLiteral(R"({"t":1,"ip":"10.0.0.3","host":"github.com","port":443,"decision":"read_only","method":"POST"})"
                          "\n"
                          R"({"t":2,"ip":"10.0.0.3","host":"github.com","port":80,"decision":"deny"})"
                          "\n"
                          R"({"t":3,"ip":"10.0.0.3","host":"github.com","port":443,"decision":"read_only"})")
        << QStringList{QStringLiteral("github.com (read-only)"), QStringLiteral("github.com")};
    // Each line fails a different condition: another address, an "allow" decision, a relay or
    // event without a decision, a host that is an object, text that isn't JSON, and JSON that
    // isn't an object. None may stop the parse or add a name.
    QTest::newRow("other sandboxes, allowances, relays, start and noise")
        << start + QStringLiteral("\n(node:1) Warning: something\n"
                                  R"({"t":1,"ip":"10.0.0.4","host":"a.test","port":443,"decision":"deny"})"
                                  "\n"
                                  R"({"t":1,"ip":"10.0.0.3","host":"b.test","port":443,"decision":"allow"})"
                                  "\n"
                                  R"({"t":1,"ip":"10.0.0.3","relay":"api.test","method":"POST","path":"/v1"})"
                                  "\n"
                                  R"({"t":1,"event":"lease_ended","routes":1})"
                                  "\n"
                                  R"({"t":1,"ip":"10.0.0.3","host":{"x":1},"decision":"deny"})"
                                  "\n[1,2]\n\"text\"\n")
        << QStringList();
}

void EgressModelTest::deniedHosts()
{
    QFETCH(QString, log);
    QFETCH(QStringList, hosts);
    QCOMPARE(EgressProxy::deniedHosts(log, QStringLiteral("10.0.0.3")), hosts);
}

// The moc include after it is needed because the Q_OBJECT class is defined in a .cpp file.
PLINDOR_TEST_MAIN(EgressModelTest)
#include "tst_egressmodel.moc"
