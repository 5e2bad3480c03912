#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace corvane {

// The kernel's ephemeral port range: it gives the local port of every outgoing connection and of
// every bind to port 0 from here, and a Docker engine asked for any host port (`-p 127.0.0.1::P`)
// picks one here too, blind to the sockets other programs hold. A port handed to another program
// comes from outside it wherever it leaves room.
struct PortRange
{
    int first = 0;
    int last = 0;
    friend bool operator==(const PortRange &, const PortRange &) = default;
};

// The two numbers of ip_local_port_range ("32768\t60999"); nothing unless they make a range.
std::optional<PortRange> parsePortRange(const QString &text);

// This machine's range; where the kernel does not say (not Linux), 49152-65535, the range that
// macOS and the registry of ports name.
PortRange ephemeralPortRange();

// The first ports of the blocks of `size` ports above 1023, in the order to try them: outside
// `ephemeral` first, the blocks above the range from the one `seed` picks, round, then those below
// it, downwards, away from where the well-known services sit; last, for a range that leaves no
// room outside it, the blocks inside it, from the one `seed` picks, round.
QList<int> portBlocksOutside(PortRange ephemeral, int size, quint32 seed);

} // namespace corvane
