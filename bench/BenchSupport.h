#pragma once

#include <QElapsedTimer>
#include <QString>
#include <cstdio>
#include <functional>

namespace corvane::bench {

// Runs `body` `iterations` times and returns the elapsed seconds.
double timeIt(int iterations, const std::function<void()> &body);

// Prints one result line: "<name>: <value> <unit>".
void report(const QString &name, double value, const QString &unit);

} // namespace corvane::bench
