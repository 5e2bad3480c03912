#pragma once

#include "support/ExecFrames.h"
#include "support/ScriptedHttpServer.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace corvane::test {

// A certificate and key made with openssl for one test; the files live in a temporary folder
// that goes with the object.
struct TestCertificate
{
    QSslCertificate certificate;
    QSslKey key;
    QString certificateFile;
    QString keyFile;

    // SHA-256 of the DER bytes as 32 upper-case pairs joined by ":".
    QString fingerprint() const;

    // A self-signed certificate for 127.0.0.1 and localhost.
    static std::optional<TestCertificate> selfSigned(const QString &dir, const QString &name = QStringLiteral("self"));
    // A root that a test hands to the client as its shipped roots.
    static std::optional<TestCertificate> authority(const QString &dir, const QString &name = QStringLiteral("root"));
    // A leaf for 127.0.0.1 and localhost issued by `issuer`.
    static std::optional<TestCertificate> issuedBy(const TestCertificate &issuer, const QString &dir,
                                                   const QString &name = QStringLiteral("leaf"));
};

// A stand-in for the server daemon on 127.0.0.1, over plain HTTP or TLS. Routes are scripted
// per test (exact method and encoded path; a route for "path?query" wins); every request is
// recorded, and a TLS connection that never got to send a request is counted apart, so a test
// sees that a refused certificate let nothing through. `installDaemon` adds the behaviour the
// client relies on: sign-in with and without a one-time code, who-am-I, the project list,
// long-poll mirrors and transcripts. Upgrade requests to ".../exec" become WebSockets.
class FakeServerDaemon : public QObject
{
    Q_OBJECT

public:
    explicit FakeServerDaemon(std::optional<TestCertificate> tls = std::nullopt, QObject *parent = nullptr);
    ~FakeServerDaemon() override;

    quint16 port() const;
    QString url() const; // http(s)://127.0.0.1:<port>

    void on(const QByteArray &method, const QByteArray &path, ResponseHandler handler);
    void on(const QByteArray &method, const QByteArray &path, const ScriptedResponse &response);
    // Requests no route matches get an empty 200 instead of a 404.
    void setFallbackOK() { m_fallbackOK = true; }

    QList<RecordedRequest> requests() const { return m_requests; }
    RecordedRequest lastRequest() const { return m_requests.value(m_requests.size() - 1); }
    QList<RecordedRequest> requests(const QByteArray &method, const QByteArray &path) const;
    bool waitForRequests(qsizetype count, int timeoutMs = generousWaitMs) const;
    void clearRequests() { m_requests.clear(); }
    // TLS handshakes the server began; with no request recorded, a refused certificate let
    // nothing through.
    int handshakesStarted() const { return m_handshakes; }

    // A route answered with ScriptedResponse::stall() keeps its connection; this answers the
    // oldest held request of that path.
    bool answerHeld(const QByteArray &path, const ScriptedResponse &response);
    int heldCount(const QByteArray &path) const;

    // --- The scripted daemon --------------------------------------------------------------
    struct Account
    {
        QString username = QStringLiteral("ana");
        QString password = QStringLiteral("secret");
        QString role = QStringLiteral("admin");
        QString totp;                          // non-empty: a one-time code is required
        QString token = QStringLiteral("tok-1");
    };
    void installDaemon();
    void installDaemon(const Account &account);
    Account &account() { return m_account; }
    // The project list answer's elements ({"name", "source"}).
    void setProjects(const QList<QPair<QString, QString>> &projects);
    // Answers the next (or a held) mirror request of the project with this envelope.
    void publishMirror(const QString &project, const QByteArray &envelope);
    // Answers the next (or a held) transcript request of that run.
    void publishTranscript(const QString &project, const QString &issueId, const QByteArray &answer);
    // Makes the session token unknown: later signed calls get 401 "unauthenticated".
    void expireSession() { m_account.token = QStringLiteral("expired-") + m_account.token; }

    // Exec WebSockets, in the sandbox bridge's frames: the messages each received (the first
    // is the start text). A kill frame ends the process as the signal would (exit 128 + signal).
    QList<QStringList> execMessages() const { return m_execMessages; }
    QList<RecordedRequest> execRequests() const { return m_execRequests; }
    // Exec WebSockets still connected on the daemon's side.
    int openExecChannels() const;
    void sendToExec(int index, const ExecFrame &frame);

private:
    void accept(QTcpSocket *socket);
    void readFrom(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const ScriptedResponse &response);
    void routeOrHold(QTcpSocket *socket, const RecordedRequest &request);
    void queueOrAnswer(const QByteArray &path, const QByteArray &body);

    QTcpServer *m_server = nullptr;
    QWebSocketServer *m_webSockets = nullptr;
    bool m_tls = false;
    std::optional<TestCertificate> m_certificate;
    QHash<QByteArray, ResponseHandler> m_routes;
    QList<RecordedRequest> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<QPair<QByteArray, QTcpSocket *>> m_held;
    QHash<QByteArray, QList<QByteArray>> m_queued; // answers waiting for their next long poll
    int m_handshakes = 0;
    bool m_fallbackOK = false;
    Account m_account;
    QList<QPair<QString, QString>> m_projects;
    QList<QWebSocket *> m_execSockets;
    QList<QStringList> m_execMessages;
    QList<RecordedRequest> m_execRequests;
};

} // namespace corvane::test
