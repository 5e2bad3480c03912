#include "platform/HostPorts.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>

namespace corvane {

std::optional<PortRange> parsePortRange(const QString &text)
{
    const QStringList numbers = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (numbers.size() != 2)
        return std::nullopt;
    bool firstOk = false;
    bool lastOk = false;
    const int first = numbers[0].toInt(&firstOk);
    const int last = numbers[1].toInt(&lastOk);
    if (!firstOk || !lastOk || first < 1 || last > 65535 || first > last)
        return std::nullopt;
    return PortRange{first, last};
}

PortRange ephemeralPortRange()
{
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (file.open(QIODevice::ReadOnly)) {
        if (const auto range = parsePortRange(QString::fromLatin1(file.read(64))))
            return *range;
    }
    return PortRange{49152, 65535};
}

QList<int> portBlocksOutside(PortRange ephemeral, int size, quint32 seed)
{
    QList<int> above;
    for (int port = std::max(ephemeral.last + 1, 1024); size > 0 && port + size - 1 <= 65535; port += size)
        above << port;
    QList<int> below;
    for (int port = std::min(ephemeral.first, 65536) - size; size > 0 && port >= 1024; port -= size)
        below << port;
    // A range that leaves little or no room outside it (1024-65535 is a common setting) still
    // gives blocks of its own: an engine left to pick would take the range's low end, where other
    // engines' published blocks sit, while one the seed picks is likely free.
    QList<int> inside;
    for (int port = std::max(ephemeral.first, 1024); size > 0 && port + size - 1 <= std::min(ephemeral.last, 65535); port += size)
        inside << port;
    const auto fromSeed = [seed](const QList<int> &ports) {
        const qsizetype start = ports.isEmpty() ? 0 : qsizetype(seed % quint32(ports.size()));
        return ports.mid(start) + ports.mid(0, start);
    };
    QList<int> blocks;
    blocks << fromSeed(above) << below << fromSeed(inside);
    return blocks;
}

} // namespace corvane
