#include "browser/ScreenshotArtifacts.h"
#include "orchestrator/Worker.h"
#include "support/TestImages.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

QByteArray image(const char *format, QColor color = Qt::red)
{
    return test::solidImage(8, 6, color, format);
}

void put(const QString &path, const QByteArray &bytes, const QDateTime &modified)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.flush();
    file.setFileTime(modified, QFileDevice::FileModificationTime);
}

QStringList names(const QStringList &paths)
{
    QStringList out;
    for (const QString &path : paths)
        out << QFileInfo(path).fileName();
    return out;
}

int mode(const QString &path)
{
    struct stat status{};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 0777;
}

} // namespace

class ScreenshotArtifactsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void takesOnlyRealImagesOfTheRunAsPNG()
    {
        QTemporaryDir workspace;
        const QString folder = workspace.filePath(QStringLiteral(".corvane/artifacts"));
        QVERIFY(QDir().mkpath(folder));
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-60);
        const auto at = [&](const QString &name, const QByteArray &bytes, int secondsAfterStart = 5) {
            put(folder + u'/' + name, bytes, start.addSecs(secondsAfterStart));
        };
        at(QStringLiteral("a-home.png"), image("PNG"));
        at(QStringLiteral("b-form.JPG"), image("JPEG"));
        at(QStringLiteral("c-dark.webp"), image("WEBP"));
        at(QStringLiteral("d-just-before.png"), image("PNG"), -1);
        at(QStringLiteral("e-too-old.png"), image("PNG"), -3);
        at(QStringLiteral(".hidden.png"), image("PNG"));
        at(QStringLiteral("f-empty.png"), QByteArray());
        at(QStringLiteral("g-notes.txt"), "text");
        at(QStringLiteral("h-fake.png"), "\x89PNG\r\n\x1a\nnot really an image");
        at(QStringLiteral("i-html.jpg"), "<html><script>alert(1)</script></html>");
        at(QStringLiteral("j-too-big.png"), image("PNG") + QByteArray(maxScreenshotBytes, '\0'));
        QVERIFY(QFile::link(folder + QStringLiteral("/a-home.png"), folder + QStringLiteral("/k-link.png")));

        const QString destination = workspace.filePath(QStringLiteral("history/run-1"));
        QDir().mkpath(destination);
        put(destination + QStringLiteral("/a-home.png"), "stale", start);
        const QStringList written = listWorkspaceArtifacts(workspace.path(), start, destination);
        QCOMPARE(names(written).join(u','), (QStringList{QStringLiteral("a-home.png"), QStringLiteral("b-form.png"),
                                              QStringLiteral("c-dark.png"), QStringLiteral("d-just-before.png")}).join(u','));
        QCOMPARE(mode(destination), 0700);
        for (const QString &path : written) {
            QCOMPARE(mode(path), 0600);
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            QVERIFY2(bytes.startsWith("\x89PNG"), qPrintable(path));
            QVERIFY(!QImage::fromData(bytes, "PNG").isNull());
        }
    }

    // The run's finish step reaches the collectors through the worker's services.
    void theWorkerServicesUseTheCollectors()
    {
        const WorkerServices saved = WorkerServices::shared();
        installScreenshotArtifacts();
        QTemporaryDir workspace;
        QVERIFY(QDir().mkpath(workspace.filePath(QStringLiteral(".corvane/artifacts"))));
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-10);
        put(workspace.filePath(QStringLiteral(".corvane/artifacts/fake.png")), "\x89PNG\r\n\x1a\nnope", start);
        put(workspace.filePath(QStringLiteral(".corvane/artifacts/real.jpeg")), image("JPEG"), start);
        const QStringList written =
            runTask(WorkerServices::shared().listWorkspaceArtifacts(workspace.path(), start, workspace.filePath(QStringLiteral("out"))));
        QCOMPARE(names(written), QStringList{QStringLiteral("real.png")});
        // Without a Cloudflare exec path nothing is collected from a sandbox.
        QVERIFY(runTask(WorkerServices::shared().collectSandboxArtifacts(nullptr, start, workspace.filePath(QStringLiteral("cf")))).isEmpty());
        WorkerServices::shared() = saved;
    }

    void keepsTheFirstThirtyByName()
    {
        QTemporaryDir workspace;
        const QString folder = workspace.filePath(QStringLiteral(".corvane/artifacts"));
        QVERIFY(QDir().mkpath(folder));
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-10);
        const QByteArray png = image("PNG");
        for (int i = 0; i < 40; ++i)
            put(folder + QStringLiteral("/shot-%1.png").arg(i, 2, 10, QLatin1Char('0')), png, start.addSecs(1));
        const QStringList written = listWorkspaceArtifacts(workspace.path(), start, workspace.filePath(QStringLiteral("out")));
        QCOMPARE(written.size(), 30);
        QCOMPARE(names(written).last(), QStringLiteral("shot-29.png"));
    }

    void refusesAFolderOfAnotherUser()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to hand a folder to another user");
        QTemporaryDir workspace;
        const QString foreign = workspace.filePath(QStringLiteral("foreign"));
        QVERIFY(QDir().mkpath(foreign));
        QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        QVERIFY(!preparePrivateFolder(foreign));
        QVERIFY(QFile::link(workspace.filePath(QStringLiteral("foreign")), workspace.filePath(QStringLiteral("linked"))));
        QVERIFY(!preparePrivateFolder(workspace.filePath(QStringLiteral("linked"))));
        QVERIFY(preparePrivateFolder(workspace.filePath(QStringLiteral("mine/deep"))));
    }

    void collectsFromASandboxListing()
    {
        QTemporaryDir out;
        const QByteArray png = image("PNG").toBase64();
        const QByteArray listing = "FILE one.png\n" + png + "\nEND\n"
                                   "FILE ../escape.png\n" + png + "\nEND\n"
                                   "FILE .hidden.png\n" + png + "\nEND\n"
                                   "FILE broken.png\n!!!not base64!!!\nEND\n"
                                   "FILE empty.png\n\nEND\n"
                                   "FILE two.jpeg\n" + image("JPEG").toBase64() + "\nEND\n";
        QStringList ran;
        const SandboxScriptRunner runner = [&](QStringList argv) -> QCoro::Task<std::optional<QByteArray>> {
            ran = argv;
            co_return listing;
        };
        const QDateTime start = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
        const QStringList written = runTask(collectSandboxArtifacts(runner, start, out.filePath(QStringLiteral("run"))));
        QCOMPARE(names(written), (QStringList{QStringLiteral("one.png"), QStringLiteral("two.png")}));
        QCOMPARE(ran.mid(0, 2), (QStringList{QStringLiteral("bash"), QStringLiteral("-c")}));
        QVERIFY(ran[2].contains(QStringLiteral("-newermt \"@1767225598\" -size -10M | head -30")));
        QVERIFY(!QFile::exists(out.filePath(QStringLiteral("escape.png"))));

        const SandboxScriptRunner failed = [](QStringList) -> QCoro::Task<std::optional<QByteArray>> { co_return std::nullopt; };
        QVERIFY(runTask(collectSandboxArtifacts(failed, start, out.filePath(QStringLiteral("run2")))).isEmpty());
    }
};

PLINDOR_TEST_MAIN(ScreenshotArtifactsTest)
#include "tst_screenshotartifacts.moc"
