#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUuid>

#include <optional>

class QThreadPool;

namespace corvane {

// Why a private copy could not be made, as `snake_case_code: detail`.
struct ScreenshotError
{
    QString text;
};

// Agent-produced screenshots are outside input: they reach the desktop opener only as a PNG we
// wrote ourselves from bytes that decoded as PNG, JPEG or WebP.

// The image re-encoded as PNG; absent for any other type or bytes that do not decode.
std::optional<QByteArray> pngData(const QByteArray &bytes);
// The image decoded once straight into a thumbnail that fills `size` (in device-independent
// pixels, the overflow cut evenly) at `ratio` device pixels per pixel; null where pngData
// gives nothing.
QImage screenshotThumbnail(const QByteArray &bytes, const QSize &size, qreal ratio);
// Where screenshots are decoded, off the GUI thread: two at a time, so that a run full of large
// pictures holds no more than two of them in memory at once.
QThreadPool &screenshotDecoders();

// "<temp>/Plindor screenshots/<run id in lower case>", made 0700 and checked to be a real folder
// of this user at both levels (the temporary directory may be shared).
Result<QString, ScreenshotError> screenshotFolder(const QUuid &run, const QString &tempRoot);
// Writes `png` as "<index>.png" into the run's folder, replacing an earlier copy.
Result<QString, ScreenshotError> writeScreenshotCopy(const QByteArray &png, const QUuid &run, int index,
                                             const QString &tempRoot);
// The file at `path`, bounded in size, or nothing.
std::optional<QByteArray> readScreenshotFile(const QString &path);

inline constexpr qint64 maxViewedScreenshotBytes = 40 * 1024 * 1024;

} // namespace corvane
