#pragma once

#include <QByteArrayView>
#include <QString>

namespace corvane {

// Creates `path` and any missing folders above it, each new one with mode 0700 (owner only).
// Folders that exist keep their mode. False when a folder could not be made.
bool makePrivateDirectories(const QString &path);

// Appends `bytes` to the file at `path`, creating it with mode 0600 when it does not exist.
// The file is opened once, for appending; an existing file is never rewritten.
bool appendToPrivateFile(const QString &path, QByteArrayView bytes);

} // namespace corvane
