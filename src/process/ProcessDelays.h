#pragma once

#include <QtGlobal>

namespace corvane {

// The fixed waits of the process code, injectable so tests need not sit through them.
struct ProcessDelays
{
    qint64 terminateKillMs = 4000;   // LineProcess::terminate: SIGTERM, then SIGKILL this much later
    qint64 timeoutKillMs = 3000;     // run time-out: SIGTERM, then SIGKILL this much later
    qint64 exitGraceMs = 5000;       // after the exit, deliver even while a descendant holds a pipe
};

} // namespace corvane
