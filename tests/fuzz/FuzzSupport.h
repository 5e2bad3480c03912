#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace corvane::fuzz {

// The Qt application every target runs in; made once, on the fuzzer's thread, on first use.
void ensureApplication();

// The input as bytes (no copy) and as text (invalid UTF-8 becomes replacement characters, as
// every reader of files and process output in the app decodes it).
inline QByteArrayView bytesOf(const uint8_t *data, size_t size)
{
    return QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size));
}
inline QString textOf(const uint8_t *data, size_t size)
{
    return QString::fromUtf8(bytesOf(data, size));
}

// Splits "head\nrest" at the first line feed: the targets that need a little structure (an
// edit, a request's method) read it from the first line, so corpus files stay readable.
struct HeadAndRest
{
    QString head;
    QByteArray rest;
};
HeadAndRest splitFirstLine(QByteArrayView input);

// Stops the run with the message: a property of the reader was broken for this input.
[[noreturn]] void fail(const char *what, const QString &detail = {});

} // namespace corvane::fuzz
