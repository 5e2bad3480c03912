#pragma once

#include <QByteArray>
#include <QString>

namespace corvane {

// The application's data directory (Paths::dataDirectory), created with its parents on each
// call; a failure to create it is not reported, later file operations fail instead.
QString dataDirectory();

// The id of this data directory: the value of the com.corvane.instance label of every
// container the application starts, so that copies with different data directories never
// touch each other's containers.
QString instanceID();
// The same for a given data directory path ("." and ".." folded, no trailing slash).
QString instanceID(const QString &dataDirectoryPath);

// 64-bit FNV-1a of the bytes in lower-case hex without leading zeros.
QString fnv1a64Hex(const QByteArray &bytes);

} // namespace corvane
