#pragma once

#include <QString>
#include <QtGlobal>

namespace corvane {

// What a program run to completion left behind.
struct ShellResult
{
    qint32 exitCode = 0; // exit status, or the number of the signal that ended it; 127 when it could not start
    QString stdout;      // standard output, decoded as UTF-8 (U+FFFD for malformed bytes)
    QString stderr;      // standard error; on a failed start, the reason
    bool timedOut = false;

    friend bool operator==(const ShellResult &, const ShellResult &) = default;
};

} // namespace corvane
