#include "sandbox/docker/EgressLease.h"

#include "model/JSONValue.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <unistd.h>

namespace corvane {

namespace {

// What the docker client said last is kept for messages, this much of it.
constexpr qsizetype keptErrorBytes = 600;
// How long a lease let go of may take to end by itself before its docker client is ended.
constexpr int endWaitMs = 5000;

// Hands `failure` to whoever waits for `answer`, from the event loop. With no event loop left (the
// process is ending) the waiter is not resumed at all.
void deliver(SharedResult<std::optional<QString>> answer, std::optional<QString> failure)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [answer, failure]() mutable { answer.set(std::move(failure)); }, Qt::QueuedConnection);
}

} // namespace

EgressLease::EgressLease(QStringList command, QProcessEnvironment environment, Clock &clock)
    : m_command(std::move(command))
    , m_environment(std::move(environment))
    , m_clock(clock)
{}

EgressLease::~EgressLease()
{
    settleAll(QStringLiteral("the lease was closed"));
    if (!m_process)
        return;
    m_process->disconnect();
    // Its input closed, the docker client ends as soon as the proxy has let go; the object goes
    // then, or a little later with a client that does not end by itself.
    m_process->closeWriteChannel();
    if (m_process->state() == QProcess::NotRunning || !QCoreApplication::instance()) {
        delete m_process;
        return;
    }
    QObject::connect(m_process, &QProcess::finished, m_process, &QObject::deleteLater);
    QTimer::singleShot(endWaitMs, m_process, &QProcess::kill);
}

void EgressLease::start()
{
    if (m_process || m_command.isEmpty())
        return;
    m_process = new QProcess();
    m_process->setProcessEnvironment(m_environment);
    m_process->setChildProcessModifier([] { ::setsid(); });
    QObject::connect(m_process, &QProcess::readyReadStandardOutput, m_process, [this] { readAnswers(); });
    QObject::connect(m_process, &QProcess::readyReadStandardError, m_process, [this] {
        m_errors.append(m_process->readAllStandardError());
        if (m_errors.size() > keptErrorBytes)
            m_errors = m_errors.right(keptErrorBytes);
    });
    const auto ended = [this] {
        if (m_ended)
            return;
        m_ended = true;
        readAnswers();
        m_errors.append(m_process->readAllStandardError());
        settleAll(exitText());
        if (!m_ending && onEnded)
            QMetaObject::invokeMethod(m_process, onEnded, Qt::QueuedConnection);
    };
    QObject::connect(m_process, &QProcess::finished, m_process, ended);
    QObject::connect(m_process, &QProcess::errorOccurred, m_process, [ended](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            ended();
    });
    m_process->start(m_command.first(), m_command.mid(1));
}

bool EgressLease::running() const
{
    return m_process && !m_ended && m_process->state() != QProcess::NotRunning;
}

QCoro::Task<std::optional<QString>> EgressLease::hand(QByteArray document, qint64 timeoutMs)
{
    if (!running())
        co_return m_ended ? exitText() : QStringLiteral("the lease is not open");
    const qint64 id = ++m_next;
    Waiting waiting;
    waiting.timeout = m_clock.schedule(timeoutMs, m_process, [this, id, timeoutMs] {
        settle(id, QStringLiteral("no answer within %1 s").arg(timeoutMs / 1000));
    });
    const SharedResult<std::optional<QString>> answer = waiting.answer;
    m_waiting.insert(id, waiting);
    m_process->write("{\"id\":" + QByteArray::number(id) + ",\"routes\":" + document + "}\n");
    // This lease may be gone by the time the answer comes: nothing of it is touched after.
    co_return co_await answer;
}

void EgressLease::end(int waitMs)
{
    if (!m_process || m_ended)
        return;
    m_ending = true;
    m_process->closeWriteChannel();
    if (!m_process->waitForFinished(waitMs)) {
        // The engine closes the exec's input once its client is gone, which ends the lease too.
        m_process->kill();
        m_process->waitForFinished(1000);
    }
}

void EgressLease::readAnswers()
{
    m_output.append(m_process->readAllStandardOutput());
    for (qsizetype end = m_output.indexOf('\n'); end >= 0; end = m_output.indexOf('\n')) {
        const std::optional<JSONValue> answer = JSONValue::parse(QByteArrayView(m_output).first(end));
        m_output.remove(0, end + 1);
        const std::optional<JSONValue> id = answer ? answer->lookup(QStringLiteral("id")) : std::nullopt;
        if (!id || !id->isInt())
            continue;
        const std::optional<JSONValue> ok = answer->lookup(QStringLiteral("ok"));
        settle(id->toInt(), ok && ok->toBool() ? std::nullopt : std::optional(QStringLiteral("the proxy refused the routes")));
    }
}

void EgressLease::settle(qint64 id, std::optional<QString> failure)
{
    const auto found = m_waiting.constFind(id);
    if (found == m_waiting.cend())
        return;
    const Waiting waiting = *found;
    m_waiting.erase(found);
    m_clock.cancel(waiting.timeout);
    if (!failure)
        m_held = true;
    deliver(waiting.answer, std::move(failure));
}

void EgressLease::settleAll(const QString &failure)
{
    for (auto it = m_waiting.cbegin(); it != m_waiting.cend(); ++it) {
        m_clock.cancel(it->timeout);
        deliver(it->answer, failure);
    }
    m_waiting.clear();
}

QString EgressLease::exitText() const
{
    const QString said = QString::fromUtf8(m_errors).simplified();
    if (m_process->error() == QProcess::FailedToStart)
        return QStringLiteral("could not run ") + m_command.first() + QStringLiteral(": ") + m_process->errorString();
    return QStringLiteral("exit ") + QString::number(m_process->exitCode()) + (said.isEmpty() ? QString() : QStringLiteral(": ") + said);
}

} // namespace corvane
