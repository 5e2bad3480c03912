#pragma once

#include <QStringView>

namespace corvane {

// Whether `host` is this machine's loopback interface: "localhost" in any letter case, an IPv4
// address in 127.0.0.0/8, or the IPv6 loopback address (also written as an IPv4-mapped one).
// A port may follow ("localhost:7878"), and an IPv6 address may stand in brackets
// ("[::1]:7878"), as in a Host header or a URL's authority. Only the address forms count: a
// name that merely resolves to this machine does not.
bool isLoopbackHost(QStringView host);

} // namespace corvane
