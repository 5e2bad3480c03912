/*
 * Checks how preview settings are derived from a project's files: the stack and its port from the
 * dependencies, the package manager from the lock file, and the command from the scripts. Each
 * case writes a small project into a temporary folder and compares the whole Suggestion. detect is
 * given the project's own folder, while suggest also has to look into subfolders.
 */
#include "browser/PreviewDetector.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using Suggestion = PreviewDetector::Suggestion;

namespace {

// Missing parent folders are made first, so a test can write web/package.json directly. QVERIFY
// returns without a value on failure, so this has to stay a void function.
void write(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

} // namespace

class PreviewDetectorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void detectsStackManagerAndCommands_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<QString>("lockfile");
        QTest::addColumn<QString>("stack");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("port");
        // Lists both next and vite, so these rows also show that Next.js wins, with port 3000 and
        // not 5173.
        const QByteArray next = R"({"scripts":{"dev":"next dev"},"dependencies":{"next":"14","vite":"5"}})";
        QTest::newRow("next with yarn") << next << "yarn.lock" << "Next.js" << "yarn install --frozen-lockfile" << "yarn dev -H 0.0.0.0" << 3000;
        // npm needs the extra -- to pass the flags on to the script; yarn and pnpm take them
        // directly.
        QTest::newRow("next with npm lock") << next << "package-lock.json" << "Next.js" << "npm ci" << "npm run dev -- -H 0.0.0.0" << 3000;
        // There is no dev script here, so start is used.
        QTest::newRow("vite from dev deps with pnpm")
            << QByteArray(R"({"scripts":{"start":"vite"},"devDependencies":{"vite":"5"}})") << "pnpm-lock.yaml" << "Vite"
            << "pnpm install --frozen-lockfile" << "pnpm start --host 0.0.0.0" << 5173;
        // The dependencies are an array instead of an object and count as none. Without a lock
        // file the setup is npm install, since npm ci requires one.
        QTest::newRow("plain node") << QByteArray(R"({"scripts":{"start":"node ."},"dependencies":[]})") << "" << "Node"
                                    << "npm install" << "npm run start" << 3000;
    }
    void detectsStackManagerAndCommands()
    {
        QFETCH(QByteArray, package);
        QFETCH(QString, lockfile);
        QTemporaryDir dir;
        write(dir.filePath(QStringLiteral("package.json")), package);
        if (!lockfile.isEmpty())
            write(dir.filePath(lockfile), "");
        QFETCH(QString, stack);
        QFETCH(QString, setup);
        QFETCH(QString, command);
        QFETCH(int, port);
        QCOMPARE(PreviewDetector::detect(dir.path()), (Suggestion{stack, setup, command, port}));
    }

    void suggestsFromASubfolderAndGivesNothingForBadFiles()
    {
        QTemporaryDir dir;
        write(dir.filePath(QStringLiteral("package.json")), R"({"scripts":{"build":"tsc"}})");
        write(dir.filePath(QStringLiteral("src/package.json")), "{ not json");
        write(dir.filePath(QStringLiteral("web/package.json")), R"({"scripts":{"dev":"x"},"dependencies":{"express":"4"}})");
        // The root has only a build script and src holds broken JSON, so both are passed over for
        // web, and each command first changes into that folder.
        QCOMPARE(PreviewDetector::suggest(dir.path()),
                 (Suggestion{QStringLiteral("Express"), QStringLiteral("cd web && npm install"), QStringLiteral("cd web && npm run dev"), 3000}));
        QTemporaryDir empty;
        QVERIFY(!PreviewDetector::suggest(empty.path()));
    }
};

PLINDOR_TEST_MAIN(PreviewDetectorTest)
#include "tst_previewdetector.moc"
