#include "logging/LogEntry.h"

#include <QHashFunctions>

namespace corvane {

size_t qHash(const LogEntry &entry, size_t seed) noexcept
{
    return qHashMulti(seed, entry.id, entry.at, int(entry.level), entry.project, entry.message);
}

} // namespace corvane
