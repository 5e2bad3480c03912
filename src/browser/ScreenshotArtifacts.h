#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace corvane {

// Screenshots are outside input: only PNG, JPEG or WebP files whose bytes really decode as
// that kind of image are kept, and they are written again as PNG, so nothing the agent wrote
// reaches an image viewer as it was.
inline constexpr qint64 maxScreenshotBytes = 10 * 1024 * 1024;
inline constexpr int maxScreenshots = 30;
// A few kilobytes of PNG can claim a picture of any size, and decoding it costs by its pixels:
// larger pictures are not decoded at all. A full-page shot 1,280 pixels wide may be 19,500 tall.
inline constexpr qint64 maxScreenshotPixels = 25'000'000;

// The PNG of an image file named `name`, or absent when its extension is not png, jpg, jpeg
// or webp, its bytes do not start as that format does, it claims more than maxScreenshotPixels
// or they do not decode. Decoding costs: call it off the GUI thread.
std::optional<QByteArray> screenshotAsPNG(const QString &name, const QByteArray &bytes);
// The name the re-encoded screenshot is stored under.
QString screenshotPNGName(const QString &name);

// Makes `path` (and its parents) a folder of this user only: created with mode 0700 when
// missing; a link, a non-folder or a folder owned by someone else is refused.
bool preparePrivateFolder(const QString &path);

// Copies the screenshots the agent saved in the workspace's .corvane/artifacts since the run
// started (2 s of slack, at most 30, first by name) into `destination`; gives their paths.
// Blocks while it decodes and writes: the run's finish step calls it on a worker thread.
QStringList listWorkspaceArtifacts(const QString &workspace, const QDateTime &runStart, const QString &destination);

// The script that lists a sandbox's screenshots as "FILE <name>" / Base64 / "END" lines.
QString sandboxArtifactScript(const QDateTime &runStart);
// Runs argv in the sandbox (working folder /workspace, empty environment, input closed, at
// most 120 s) and gives its standard output when it exited with 0.
using SandboxScriptRunner = std::function<QCoro::Task<std::optional<QByteArray>>(QStringList argv)>;
// The same as listWorkspaceArtifacts for a sandbox reached through `run`.
QCoro::Task<QStringList> collectSandboxArtifacts(SandboxScriptRunner run, QDateTime runStart, QString destination);

// Installs the two collectors in the worker's services; the Cloudflare one runs through the
// exec path the Cloudflare subsystem installs.
void installScreenshotArtifacts();

} // namespace corvane
