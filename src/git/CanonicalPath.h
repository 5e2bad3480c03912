#pragma once

#include <QString>

namespace corvane {

// The real path of `path` ("." and ".." folded first, then every link resolved). For a path that
// does not exist, the real path of its nearest existing ancestor followed by the missing
// components as written. Never fails.
QString canonicalPath(const QString &path);

} // namespace corvane
