#include "ui/agents/ScreenshotFiles.h"

#include "model/StoreFile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QThreadPool>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

// The first image of bytes that are PNG, JPEG or WebP by their content, or null. `scaled` picks
// the size to read it at from its full size; a format that cannot scale while decoding is
// scaled once read.
QImage decodeScreenshot(const QByteArray &bytes, const std::function<QSize(const QSize &)> &scaled = {})
{
    if (bytes.isEmpty() || bytes.size() > maxViewedScreenshotBytes)
        return {};
    QBuffer in;
    in.setData(bytes);
    in.open(QIODevice::ReadOnly);
    // The type comes from the bytes, never from a file name.
    const QByteArray format = QImageReader::imageFormat(&in);
    if (format != "png" && format != "jpeg" && format != "webp")
        return {};
    in.seek(0);
    QImageReader reader(&in, format);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > 100'000'000)
        return {};
    if (scaled && size.isValid())
        reader.setScaledSize(scaled(size));
    return reader.read();
}

} // namespace

std::optional<QByteArray> pngData(const QByteArray &bytes)
{
    const QImage image = decodeScreenshot(bytes);
    if (image.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "png");
    if (!writer.write(image))
        return std::nullopt;
    return png;
}

QImage screenshotThumbnail(const QByteArray &bytes, const QSize &size, qreal ratio)
{
    const QSize target = (QSizeF(size) * ratio).toSize();
    if (target.isEmpty())
        return {};
    const auto filling = [&](const QSize &full) { return full.scaled(target, Qt::KeepAspectRatioByExpanding); };
    QImage image = decodeScreenshot(bytes, filling);
    if (image.isNull())
        return {};
    if (image.size() != filling(image.size()))
        image = image.scaled(filling(image.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image = image.copy(QRect(QPoint((image.width() - target.width()) / 2, (image.height() - target.height()) / 2), target));
    image.setDevicePixelRatio(ratio);
    return image;
}

QThreadPool &screenshotDecoders()
{
    struct Decoders : QThreadPool
    {
        Decoders() { setMaxThreadCount(2); }
    };
    static Decoders pool;
    return pool;
}

namespace {
// Creates the folder if missing, then insists on a real directory (no link) owned by us, 0700.
Result<void, ScreenshotError> privateFolder(const QString &path)
{
    ::mkdir(QFile::encodeName(path).constData(), 0700);
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return ScreenshotError{QStringLiteral("screenshot_folder: cannot create %1").arg(path)};
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return ScreenshotError{QStringLiteral("screenshot_folder: %1 is not a folder of this user").arg(path)};
    if ((info.st_mode & 0777) != 0700 && ::chmod(QFile::encodeName(path).constData(), 0700) != 0)
        return ScreenshotError{QStringLiteral("screenshot_folder: cannot make %1 private").arg(path)};
    return {};
}
} // namespace

Result<QString, ScreenshotError> screenshotFolder(const QUuid &run, const QString &tempRoot)
{
    const QString parent = QDir(tempRoot).filePath(QStringLiteral("Plindor screenshots"));
    if (auto made = privateFolder(parent); !made)
        return made.error();
    const QString folder = QDir(parent).filePath(run.toString(QUuid::WithoutBraces).toLower());
    if (auto made = privateFolder(folder); !made)
        return made.error();
    return folder;
}

Result<QString, ScreenshotError> writeScreenshotCopy(const QByteArray &png, const QUuid &run, int index,
                                             const QString &tempRoot)
{
    auto folder = screenshotFolder(run, tempRoot);
    if (!folder)
        return folder.error();
    const QString path = QDir(folder.value()).filePath(QString::number(index) + QStringLiteral(".png"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit())
        return ScreenshotError{QStringLiteral("screenshot_write: %1").arg(file.errorString())};
    return path;
}

std::optional<QByteArray> readScreenshotFile(const QString &path)
{
    // A view reads it: a regular file only, never a wait (a FIFO in a run's folder would freeze the window).
    const auto read = readRegularFile(path, StoreFileRead{QStringLiteral("screenshot"), maxViewedScreenshotBytes, true});
    if (!read.ok())
        return std::nullopt;
    return read->bytes;
}

} // namespace corvane
