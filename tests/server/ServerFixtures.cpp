/*
 * Builds HTTP/1.1 requests as bytes, plays them over a loopback socket and picks the collected
 * answer apart, so that a test sees exactly what the server put on the wire. The usual path is
 * rawRequest, then rawExchange, then the readers of RawReply, which work on the one byte buffer
 * anew at every call. The fake project and the fake tracker answer from tables a test fills and
 * note what they were asked. The builders at the end make snapshots whose times are counted from a
 * moment the caller passes in.
 */
#include "ServerFixtures.h"

#include "support/TestSupport.h"

#include <QTcpSocket>
#include <QTest>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <sys/socket.h>

namespace corvane::test {

namespace {

// Gives the offset of the blank line after the head, or -1 when there is none. QByteArray::left()
// turns -1 into an empty array, so a reply cut off inside its head shows no headers at all.
qsizetype headEnd(const QByteArray &bytes)
{
    return bytes.indexOf("\r\n\r\n");
}

} // namespace

// Reads the second word of the first line: "HTTP/1.1 404 Not Found" gives 404. An empty reply has
// fewer than two words and gives 0, which tests read as closed without an answer.
int RawReply::status() const
{
    const QList<QByteArray> words = bytes.left(bytes.indexOf("\r\n")).split(' ');
    return words.size() >= 2 ? words[1].toInt() : 0;
}

QByteArray RawReply::header(const QByteArray &name) const
{
    const QList<QByteArray> lines = bytes.left(headEnd(bytes)).split('\n');
    // Starts at 1 to pass over the status line. Splitting at '\n' leaves a '\r' at the end of the
    // lines, which trimmed() takes off.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

// Tells an absent header from one that is there with an empty value; header() returns empty for
// both.
bool RawReply::hasHeader(const QByteArray &name) const
{
    const QList<QByteArray> lines = bytes.left(headEnd(bytes)).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0 && lines[i].left(colon).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray RawReply::body() const
{
    const qsizetype end = headEnd(bytes);
    // The 4 steps over the "\r\n\r\n" itself. Without a finished head nothing counts as body.
    return end < 0 ? QByteArray() : bytes.mid(end + 4);
}

// A body that does not parse becomes a default JSONValue, so the comparison in the test fails
// instead of this call.
JSONValue RawReply::json() const
{
    return JSONValue::parse(QByteArrayView(body())).value_or(JSONValue());
}

// waitMs bounds each wait on its own, not the whole exchange: connecting, every piece and the
// final close may each take that long. When connecting fails, the reply stays empty with `closed`
// false.
RawReply rawExchange(quint16 port, const QList<QByteArray> &pieces, int waitMs, bool halfClose)
{
    RawReply reply;
    QTcpSocket socket;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { reply.bytes += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, waitMs))
        return reply;
    for (const QByteArray &piece : pieces) {
        // The server may answer and close before it has read everything; the rest is then not
        // sent, but the answer is still collected below.
        if (socket.state() != QAbstractSocket::ConnectedState)
            break;
        socket.write(piece);
        waitUntil([&] { return socket.bytesToWrite() == 0; }, waitMs);
        if (pieces.size() > 1)
            QTest::qWait(5); // let the server read this piece on its own
    }
    // Uses the system call because QTcpSocket cannot close the sending direction alone. The state
    // check matters: an unconnected socket has no valid descriptor.
    if (halfClose && socket.state() == QAbstractSocket::ConnectedState)
        ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
    reply.closed = waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, waitMs);
    reply.bytes += socket.readAll();
    return reply;
}

QByteArray rawRequest(const QByteArray &method, const QByteArray &target, QList<QByteArray> headerLines,
                      const QByteArray &body)
{
    // Matches the lower-cased start of a line up to its colon, so "Host:" with no value counts as
    // named. That lets a test send an empty host or a wrong length without having it corrected
    // here.
    const auto names = [&](const QByteArray &name) {
        return std::any_of(headerLines.cbegin(), headerLines.cend(),
                           [&](const QByteArray &line) { return line.toLower().startsWith(name + ':'); });
    };
    if (!names("host"))
        headerLines.prepend("Host: 127.0.0.1");
    if (!names("content-length") && !body.isEmpty())
        headerLines.append("Content-Length: " + QByteArray::number(body.size()));
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\n";
    for (const QByteArray &line : headerLines)
        request += line + "\r\n";
    return request + "\r\n" + body;
}

std::optional<JSONValue> FakeAPIOrchestrator::apiIssue(const QString &identifier) const
{
    const auto found = issues.constFind(identifier);
    if (found == issues.cend())
        return std::nullopt;
    return *found;
}

TrackerAdapter::Outcome<QList<Issue>> FakeToolTracker::fetchIssuesInStates(QStringList)
{
    co_return QList<Issue>();
}

TrackerAdapter::Outcome<QList<Issue>> FakeToolTracker::fetchIssues(QStringList)
{
    co_return QList<Issue>();
}

QCoro::Task<ToolResult> FakeToolTracker::callTool(QString name, JSONValue arguments, Issue issue)
{
    // Noted before the delay, so a call shows up in `calls` while its answer is still pending.
    calls.append({name, arguments, issue.identifier});
    if (delayMs > 0) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(std::chrono::milliseconds(delayMs));
        co_await timer;
    }
    co_return results.value(name, ToolResult{true, JSONValue{{QStringLiteral("ok"), true}}});
}

TrackerAdapter::Outcome<Issue> FakeToolTracker::createIssue(IssueDraft)
{
    co_return TrackerError{TrackerError::Category::trackerRequest, QStringLiteral("not in this fake")};
}

TrackerAdapter::Outcome<QList<BoardComment>> FakeToolTracker::fetchComments(Issue)
{
    co_return QList<BoardComment>();
}

TrackerAdapter::Outcome<void> FakeToolTracker::addComment(QString, Issue)
{
    co_return Result<void, TrackerError>();
}

OrchestratorSnapshot::Run fixtureRun(const QString &identifier, const QDateTime &startedAt)
{
    OrchestratorSnapshot::Run run;
    run.id = QStringLiteral("id-") + identifier;
    run.issue.id = run.id;
    run.issue.identifier = identifier;
    run.issue.title = QStringLiteral("Work on ") + identifier;
    run.issue.state = QStringLiteral("In Progress");
    run.startedAt = startedAt;
    run.phase = QStringLiteral("PreparingWorkspace");
    return run;
}

QList<OrchestratorSnapshot> dashboardFixtureProjects(const QDateTime &now)
{
    OrchestratorSnapshot busy;
    busy.projectName = QStringLiteral("storefront");
    busy.status = OrchestratorSnapshot::Status::running;
    for (int i = 0; i < 3; ++i) {
        // The runs start 600, 480 and 360 seconds before `now`.
        auto run = fixtureRun(QStringLiteral("SHOP-%1").arg(101 + i), now.addSecs(-600 + i * 120));
        run.threadId = QStringLiteral("thread-%1").arg(i);
        run.turnCount = 2 + i;
        run.lastEvent = AgentEventKind::ToolCall;
        run.lastEventAt = now.addSecs(-5);
        run.lastMessage = QStringLiteral("Running the checkout tests (%1 of 12 passed)").arg(4 + i);
        // Keeps the third number the sum of the first two: 14000 + 3000 = 17000 for the last run.
        run.tokens = TokenUsage{12000 + i * 1000, 3000, 15000 + i * 1000};
        run.phase = QStringLiteral("StreamingTurn");
        busy.running.append(run);
    }
    OrchestratorSnapshot::Retry retry;
    retry.issueId = QStringLiteral("id-SHOP-99");
    retry.identifier = QStringLiteral("SHOP-99");
    retry.attempt = 2;
    retry.dueAt = now.addSecs(90);
    retry.error = QStringLiteral("turn_failed: the agent stopped answering");
    busy.retrying.append(retry);
    busy.totals = TokenUsage{250000, 61000, 311000};
    busy.endedSeconds = 5400;

    OrchestratorSnapshot quiet;
    quiet.projectName = QStringLiteral("docs-site");
    quiet.status = OrchestratorSnapshot::Status::paused;
    quiet.totals = TokenUsage{9000, 1000, 10000};

    OrchestratorSnapshot markup;
    markup.projectName = QStringLiteral("api");
    markup.status = OrchestratorSnapshot::Status::running;
    auto run = fixtureRun(QStringLiteral("API-7"), now.addSecs(-42));
    run.threadId = QStringLiteral("t1");
    run.lastEvent = AgentEventKind::Notification;
    // Holds tags, an ampersand and both kinds of quotes, so a page that inserts messages as markup
    // shows it.
    run.lastMessage = QStringLiteral("<img src=x onerror=alert(1)> & \"quotes\" 'too'");
    markup.running.append(run);
    return {busy, quiet, markup};
}

} // namespace corvane::test
