/*
 * Exercises opening folders and writing, appending, listing and reading files below a root,
 * against real directories, links and a FIFO on disk. A test builds a fresh Tree, hands a relative
 * path and the root to the function it checks, then looks at the outcome through ordinary
 * path-based calls. Listing and reading by name take a descriptor instead, so those tests first
 * open the root with openDirectoryConfined and keep that handle alive during the calls. Refusals
 * come back as an empty optional, and the write tests also check that nothing outside the root was
 * created or changed.
 */
#include "support/TestMain.h"
#include "workspace/ConfinedFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace corvane;

namespace {

// Truncates a file that is already there. A failed QVERIFY marks the running test as failed but
// returns only from this helper, so the caller goes on. The bytes are flushed when the QFile goes
// out of scope.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The marker text keeps a file that cannot be opened apart from an empty one when contents are
// compared.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

ino_t inodeOf(int descriptor)
{
    struct stat status;
    return ::fstat(descriptor, &status) == 0 ? status.st_ino : 0;
}

// Follows links, unlike isSymlink below: a path that ends in a link gives the inode of its target.
ino_t inodeOf(const QString &path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

// Uses lstat because stat would report on the target, and a link to a regular file would then pass
// for one.
bool isSymlink(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

// A root with a/b, a regular file, and links from inside the root to a folder and a file
// outside it, plus a FIFO.
struct Tree
{
    // Removes the whole tree when the test's Tree goes out of scope, so a data row starts from an
    // unchanged layout.
    QTemporaryDir temp;
    QString root;
    QString outside;

    Tree()
    {
        root = temp.filePath(QStringLiteral("root"));
        outside = temp.filePath(QStringLiteral("outside"));
        // Also creates the root itself, which has to exist before the files and links are placed
        // in it.
        QDir().mkpath(root + QStringLiteral("/a/b"));
        QDir().mkpath(outside);
        // The content counts: its 6 bytes are the size the listing test expects, and the append
        // test extends it to "inside more".
        writeFile(root + QStringLiteral("/file"), "inside");
        writeFile(outside + QStringLiteral("/secret"), "outside");
        QFile::link(outside, root + QStringLiteral("/outlink"));
        QFile::link(root + QStringLiteral("/a"), root + QStringLiteral("/inlink"));
        QFile::link(outside + QStringLiteral("/secret"), root + QStringLiteral("/filelink"));
        ::mkfifo(QFile::encodeName(root + QStringLiteral("/fifo")).constData(), 0600);
    }
};

} // namespace

// Qt Test calls a slot once for each row its _data partner adds, so the rows below share one body
// and get a Tree each.
class TestConfinedFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void openDirectory_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("create");
        QTest::addColumn<QString>("expected"); // below the root; "-" for nothing

        QTest::newRow("empty path is the root") << "" << false << "";
        QTest::newRow("nested") << "a/b" << false << "a/b";
        QTest::newRow("doubled and trailing slashes") << "a//b/" << false << "a/b";
        QTest::newRow("leading slash stays below the root") << "/a" << false << "a";
        // Both a and a/b exist here, so the refusal comes from the dot piece and not from a
        // missing folder.
        QTest::newRow("dot piece") << "a/./b" << true << "-";
        QTest::newRow("dot-dot piece") << "a/../a" << true << "-";
        QTest::newRow("link out of the root") << "outlink" << false << "-";
        QTest::newRow("link out of the root, create") << "outlink/x" << true << "-";
        // A link is refused below the root even when its target lies inside it.
        QTest::newRow("link inside the root") << "inlink/b" << true << "-";
        QTest::newRow("a file on the way") << "file/x" << true << "-";
        QTest::newRow("a FIFO on the way") << "fifo" << false << "-";
        QTest::newRow("missing without create") << "a/missing" << false << "-";
        QTest::newRow("missing with create") << "a/new/deeper" << true << "a/new/deeper";
    }

    void openDirectory()
    {
        QFETCH(QString, relative);
        QFETCH(bool, create);
        QFETCH(QString, expected);
        Tree tree;

        const std::optional<FileHandle> directory = openDirectoryConfined(relative, tree.root, create);
        if (expected == QLatin1String("-")) {
            QVERIFY(!directory);
            // Matters for outlink/x with create set: following the link would have made x in the
            // outside folder, even if the call then reported failure.
            QVERIFY(!QFile::exists(tree.outside + QStringLiteral("/x")));
            return;
        }
        QVERIFY(directory && directory->isOpen());
        const QString path = expected.isEmpty() ? tree.root : tree.root + QLatin1Char('/') + expected;
        // Equal inodes show that the handle refers to the expected folder itself, whatever
        // spelling of the path led there: "a//b/" has to end at a/b.
        QCOMPARE(inodeOf(directory->descriptor()), inodeOf(path));
        if (create && expected.contains(QLatin1String("new")))
            QCOMPARE(QFile::permissions(path) & QFileDevice::ReadOther, QFileDevice::Permissions());
    }

    // Links are refused in the relative part only; the root is the caller's choice and may itself
    // be a link.
    void rootMayBeReachedThroughALink()
    {
        Tree tree;
        const QString linkedRoot = tree.temp.filePath(QStringLiteral("rootlink"));
        QVERIFY(QFile::link(tree.root, linkedRoot));
        const auto directory = openDirectoryConfined(QStringLiteral("a"), linkedRoot, false);
        QVERIFY(directory);
        QCOMPARE(inodeOf(directory->descriptor()), inodeOf(tree.root + QStringLiteral("/a")));
    }

    void newFileReplacesWhatIsThere_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("missing, with new folders") << "x/y/log.txt";
        QTest::newRow("a link to a file outside") << "filelink";
        QTest::newRow("an existing file") << "file";
        QTest::newRow("a FIFO") << "fifo";
    }

    void newFileReplacesWhatIsThere()
    {
        QFETCH(QString, relative);
        Tree tree;
        std::optional<FileHandle> file = writeNewFileConfined(relative, tree.root);
        QVERIFY(file);
        QVERIFY(file->write("service output\n"));
        file->close();

        const QString path = tree.root + QLatin1Char('/') + relative;
        // For the filelink row the link has to give way to a regular file. Writing through it
        // would leave the link in place and change the file outside, which the last check would
        // catch.
        QVERIFY(!isSymlink(path));
        QCOMPARE(readFile(path), QByteArray("service output\n"));
        QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        QCOMPARE(readFile(tree.outside + QStringLiteral("/secret")), QByteArray("outside"));
    }

    void newFileRefusals_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
        QTest::newRow("ends in dot-dot") << "a/..";
        QTest::newRow("a directory") << "a/b";
        QTest::newRow("through a link out of the root") << "outlink/new.log";
        QTest::newRow("through a link inside the root") << "inlink/new.log";
    }

    void newFileRefusals()
    {
        QFETCH(QString, relative);
        Tree tree;
        QVERIFY(!writeNewFileConfined(relative, tree.root));
        QVERIFY(!QFile::exists(tree.outside + QStringLiteral("/new.log")));
        // inlink points to a, so a file written through it would appear here.
        QVERIFY(!QFile::exists(tree.root + QStringLiteral("/a/new.log")));
        QVERIFY(QFileInfo(tree.root + QStringLiteral("/a/b")).isDir());
    }

    void appendKeepsWhatIsThere()
    {
        Tree tree;
        std::optional<FileHandle> log = openLogFileForAppend(QStringLiteral("file"), tree.root);
        QVERIFY(log);
        QVERIFY(log->write(" more"));
        log->close();
        QCOMPARE(readFile(tree.root + QStringLiteral("/file")), QByteArray("inside more"));

        log = openLogFileForAppend(QStringLiteral("a/new.log"), tree.root);
        QVERIFY(log);
        QVERIFY(log->write("first"));
        // Read while the handle is still open: written bytes reach the file without waiting for
        // close().
        QCOMPARE(readFile(tree.root + QStringLiteral("/a/new.log")), QByteArray("first"));
    }

    void appendRefusals_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("a link to a file outside") << "filelink";
        QTest::newRow("a directory") << "a";
        // A blocking open for writing would wait for a reader, so the test would hang instead of
        // failing.
        QTest::newRow("a FIFO without a reader") << "fifo";
        QTest::newRow("through a link out of the root") << "outlink/secret";
        // Appending does not create folders, whereas writeNewFileConfined makes x/y for its
        // log.txt.
        QTest::newRow("a missing folder") << "missing/new.log";
    }

    void appendRefusals()
    {
        QFETCH(QString, relative);
        Tree tree;
        QVERIFY(!openLogFileForAppend(relative, tree.root));
        QCOMPARE(readFile(tree.outside + QStringLiteral("/secret")), QByteArray("outside"));
        QVERIFY(!QFile::exists(tree.root + QStringLiteral("/missing")));
    }

    void listingKeepsOnlyRegularFiles()
    {
        Tree tree;
        writeFile(tree.root + QStringLiteral("/.hidden"), "12345");
        const auto root = openDirectoryConfined({}, tree.root, false);
        QVERIFY(root);
        QList<ConfinedFile> files = listRegularFilesConfined(root->descriptor());
        // Sorted so that the checks don't depend on the listing's order; the dot sorts before
        // letters, which puts .hidden first.
        std::sort(files.begin(), files.end(), [](const auto &a, const auto &b) { return a.name < b.name; });

        QCOMPARE(files.size(), 2);
        QCOMPARE(files[0].name, QStringLiteral(".hidden"));
        QCOMPARE(files[0].size, 5);
        QCOMPARE(files[1].name, QStringLiteral("file"));
        QCOMPARE(files[1].size, 6);
        // Listed times are in UTC and whole seconds: a file changed at 12:00:05.700 is listed with
        // 12:00:05.
        const QDateTime modified = QFileInfo(tree.root + QStringLiteral("/file")).lastModified().toUTC();
        QCOMPARE(files[1].modified, QDateTime::fromSecsSinceEpoch(modified.toSecsSinceEpoch(), Qt::UTC));

        // The caller's descriptor stays usable, and a second listing sees the same.
        QCOMPARE(listRegularFilesConfined(root->descriptor()).size(), 2);
    }

    void readByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // written first unless empty name is used
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<std::optional<QByteArray>>("expected");

        const QByteArray ten("0123456789");
        QTest::newRow("size equal to the limit") << "f" << ten << qint64(10) << std::optional(ten);
        // Eleven bytes against a limit of 10 give nothing at all, not the first ten bytes.
        QTest::newRow("one byte over the limit") << "f" << (ten + "x") << qint64(10) << std::optional<QByteArray>();
        // An empty file is a successful read: the optional holds an empty array, which differs
        // from no value.
        QTest::newRow("empty file") << "f" << QByteArray() << qint64(10) << std::optional(QByteArray());
        // The file a/f is really written, so the refusal is due to the slash in the name.
        QTest::newRow("name with a slash") << "a/f" << ten << qint64(10) << std::optional<QByteArray>();
        QTest::newRow("a link") << "filelink" << QByteArray() << qint64(100) << std::optional<QByteArray>();
        QTest::newRow("a FIFO") << "fifo" << QByteArray() << qint64(100) << std::optional<QByteArray>();
        QTest::newRow("a directory") << "a" << QByteArray() << qint64(100) << std::optional<QByteArray>();
    }

    void readByName()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(qint64, limit);
        QFETCH(std::optional<QByteArray>, expected);
        Tree tree;
        // The other names already exist in the Tree as a link, a FIFO and a folder. Writing to
        // them here would alter the file outside or block on the FIFO.
        if (name == QLatin1String("f") || name == QLatin1String("a/f"))
            writeFile(tree.root + QLatin1Char('/') + name, content);
        const auto root = openDirectoryConfined({}, tree.root, false);
        QVERIFY(root);
        QCOMPARE(readFileConfined(name, root->descriptor(), limit), expected);
    }
};

PLINDOR_TEST_MAIN(TestConfinedFiles)
#include "tst_confinedfiles.moc"
