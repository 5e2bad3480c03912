#pragma once

#include <QString>
#include <QtGlobal>

namespace corvane {

// One event of a line-speaking child: a line of standard output or error (without its
// newline), or, last of all, the child's termination status.
struct LineEvent
{
    enum class Kind { Stdout, Stderr, Exit };

    Kind kind = Kind::Stdout;
    QString text;      // the line, for Stdout and Stderr
    qint32 status = 0; // the termination status, for Exit

    static LineEvent stdoutLine(QString line) { return {Kind::Stdout, std::move(line), 0}; }
    static LineEvent stderrLine(QString line) { return {Kind::Stderr, std::move(line), 0}; }
    static LineEvent exit(qint32 status) { return {Kind::Exit, {}, status}; }

    friend bool operator==(const LineEvent &, const LineEvent &) = default;
};

} // namespace corvane
