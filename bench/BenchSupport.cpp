#include "BenchSupport.h"

namespace corvane::bench {

double timeIt(int iterations, const std::function<void()> &body)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < iterations; ++i)
        body();
    return double(timer.nsecsElapsed()) / 1e9;
}

void report(const QString &name, double value, const QString &unit)
{
    std::printf("%-60s %14.3f %s\n", qPrintable(name), value, qPrintable(unit));
    std::fflush(stdout);
}

} // namespace corvane::bench
