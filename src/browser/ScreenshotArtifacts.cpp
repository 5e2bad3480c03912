/*
 * Collects the screenshots an agent left in its artifacts folder and stores them as PNG files in a
 * private folder. They come either from a local workspace, read through confined file access, or
 * from a remote sandbox, as base64 text printed by a shell script. Both ways meet in the same
 * store step, which checks, decodes and re-encodes each picture before writing it. The slow part
 * runs on a pool thread, and the installer at the end hooks both ways into the worker's services.
 */
#include "browser/ScreenshotArtifacts.h"

#include "browser/BrowserControl.h"
#include "git/FileHandle.h"
#include "orchestrator/Worker.h"
#include "workspace/ConfinedFiles.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace corvane {

namespace {

// Decides by the extension alone, in any case. An absent result also serves as the filter for
// files that are no screenshots.
std::optional<QByteArray> formatOf(const QString &name)
{
    const QString extension = QFileInfo(name).suffix().toLower();
    if (extension == u"png")
        return QByteArray("png");
    if (extension == u"jpg" || extension == u"jpeg")
        return QByteArray("jpeg");
    if (extension == u"webp")
        return QByteArray("webp");
    return std::nullopt;
}

// Any format but png and jpeg is tested as WebP, which has its mark in two places: "RIFF" at byte
// 0 and "WEBP" at byte 8, with the length between them.
bool hasSignature(const QByteArray &format, const QByteArray &bytes)
{
    if (format == "png")
        return bytes.startsWith("\x89PNG\r\n\x1a\n");
    if (format == "jpeg")
        return bytes.startsWith("\xFF\xD8\xFF");
    return bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP";
}

// Writes through a new file of mode 0600 renamed over the old name, so a link planted under
// that name is replaced, never followed.
bool writePrivateFile(const QString &path, const QByteArray &bytes)
{
    // A leftover .part file from an interrupted write has to go first, because O_EXCL makes open
    // fail on an existing name.
    const QByteArray temporary = QFile::encodeName(path + QStringLiteral(".part"));
    ::unlink(temporary.constData());
    const int descriptor = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    FileHandle file(descriptor);
    if (!file.write(bytes)) {
        ::unlink(temporary.constData());
        return false;
    }
    file.close();
    // rename swaps the name in one step, so a reader finds the old file or the complete new one,
    // never half a picture.
    if (::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

// Re-encodes and stores one screenshot; gives the stored path.
std::optional<QString> store(const QString &name, const QByteArray &bytes, const QString &destination, QStringList &taken)
{
    // Decoding comes before the folder is prepared, so bytes that are no picture do not create
    // one.
    const std::optional<QByteArray> png = screenshotAsPNG(name, bytes);
    if (!png || !preparePrivateFolder(destination))
        return std::nullopt;
    QString stored = screenshotPNGName(name);
    // a.jpg and a.png both become a.png: the second keeps its own name in front of ".png".
    if (taken.contains(stored))
        stored = name + QStringLiteral(".png");
    const QString path = QDir(destination).filePath(stored);
    if (!writePrivateFile(path, *png))
        return std::nullopt;
    // Recorded after a successful write, so a failed picture does not hold on to its name.
    taken.append(stored);
    return path;
}

} // namespace

// The extension, the leading bytes and the decoder have to agree: a JPEG named a.png is refused.
// The result is written by Qt's PNG encoder, even when the input was already a PNG.
std::optional<QByteArray> screenshotAsPNG(const QString &name, const QByteArray &bytes)
{
    const std::optional<QByteArray> format = formatOf(name);
    if (!format || bytes.isEmpty() || !hasSignature(*format, bytes))
        return std::nullopt;
    QBuffer input;
    input.setData(bytes);
    QImageReader reader(&input, *format);
    // Holds the reader to the format checked above instead of letting it pick another decoder from
    // the content.
    reader.setDecideFormatFromContent(false);
    // The size comes from the header alone; a picture too large is refused before decoding.
    const QSize size = reader.size();
    // A size the header does not give is refused as well. The product needs 64 bits: 50000 by
    // 50000 is 2,500,000,000, more than an int holds.
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * qint64(size.height()) > maxScreenshotPixels)
        return std::nullopt;
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer output(&png);
    output.open(QIODevice::WriteOnly);
    if (!image.save(&output, "PNG"))
        return std::nullopt;
    return png;
}

QString screenshotPNGName(const QString &name)
{
    // Just the last extension is replaced: "shot.v2.jpg" becomes "shot.v2.png", while "A.PNG"
    // keeps its name as it is.
    const QFileInfo info(name);
    return info.suffix().toLower() == u"png" ? name : info.completeBaseName() + QStringLiteral(".png");
}

// Succeeds when the folder exists, belongs to the effective user and has mode 0700. An existing
// folder with another mode is changed, but one with another owner is refused.
bool preparePrivateFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    // lstat does not follow a link in the last part of the path, so a link to a folder fails the
    // directory test.
    struct stat status{};
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return false;
    return (status.st_mode & 0777) == 0700 || ::chmod(native.constData(), 0700) == 0;
}

QStringList listWorkspaceArtifacts(const QString &workspace, const QDateTime &runStart, const QString &destination)
{
    std::optional<FileHandle> folder = openDirectoryConfined(QStringLiteral(".corvane/artifacts"), workspace, false);
    if (!folder || !folder->isOpen())
        return {};
    QList<ConfinedFile> files = listRegularFilesConfined(folder->descriptor());
    // A fixed order decides which files fit under the limit and which of two clashing names stays
    // plain: a.jpg comes before a.png and takes "a.png", leaving "a.png.png" for the other.
    std::sort(files.begin(), files.end(), [](const ConfinedFile &a, const ConfinedFile &b) { return a.name < b.name; });
    // Files stamped up to two seconds before the start still count; the sandbox script uses the
    // same margin.
    const QDateTime earliest = runStart.addSecs(-2);
    QStringList written;
    QStringList taken;
    for (const ConfinedFile &file : std::as_const(files)) {
        // The limit counts stored pictures, so files that fail to read or decode use up no place.
        if (written.size() >= maxScreenshots)
            break;
        // The listed size saves opening files that are too large; the read below is given the same
        // limit for one that has grown since.
        if (!formatOf(file.name) || file.name.startsWith(u'.') || file.size < 1 || file.size > maxScreenshotBytes
            || file.modified < earliest)
            continue;
        const std::optional<QByteArray> bytes = readFileConfined(file.name, folder->descriptor(), maxScreenshotBytes);
        if (!bytes || bytes->isEmpty())
            continue;
        if (const std::optional<QString> path = store(file.name, *bytes, destination, taken))
            written.append(*path);
    }
    return written;
}

// The output is one block for each file: a "FILE name" line, the base64 on a single line thanks to
// -w0, then "END". The newline before END is needed because -w0 writes none. A missing folder ends
// with code 0 and no output, and head cuts the list before anything is encoded.
QString sandboxArtifactScript(const QDateTime &runStart)
{
    const qint64 since = runStart.toSecsSinceEpoch() - 2;
    return QStringLiteral("cd /workspace/.corvane/artifacts 2>/dev/null || exit 0\n"
                          "find . -maxdepth 1 -type f \\( -iname '*.png' -o -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.webp' \\) \\\n"
                          "  -newermt \"@%1\" -size -10M | head -30 | while read -r f; do\n"
                          "  printf 'FILE %s\\n' \"$(basename \"$f\")\"; base64 -w0 \"$f\"; printf '\\nEND\\n'\n"
                          "done")
        .arg(since);
}

namespace {

// Decodes and stores the files of the sandbox script's output; blocks while it does.
QStringList storeSandboxArtifacts(const QByteArray &output, const QString &destination)
{
    QStringList written;
    QStringList taken;
    std::optional<QString> name;
    // Base64 has no spaces and its padded length is a multiple of four, so a data line cannot be
    // mistaken for a "FILE " or "END" line.
    for (const QString &line : QString::fromUtf8(output).split(u'\n')) {
        if (line.startsWith(u"FILE ")) {
            name = line.mid(5);
        } else if (line == u"END") {
            name.reset();
        } else if (name && written.size() < maxScreenshots) {
            // The name becomes part of the path written to, so the script's own basename is not
            // relied on: a slash could lead out of the destination.
            if (name->contains(u'/') || name->startsWith(u'.'))
                continue;
            // Strict decoding rejects a damaged line; the lenient mode would skip the bad
            // characters and give altered bytes.
            const QByteArray::FromBase64Result decoded =
                QByteArray::fromBase64Encoding(line.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded || decoded.decoded.size() > maxScreenshotBytes)
                continue;
            if (const std::optional<QString> path = store(*name, decoded.decoded, destination, taken))
                written.append(*path);
        }
    }
    return written;
}

} // namespace

// Parameters are taken by value because the coroutine still uses them after it has been suspended.
// A runner without output gives an empty list, the same as a run without screenshots.
QCoro::Task<QStringList> collectSandboxArtifacts(SandboxScriptRunner run, QDateTime runStart, QString destination)
{
    const QStringList argv{QStringLiteral("bash"), QStringLiteral("-c"), sandboxArtifactScript(runStart)};
    const std::optional<QByteArray> output = co_await run(argv);
    if (!output)
        co_return QStringList();
    // Thirty large pictures take seconds to decode and write again: not on the GUI thread.
    QFuture<QStringList> storing = QtConcurrent::run([bytes = *output, destination] { return storeSandboxArtifacts(bytes, destination); });
    co_return co_await storing;
}

// Has to run before a worker calls these two services; calling it again assigns the same functions
// anew. The lambdas capture nothing, as a coroutine's captures live in the lambda object and not
// in its frame.
void installScreenshotArtifacts()
{
    WorkerServices &services = WorkerServices::shared();
    services.listWorkspaceArtifacts = [](QString workspace, QDateTime since, QString folder) -> QCoro::Task<QStringList> {
        // Reading, decoding and writing thirty pictures take seconds: not on the GUI thread.
        QFuture<QStringList> listing =
            QtConcurrent::run([workspace, since, folder] { return listWorkspaceArtifacts(workspace, since, folder); });
        co_return co_await listing;
    };
    services.collectSandboxArtifacts = [](std::shared_ptr<const CloudflareRun> run, QDateTime since, QString folder) -> QCoro::Task<QStringList> {
        const auto &runner = BrowserExecPaths::shared().cloudflareScript;
        // Without a registered way to run scripts in the sandbox, the result is an empty list, not
        // an error.
        if (!runner)
            co_return QStringList();
        QStringList written = co_await collectSandboxArtifacts(runner(run), since, folder);
        co_return written;
    };
}

} // namespace corvane
