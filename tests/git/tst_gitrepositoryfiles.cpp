/*
 * Checks the code that reads a workspace's .git files directly: whether the directory may be used,
 * which branch HEAD names, which commit a ref points to, and how small files are read. Tests of
 * the git directory start from makeWorkspace in a temporary folder of their own, bend one thing
 * and compare the answer. They run no git command, so refs and ids are written by hand. Links, odd
 * names, oversized files and bad encoding are each pinned by an exact result.
 */
#include "git/GitRepositoryFiles.h"
#include "support/TestMain.h"

#include "GitTestRepo.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Forty lower-case characters, the length of a SHA-1 id in hex. Two different ids let a result
// show which file it came from.
const QString idA = QString(40, 'a');
const QString idB = QString(40, 'b');

// A minimal .git directory: objects, refs, HEAD on main.
QString makeWorkspace(const QString &root, const QString &name = "ws")
{
    const QString ws = root + "/" + name;
    QDir().mkpath(ws + "/.git/objects/info");
    QDir().mkpath(ws + "/.git/refs/heads");
    writeFile(ws + "/.git/HEAD", "ref: refs/heads/main\n");
    return ws;
}

// A failed check returns from this helper alone; the calling test is marked as failed but runs on.
void link(const QString &target, const QString &path)
{
    QVERIFY2(QFile::link(target, path), qPrintable(path));
}

} // namespace

class TestGitRepositoryFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void safetyRules_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("detail"); // empty: safe
        QTest::newRow("plain") << "" << "";
        QTest::newRow("no packed-refs") << "" << "";
        QTest::newRow(".git missing") << "remove .git" << ".git is missing, a symlink, or a gitdir file";
        QTest::newRow(".git file") << ".git file" << ".git is missing, a symlink, or a gitdir file";
        QTest::newRow(".git link") << ".git link" << ".git is missing, a symlink, or a gitdir file";
        QTest::newRow("objects link") << "objects link" << ".git/objects is not a plain directory";
        QTest::newRow("refs missing") << "remove refs" << ".git/refs is not a plain directory";
        // Presence alone decides: the file has no content, yet the workspace is refused.
        QTest::newRow("empty alternates") << "alternates" << ".git/objects/info/alternates points outside the workspace";
        // The link's target does not exist, so a check that follows links would take the file for
        // absent.
        QTest::newRow("dangling http-alternates") << "http-alternates link"
                                                  << ".git/objects/info/http-alternates points outside the workspace";
        QTest::newRow("commondir") << "commondir" << ".git/commondir points outside the workspace";
        QTest::newRow("gitdir folder") << "gitdir folder" << ".git/gitdir points outside the workspace";
        QTest::newRow("HEAD link") << "HEAD link" << ".git/HEAD is a symlink";
        QTest::newRow("packed-refs link") << "packed-refs link" << ".git/packed-refs is a symlink";
        QTest::newRow("config link") << "config link" << ".git/config is a symlink";
    }
    void safetyRules()
    {
        QFETCH(QString, change);
        QFETCH(QString, detail);
        QTemporaryDir tmp;
        const QString ws = makeWorkspace(tmp.path());
        // A complete second workspace, so links into it lead to a usable git directory and the
        // refusal comes from the link itself.
        const QString other = makeWorkspace(tmp.path(), "other");
        const QString g = ws + "/.git";
        if (change == "remove .git") {
            QDir(g).removeRecursively();
        } else if (change == ".git file") {
            QDir(g).removeRecursively();
            writeFile(g, "gitdir: " + other.toUtf8() + "/.git\n");
        } else if (change == ".git link") {
            QDir(g).removeRecursively();
            link(other + "/.git", g);
        } else if (change == "objects link") {
            QDir(g + "/objects").removeRecursively();
            link(other + "/.git/objects", g + "/objects");
        } else if (change == "remove refs") {
            QDir(g + "/refs").removeRecursively();
        } else if (change == "alternates") {
            writeFile(g + "/objects/info/alternates", "");
        } else if (change == "http-alternates link") {
            link(tmp.path() + "/nowhere", g + "/objects/info/http-alternates");
        } else if (change == "commondir") {
            writeFile(g + "/commondir", "../other/.git\n");
        } else if (change == "gitdir folder") {
            QDir().mkpath(g + "/gitdir");
        } else if (change.endsWith(" link")) {
            // Serves HEAD, packed-refs and config: dropping the five characters of " link" turns
            // "HEAD link" into "HEAD". Other rows with that ending must be matched in earlier
            // branches, or they would land here.
            const QString name = change.chopped(5);
            writeFile(other + "/.git/" + name, "x\n");
            // A link cannot be made over an existing file, so HEAD has to go first. The other two
            // names do not exist yet, and the result is ignored.
            QFile::remove(g + "/" + name);
            link(other + "/.git/" + name, g + "/" + name);
        }

        const auto result = safeGitDirectory(ws);
        if (detail.isEmpty()) {
            QVERIFY(result.ok());
            QCOMPARE(result.value(), g);
        } else {
            QVERIFY(!result.ok());
            QCOMPARE(result.error(), GitDeliveryError::unsafeWorkspace(detail));
        }
    }

    void headBranch_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QString>("branch"); // empty: nothing
        QTest::newRow("branch") << QByteArray("ref: refs/heads/feature/x\n") << "feature/x";
        QTest::newRow("detached") << idA.toUtf8() + "\n" << "";
        QTest::newRow("tag") << QByteArray("ref: refs/tags/v1\n") << "";
        // Git forbids two dots in a ref name, so the name is dropped instead of being passed on.
        QTest::newRow("unsafe name") << QByteArray("ref: refs/heads/a..b\n") << "";
    }
    void headBranch()
    {
        QFETCH(QByteArray, head);
        QFETCH(QString, branch);
        QTemporaryDir tmp;
        const QString ws = makeWorkspace(tmp.path());
        writeFile(ws + "/.git/HEAD", head);
        QCOMPARE(readHeadBranch(ws).value_or(QString()), branch);
    }

    void headBranchOfUnsafeWorkspaceIsUnknown()
    {
        QTemporaryDir tmp;
        const QString ws = makeWorkspace(tmp.path());
        // HEAD still names main, so the missing answer comes from the commondir file: the safety
        // rules apply to this read as well.
        writeFile(ws + "/.git/commondir", "..");
        QCOMPARE(readHeadBranch(ws), std::nullopt);
    }

    void refCommits_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("ref");
        QTest::addColumn<QString>("commit"); // empty: nothing
        QTest::newRow("loose") << "loose" << "refs/heads/b" << idA;
        // Upper-case hex is not accepted, and a loose file that exists hides the packed entry: the
        // answer is nothing, not idB.
        QTest::newRow("loose upper case beats packed") << "loose upper" << "refs/heads/b" << "";
        QTest::newRow("loose abbreviated") << "loose short" << "refs/heads/b" << "";
        QTest::newRow("empty loose, packed not read") << "loose empty" << "refs/heads/b" << "";
        QTest::newRow("packed only") << "" << "refs/heads/b" << idB;
        // The line starting with ^ carries idB, the object the tag leads to. The answer stays the
        // tag's own id, idA.
        QTest::newRow("packed tag, peeled line skipped") << "" << "refs/tags/v1" << idA;
        // A symlink counts as no loose file, so the packed idB is found. Following the link would
        // give idA.
        QTest::newRow("loose link falls back to packed") << "loose link" << "refs/heads/b" << idB;
        QTest::newRow("linked folder falls back to packed") << "linked folder" << "refs/heads/sub/b" << idB;
        QTest::newRow("dots") << "loose" << "refs/heads/../heads/b" << "";
        QTest::newRow("not below refs") << "loose" << "HEAD" << "";
        QTest::newRow("unknown") << "" << "refs/heads/none" << "";
    }
    void refCommits()
    {
        QFETCH(QString, setup);
        QFETCH(QString, ref);
        QFETCH(QString, commit);
        QTemporaryDir tmp;
        const QString ws = makeWorkspace(tmp.path());
        const QString g = ws + "/.git";
        // Written for every row, so the loose rows that expect nothing show that the packed entry
        // was not used as a fallback. The entry after the ^ line shows that parsing goes on past
        // it.
        writeFile(g + "/packed-refs", "# pack-refs with: peeled fully-peeled sorted \n" + idB.toUtf8() + " refs/heads/b\n"
                                          + idA.toUtf8() + " refs/tags/v1\n^" + idB.toUtf8() + "\n" + idB.toUtf8()
                                          + " refs/heads/sub/b\n");
        if (setup == "loose")
            writeFile(g + "/refs/heads/b", idA.toUtf8() + "\n");
        else if (setup == "loose upper")
            writeFile(g + "/refs/heads/b", idA.toUpper().toUtf8() + "\n");
        else if (setup == "loose short")
            writeFile(g + "/refs/heads/b", idA.left(12).toUtf8());
        else if (setup == "loose empty")
            writeFile(g + "/refs/heads/b", "");
        else if (setup == "loose link") {
            writeFile(tmp.path() + "/elsewhere", idA.toUtf8());
            link(tmp.path() + "/elsewhere", g + "/refs/heads/b");
        } else if (setup == "linked folder") {
            writeFile(tmp.path() + "/outside/b", idA.toUtf8());
            link(tmp.path() + "/outside", g + "/refs/heads/sub");
        }
        QCOMPARE(readRefCommit(ws, ref).value_or(QString()), commit);
    }

    void packedRefsReadUpToOneMebibyte()
    {
        QTemporaryDir tmp;
        const QString ws = makeWorkspace(tmp.path());
        const QByteArray early = idA.toUtf8() + " refs/heads/early\n";
        // The first line has 58 bytes and the filler 2 + 1048515 + 1 = 1048518, together exactly
        // 1048576. The late entry therefore starts at the first byte beyond the limit.
        QByteArray filler = "# " + QByteArray(1024 * 1024 - early.size() - 3, 'x') + "\n";
        writeFile(ws + "/.git/packed-refs", early + filler + idB.toUtf8() + " refs/heads/late\n");
        QCOMPARE(readRefCommit(ws, "refs/heads/early"), idA);
        QCOMPARE(readRefCommit(ws, "refs/heads/late"), std::nullopt);

        // A cut through a multi-byte character makes the whole file unreadable.
        filler = "# " + QByteArray(1024 * 1024 - early.size() - 3, 'x') + "\xc3\xa9\n";
        // Here the x characters end at byte 1048575, so c3 is the last byte inside the limit and
        // a9 the first one outside. Half a character is left at the cut.
        writeFile(ws + "/.git/packed-refs", early + filler);
        QCOMPARE(readRefCommit(ws, "refs/heads/early"), std::nullopt);
    }

    void smallFilesStayInsideTheirRoot()
    {
        QTemporaryDir tmp;
        writeFile(tmp.path() + "/root/a", "text");
        writeFile(tmp.path() + "/rootless", "outside");
        writeFile(tmp.path() + "/root/bad", "\xff\xfe");
        link(tmp.path() + "/root/a", tmp.path() + "/root/link");
        QCOMPARE(readSmallFile(tmp.path() + "/root/a", tmp.path() + "/root"), "text");
        QCOMPARE(readSmallFile(tmp.path() + "/root/./a", tmp.path() + "/root/"), "text");
        QCOMPARE(readSmallFile(tmp.path() + "/rootless", tmp.path() + "/root"), std::nullopt); // only shares the prefix
        // The link's target lies inside the root, but a link is refused even so.
        QCOMPARE(readSmallFile(tmp.path() + "/root/link", tmp.path() + "/root"), std::nullopt);
        QCOMPARE(readSmallFile(tmp.path() + "/root", tmp.path()), std::nullopt);
        QCOMPARE(readSmallFile(tmp.path() + "/root/bad", tmp.path() + "/root"), std::nullopt);
        // The link itself is examined, not the regular file it leads to; otherwise this would be
        // S_IFREG.
        QCOMPARE(fileTypeBits(tmp.path() + "/root/link"), S_IFLNK);
        QCOMPARE(fileTypeBits(tmp.path() + "/missing"), std::nullopt);
    }
};

PLINDOR_TEST_MAIN(TestGitRepositoryFiles)
#include "tst_gitrepositoryfiles.moc"
