/*
 * Runs generated certificate-import scripts in bash and checks which certutil calls they make. A
 * fake certutil, first on the PATH, logs its arguments into a home folder private to the test, so
 * the user's own certificate database isn't touched. The log is then read back to tell one-time
 * steps from repeated ones.
 */
#include "browser/BrowserCertificates.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

namespace {

// Runs the import with a home of its own and, when given, a certutil that records its
// arguments and makes the database file.
QString runImport(const QString &script, const QString &home, const QString &bin)
{
    QProcess bash;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    // The given folder comes first so that its certutil wins over an installed one; the system
    // folders still supply sh and touch, which the fake itself needs.
    environment.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));
    bash.setProcessEnvironment(environment);
    // The echo plays the part of whatever follows the import. Since callers compare the whole
    // standard output with "done", an import that printed something or exited early would fail
    // them.
    bash.start(QStringLiteral("bash"), {QStringLiteral("-c"), script + QStringLiteral("\necho done")});
    bash.waitForFinished(10000);
    return QString::fromUtf8(bash.readAllStandardOutput()).trimmed();
}

} // namespace

class BrowserCertificatesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void importsOnceAndAddsAgain()
    {
        QTemporaryDir dir;
        const QString bin = dir.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        QFile certutil(bin + QStringLiteral("/certutil"));
        QVERIFY(certutil.open(QIODevice::WriteOnly));
        // Spaces around the arguments let the pattern match -N only as a whole word. Creating
        // cert9.db then gives the second run an existing database to find.
        certutil.write("#!/bin/sh\necho \"$@\" >> \"$HOME/calls\"\ncase \" $* \" in *\" -N \"*) touch \"$HOME/.pki/nssdb/cert9.db\";; esac\n");
        certutil.close();
        certutil.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString ca = dir.filePath(QStringLiteral("ca.pem"));
        QFile(ca).open(QIODevice::WriteOnly);
        const QString script = browserCertificateImport(ca, QStringLiteral("plindor-egress"));
        const QString home = dir.filePath(QStringLiteral("home"));
        QDir().mkpath(home);

        QCOMPARE(runImport(script, home, bin), QStringLiteral("done"));
        QCOMPARE(runImport(script, home, bin), QStringLiteral("done"));
        QFile calls(home + QStringLiteral("/calls"));
        QVERIFY(calls.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(calls.readAll()).trimmed().split(u'\n');
        QCOMPARE(lines.size(), 3); // one database, two additions
        QVERIFY(lines[0].contains(QStringLiteral("-N --empty-password")));
        QCOMPARE(lines[2], QStringLiteral("-d sql:%1/.pki/nssdb -A -t C,, -n plindor-egress -i %2").arg(home, ca));

        // Without the file (or without certutil) the rest of the wrapper runs unchanged.
        const QString other = dir.filePath(QStringLiteral("other"));
        QDir().mkpath(other);
        // The fake certutil is still on the PATH here, so it is the absent certificate file that
        // keeps the calls log from appearing.
        QCOMPARE(runImport(cloudflareBrowserCAScript(), other, bin), QStringLiteral("done"));
        QVERIFY(!QFile::exists(other + QStringLiteral("/calls")));
        QVERIFY(cloudflareBrowserCAScript().contains(QStringLiteral("ca=/etc/cloudflare/certs/cloudflare-containers-ca.crt")));
    }
};

PLINDOR_TEST_MAIN(BrowserCertificatesTest)
#include "tst_browsercertificates.moc"
