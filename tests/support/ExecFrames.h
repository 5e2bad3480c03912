#pragma once

#include <QByteArray>
#include <QString>

class QWebSocket;

namespace corvane::test {

// One frame the far end of an exec WebSocket sends: output behind its stream byte (1 standard
// output, 2 standard error), the exit and error texts, or the socket cut without a word. The
// sandbox bridge and the server daemon speak the same frames.
struct ExecFrame
{
    enum class Kind { binary, text, close };
    Kind kind = Kind::text;
    QByteArray data;

    static ExecFrame output(int stream, const QByteArray &bytes);
    static ExecFrame text(const QByteArray &text) { return {Kind::text, text}; }
    static ExecFrame exit(int code);
    static ExecFrame error(const QString &message);
    static ExecFrame close() { return {Kind::close, {}}; }
};

// Sends one frame; a close frame aborts the socket. False once the socket is cut.
bool sendExecFrame(QWebSocket *socket, const ExecFrame &frame);

} // namespace corvane::test
