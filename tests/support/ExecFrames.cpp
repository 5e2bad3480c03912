/*
 * Builds exec frames and puts them on a socket; a run of frames must stop at the first false.
 */
#include "support/ExecFrames.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

namespace corvane::test {

// The stream goes in as one raw byte, not a digit: output(2, "ab") holds the bytes 02 61 62.
ExecFrame ExecFrame::output(int stream, const QByteArray &bytes)
{
    return {Kind::binary, QByteArray(1, char(stream)) + bytes};
}

ExecFrame ExecFrame::exit(int code)
{
    return {Kind::text, QJsonDocument(QJsonObject{{"type", "exit"}, {"code", code}}).toJson(QJsonDocument::Compact)};
}

ExecFrame ExecFrame::error(const QString &message)
{
    return {Kind::text, QJsonDocument(QJsonObject{{"type", "error"}, {"message", message}}).toJson(QJsonDocument::Compact)};
}

bool sendExecFrame(QWebSocket *socket, const ExecFrame &frame)
{
    switch (frame.kind) {
    case ExecFrame::Kind::binary:
        socket->sendBinaryMessage(frame.data);
        return true;
    case ExecFrame::Kind::text:
        socket->sendTextMessage(QString::fromUtf8(frame.data));
        return true;
    case ExecFrame::Kind::close:
        // abort() drops what is still buffered, so flush() first pushes out what it can of earlier
        // frames.
        socket->flush();
        socket->abort();
        return false;
    }
    return true;
}

} // namespace corvane::test
