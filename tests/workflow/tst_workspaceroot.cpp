/*
 * Checks WorkspaceRoot with real folders and environment variables: where the workspace root goes
 * by default, and what preparePrivate accepts, tightens or refuses. The folder tests each build
 * their case in their own QTemporaryDir, call preparePrivate and compare the mode bits or the
 * error text. The default path test changes the process environment instead, so it puts both
 * variables back; later temporary folders depend on TMPDIR.
 */
#include "support/TestMain.h"
#include "workflow/WorkspaceRoot.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace corvane;

namespace {

mode_t permissions(const QString &path)
{
    // Zeroed so that a failed lstat reads as mode 0, which cannot match the expected 0700. A
    // symbolic link is reported as itself, not as its target.
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 0777;
}

} // namespace

class TestWorkspaceRoot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaultIsPerUser()
    {
        const QByteArray savedTmp = qgetenv("TMPDIR");
        const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
        qputenv("TMPDIR", "/run/user/1000/tmp");
        QCOMPARE(WorkspaceRoot::defaultPath(), QStringLiteral("/run/user/1000/tmp/roduvize_workspaces"));
        qunsetenv("TMPDIR");
        qputenv("XDG_CACHE_HOME", "/home/u/.cache");
        QCOMPARE(WorkspaceRoot::defaultPath(), QStringLiteral("/home/u/.cache/Corvane/roduvize_workspaces"));
        qputenv("TMPDIR", "relative/tmp"); // not a usable temporary directory
        QCOMPARE(WorkspaceRoot::defaultPath(), QStringLiteral("/home/u/.cache/Corvane/roduvize_workspaces"));
        // A null QByteArray means the variable was unset, unlike one set to empty, so either state
        // is put back as it was.
        savedTmp.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", savedTmp);
        savedCache.isNull() ? qunsetenv("XDG_CACHE_HOME") : qputenv("XDG_CACHE_HOME", savedCache);
    }

    void createsAPrivateFolder()
    {
        QTemporaryDir scratch;
        const QString root = scratch.path() + "/cache/Corvane/roduvize_workspaces";
        const auto created = WorkspaceRoot::preparePrivate(root);
        QVERIFY2(created.ok(), qPrintable(created.error()));
        QCOMPARE(permissions(root), mode_t(0700));

        // Opens the folder to 0755; the second call must accept it although it already exists, and
        // bring it back to 0700.
        QVERIFY(QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        QVERIFY(WorkspaceRoot::preparePrivate(root).ok());
        QCOMPARE(permissions(root), mode_t(0700));
    }

    void refusesWhatItCannotTrust()
    {
        QTemporaryDir scratch;
        const QString target = scratch.path() + "/elsewhere";
        QVERIFY(QDir().mkpath(target));
        const QString link = scratch.path() + "/roduvize_workspaces";
        QVERIFY(QFile::link(target, link));
        auto result = WorkspaceRoot::preparePrivate(link);
        QVERIFY(!result.ok());
        QCOMPARE(result.error(), "workspace_root_unsafe: " + link + " is a symbolic link; remove it or set workspace.root");

        const QString file = scratch.path() + "/file";
        QFile(file).open(QIODevice::WriteOnly);
        result = WorkspaceRoot::preparePrivate(file);
        QVERIFY(!result.ok());
        QVERIFY2(result.error().startsWith("workspace_root_unsafe: " + file + " is not a folder"), qPrintable(result.error()));

        // A regular file stands where the parent folder should be, so creation fails even for
        // root, and the prefix is unavailable rather than unsafe.
        result = WorkspaceRoot::preparePrivate(file + "/below");
        QVERIFY(!result.ok());
        QVERIFY2(result.error().startsWith(QStringLiteral("workspace_root_unavailable: cannot create ")),
                 qPrintable(result.error()));
    }

    void refusesAFolderOfAnotherUser()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to give a folder away");
        QTemporaryDir scratch;
        const QString root = scratch.path() + "/roduvize_workspaces";
        QVERIFY(QDir().mkpath(root));
        // Past the skip the effective user is 0, so the new owner differs from it.
        QCOMPARE(::chown(QFile::encodeName(root).constData(), 65534, 65534), 0);
        const auto result = WorkspaceRoot::preparePrivate(root);
        QVERIFY(!result.ok());
        QCOMPARE(result.error(),
                 "workspace_root_unsafe: " + root + " belongs to another user; remove it or set workspace.root");
    }
};

PLINDOR_TEST_MAIN(TestWorkspaceRoot)
#include "tst_workspaceroot.moc"
