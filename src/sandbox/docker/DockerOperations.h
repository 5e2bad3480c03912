#pragma once

#include "process/ShellResult.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

namespace corvane {

// The folder an image is built in: "docker/<tag with ':' as '-'>" in the data directory.
QString imageBuildFolder(const QString &tag);

// Puts `dockerfile` into `folder` (made when missing) as its Dockerfile, leaving one with that
// text alone; false when it cannot be written.
bool writeDockerfile(const QString &folder, const QString &dockerfile);

// The shell line that builds `tag` from the Dockerfile in the current folder: "docker build
// --progress=plain" where buildx is there, the legacy builder's "docker build --force-rm" elsewhere.
QString imageBuildLine(const QString &tag);

// Builds `tag` from `dockerfile` (written to the build folder first) with "docker build
// --progress=plain", handing every output line to `onLine` on the calling thread, in order.
// True when docker exited with 0. No time-out; never fails otherwise.
QCoro::Task<bool> buildImage(QString tag, QString dockerfile, std::function<void(const QString &)> onLine);

// "docker rm -f" of one container (name or id), 20 s at most; the caller judges the result.
QCoro::Task<ShellResult> removeContainer(QString name);

// Whether the engine has the image; a missing image, engine or program, or 10 s without an
// answer, all read as absent.
QCoro::Task<bool> dockerImageExists(QString image);

} // namespace corvane
