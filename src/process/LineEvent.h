#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace corvane {

// One event of a line-speaking child: a line of standard output or error (without its
// newline), or, last of all, the child's termination status.
//
// A line is kept in UTF-8 as the child wrote it, so that a reader can parse it without decoding
// it first. It is always valid UTF-8 without a leading byte-order mark: bytes that are not are
// decoded (U+FFFD for malformed sequences) and encoded again when the event is made, so utf8()
// is always the UTF-8 of text().
struct LineEvent
{
    enum class Kind { Stdout, Stderr, Exit };

    LineEvent() = default; // an empty line of standard output

    Kind kind = Kind::Stdout;
    qint32 status = 0; // the termination status, for Exit

    // The line, for Stdout and Stderr.
    const QByteArray &utf8() const { return m_utf8; }
    QString text() const { return QString::fromUtf8(m_utf8); }

    static LineEvent stdoutLine(QByteArray line) { return {Kind::Stdout, 0, validUtf8(std::move(line))}; }
    static LineEvent stdoutLine(const QString &line) { return stdoutLine(line.toUtf8()); }
    static LineEvent stdoutLine(const char *line) { return stdoutLine(QByteArray(line)); }
    static LineEvent stderrLine(QByteArray line) { return {Kind::Stderr, 0, validUtf8(std::move(line))}; }
    static LineEvent stderrLine(const QString &line) { return stderrLine(line.toUtf8()); }
    static LineEvent stderrLine(const char *line) { return stderrLine(QByteArray(line)); }
    static LineEvent line(Kind kind, QByteArray line) { return {kind, 0, validUtf8(std::move(line))}; }
    static LineEvent exit(qint32 status) { return {Kind::Exit, status, {}}; }

    friend bool operator==(const LineEvent &, const LineEvent &) = default;

    // The bytes as they are when they are valid UTF-8 without a leading byte-order mark,
    // else the UTF-8 of their decoded text.
    static QByteArray validUtf8(QByteArray bytes);

private:
    LineEvent(Kind kind, qint32 status, QByteArray utf8) : kind(kind), status(status), m_utf8(std::move(utf8)) {}

    QByteArray m_utf8;
};

} // namespace corvane
