#pragma once

#include "support/TestSupport.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>


namespace corvane::test {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// One request as the server received it.
struct RecordedRequest
{
    QByteArray method;       // "GET", "POST", ...
    QByteArray path;         // as sent on the wire (still percent-encoded), without the query
    QByteArray target;       // the raw request target: path plus "?query" when there is one
    QByteArray version;      // "HTTP/1.1"
    HttpHeaders headers;     // in the order received, names as sent
    QByteArray body;         // decoded when the client sent it chunked

    // First value of a header, matched without regard to case; empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    QUrlQuery query() const;
    QJsonDocument json() const;  // the body parsed as JSON (null document when it is not JSON)
};

// What the server does with a matched request.
struct ScriptedResponse
{
    enum class Behavior {
        Answer, // send the response whole
        Stall,  // read the request, never answer; the connection stays open
        Cut,    // send the first cutAfterBytes bytes of the response, then close the connection
    };

    int status = 200;
    QByteArray body;
    HttpHeaders headers;    // Content-Length is added unless given here
    int delayMs = 0;        // real-time wait before answering (keep it short)
    Behavior behavior = Behavior::Answer;
    qsizetype cutAfterBytes = -1; // Cut only: -1 sends the head and half of the body

    static ScriptedResponse json(const QJsonValue &value, int status = 200);
    static ScriptedResponse jsonText(const QByteArray &text, int status = 200);
    static ScriptedResponse text(const QByteArray &body, int status = 200);
    static ScriptedResponse stall();
    static ScriptedResponse cut(ScriptedResponse response, qsizetype afterBytes = -1);

    ScriptedResponse delayed(int ms) const;
    ScriptedResponse withHeader(const QByteArray &name, const QByteArray &value) const;
};

// Builds an answer from the request; used for routes and for requests no route matches.
using ResponseHandler = std::function<ScriptedResponse(const RecordedRequest &)>;

// An HTTP/1.1 server on 127.0.0.1 (an ephemeral port unless given one) that answers from a script
// and records every request. By default it lives on the creating thread and is driven by its event
// loop, so it answers whenever that thread spins one (QTest::qWaitFor, QSignalSpy::wait, runTask,
// waitUntil).
// With ThreadMode::OwnThread it answers from a thread of its own, so it keeps answering while the
// test thread is blocked (a child process calling it while the test waits synchronously); handlers
// then run on that thread. Routes and records can be read and changed from any thread.
class ScriptedHttpServer : public QObject
{
    Q_OBJECT

public:
    enum class ThreadMode { CurrentThread, OwnThread };

    explicit ScriptedHttpServer(ThreadMode mode = ThreadMode::CurrentThread, QObject *parent = nullptr);
    // On `port` of 127.0.0.1 instead, one a test knows another program has just let go; not
    // listening (isListening) when it is taken.
    ScriptedHttpServer(ThreadMode mode, quint16 port, QObject *parent = nullptr);
    ~ScriptedHttpServer() override;

    bool isListening() const;
    quint16 port() const;
    QUrl baseUrl() const;                           // http://127.0.0.1:<port>
    QUrl url(const QString &pathAndQuery) const;    // baseUrl() + "/path?query"

    // Queues responses for a method and path. A path with "?query" matches only that exact query
    // and takes precedence over the bare path. Responses are used in order; the last one repeats.
    // Calling again for the same method and path appends to its queue.
    void on(const QByteArray &method, const QByteArray &path, const ScriptedResponse &response);
    void on(const QByteArray &method, const QByteArray &path, const QList<ScriptedResponse> &responses);
    void on(const QByteArray &method, const QByteArray &path, ResponseHandler handler);
    // Answers requests that match no route (default: 404 with a plain-text note and a warning).
    void setFallback(ResponseHandler handler);
    void clearRoutes();

    QList<RecordedRequest> requests() const;
    QList<RecordedRequest> requests(const QByteArray &method, const QByteArray &path) const;
    qsizetype requestCount() const;
    RecordedRequest lastRequest() const;
    void clearRequests();
    // Spins the event loop until at least `count` requests have been recorded.
    bool waitForRequests(qsizetype count, int timeoutMs = generousWaitMs) const;

    // Connections currently open (stalled ones included); lets a test see that a client gave up.
    int openConnectionCount() const;
    // Closes every open connection, stalled ones included.
    void closeAllConnections();

Q_SIGNALS:
    // Emitted (from the serving thread) once a request has been read in full and recorded.
    void requestReceived(qsizetype index);

private:
    struct State;
    class Engine;
    class Connection;
    std::shared_ptr<State> m_state;
    Engine *m_engine = nullptr;
    class QThread *m_thread = nullptr;
    quint16 m_port = 0;
};

} // namespace corvane::test
