/*
 * Derives this process's names, subnet and ports from the data directory and the environment, and
 * keeps the files of the egress folder. The hash of the directory's path gives the suffix in
 * container and network names and the default subnet, so each start on the same path finds the
 * same ones. Sessions and previews are held in memory and written out whole by writePolicy after a
 * change, while routes are only turned into bytes here. The static helpers at the end read
 * docker's text output and the proxy's log, skipping lines that do not fit.
 */
#include "sandbox/docker/EgressProxy.h"

#include "model/StoreFile.h"

#include "sandbox/docker/EgressProxyScript.h"

#include "git/DataDirectory.h"
#include "sandbox/docker/DockerMonitor.h"
#include "model/JSONValue.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

// Reads errno itself, so it must be called right after the failed system call, before anything
// else can overwrite it.
DockerError fileSystemError(const QString &what, const QString &path)
{
    return DockerError{what + QStringLiteral(" ") + path + QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(errno))
                       + QStringLiteral(")")};
}

// The allow list is written whatever the mode, so an "open" session carries its rules too.
JSONValue sessionValue(const EgressProxy::Session &session)
{
    JSONValue::Array allow;
    for (const QString &rule : session.allow)
        allow.append(rule);
    return JSONValue{{QStringLiteral("label"), session.label},
                     {QStringLiteral("mode"), session.mode},
                     {QStringLiteral("allow"), JSONValue(std::move(allow))}};
}

} // namespace

Result<void, DockerError> ensureDirectory(const QString &path, int mode)
{
    if (!QDir().mkpath(path))
        return DockerError{QStringLiteral("Could not create the folder ") + path + QStringLiteral(".")};
    // Needed even for a folder just made: mkpath leaves an existing folder's permissions alone,
    // and the umask cuts those of a new one. Parents created on the way do not get this mode.
    if (::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) != 0)
        return fileSystemError(QStringLiteral("Could not set the permissions of"), path);
    return {};
}

EgressProxy::EgressProxy(QString dataDirectory, const QProcessEnvironment &environment)
    : proxyImage(DockerMonitor::agentImage)
    , m_dataDirectory(std::move(dataDirectory))
{
    previewBase = previewPortBase(environment);
    ephemeralPorts = ephemeralPortRange();
    hash = pathHash(m_dataDirectory);
    // Eight hex digits padded with zeros, so a hash of 0xABC gives "00000abc" and names keep one
    // length.
    suffix = QStringLiteral("%1").arg(hash, 8, 16, QLatin1Char('0'));
    // A variable that is set wins even when its value is empty; subnetOctets then falls back to
    // its built-in range. The kept file is not read in that case.
    if (environment.contains(QStringLiteral("CORVANE_SANDBOX_SUBNET"))) {
        subnet = environment.value(QStringLiteral("CORVANE_SANDBOX_SUBNET"));
        return;
    }
    // Read at the start: a regular file only, without waiting.
    const auto kept = readRegularFile(egressFolder() + QStringLiteral("/subnet"), StoreFileRead{QStringLiteral("subnet"), 4096, true});
    if (kept.ok())
        subnet = QString::fromUtf8(kept->bytes).trimmed();
    else
        subnet = defaultSubnet(hash, 0);
}

EgressProxy::~EgressProxy()
{
    // Closing the descriptor releases the lock. The kernel does the same when the process dies, so
    // a crash leaves no stale lock, only the file.
    if (ownerLock >= 0)
        ::close(ownerLock);
}

EgressProxy &EgressProxy::shared()
{
    // Built on the first call, so the environment counts as it is at that moment; later changes to
    // it have no effect.
    static EgressProxy instance(corvane::dataDirectory(), QProcessEnvironment::systemEnvironment());
    return instance;
}

QString EgressProxy::egressFolder() const
{
    return m_dataDirectory + QStringLiteral("/egress");
}

Result<void, DockerError> EgressProxy::acquireOwnerLock()
{
    // A lock taken with flock belongs to the open descriptor, not the process. Opening the file a
    // second time would make this process collide with its own lock.
    if (ownerLock >= 0)
        return {};
    if (auto made = ensureDirectory(egressFolder(), 0755); !made)
        return made.error();
    const QByteArray path = QFile::encodeName(egressFolder() + QStringLiteral("/owner.lock"));
    // O_CLOEXEC keeps the descriptor out of the programs started from here; one that outlived this
    // process would otherwise go on holding the lock.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return DockerError{QStringLiteral("could not open the sandbox network lock")};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return DockerError{QStringLiteral("another Plindor process is using this data directory's sandbox network (")
                           + m_dataDirectory + QStringLiteral("). Quit it first.")};
    }
    ownerLock = fd;
    return {};
}

// Sessions are keyed by the sandbox's address, which is how nextFreeAddress sees an address as
// taken. The number keys of the previews become strings, as JSON member names must be.
QByteArray EgressProxy::policyJson() const
{
    JSONValue::Object sessionMembers;
    for (auto it = sessions.cbegin(); it != sessions.cend(); ++it)
        sessionMembers.emplace(it.key(), sessionValue(it.value()));
    JSONValue::Object previewMembers;
    for (auto it = previews.cbegin(); it != previews.cend(); ++it) {
        previewMembers.emplace(QString::number(it.key()),
                               JSONValue{{QStringLiteral("ip"), it->ip},
                                         {QStringLiteral("port"), it->port},
                                         {QStringLiteral("label"), it->label}});
    }
    return JSONValue{{QStringLiteral("sessions"), JSONValue(std::move(sessionMembers))},
                     {QStringLiteral("previews"), JSONValue(std::move(previewMembers))}}
        .jsonData();
}

// The result holds the credentials in plain text. writePolicy leaves routes out of policy.json,
// and these bytes must not reach the egress folder in another way. Absent kinds and secrets are
// left out rather than written as null.
QByteArray EgressProxy::routesJson() const
{
    JSONValue::Object members;
    for (auto it = routes.cbegin(); it != routes.cend(); ++it) {
        JSONValue::Object route{{QStringLiteral("base"), it->base}};
        if (it->kind)
            route.emplace(QStringLiteral("kind"), *it->kind);
        if (it->secret)
            route.emplace(QStringLiteral("secret"), *it->secret);
        members.emplace(it.key(), JSONValue(std::move(route)));
    }
    return JSONValue(std::move(members)).jsonData();
}

Result<void, DockerError> EgressProxy::writePolicy() const
{
    if (auto made = ensureDirectory(egressFolder(), 0755); !made)
        return made.error();
    // In the same folder as the target, because rename cannot cross file systems, and with a fresh
    // name so that two writers never share a temporary file.
    const QString temporary =
        egressFolder() + QStringLiteral("/.policy.") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    {
        // The inner scope closes the file, and with that flushes it, before the rename; otherwise
        // a policy with bytes still in the buffer could be put in place.
        QFile file(temporary);
        const QByteArray body = policyJson();
        // Permissions are set while the file still has its temporary name, so policy.json is
        // readable by others from the moment it appears.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(body) != body.size()
            || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther)) {
            file.remove();
            return DockerError{QStringLiteral("could not write the egress policy")};
        }
    }
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = QFile::encodeName(egressFolder() + QStringLiteral("/policy.json"));
    // rename(2) replaces atomically; the proxy sees the old policy or the new one, never a part.
    if (::rename(from.constData(), to.constData()) != 0) {
        QFile::remove(temporary);
        return DockerError{QStringLiteral("could not replace the egress policy")};
    }
    return {};
}

QString EgressProxy::proxyScript()
{
    return QString::fromUtf8(egressProxyScriptText);
}

Result<void, DockerError> EgressProxy::writeProxyScript() const
{
    if (auto made = ensureDirectory(egressFolder(), 0755); !made)
        return made.error();
    const QString path = egressFolder() + QStringLiteral("/proxy.js");
    const QByteArray script = proxyScript().toUtf8();
    // A failed read, such as when there is no file yet, counts as a difference and leads to a
    // write.
    if (const auto current = readRegularFile(path, StoreFileRead{QStringLiteral("proxy.js"), 4 * 1024 * 1024, true});
        current.ok() && current->bytes == script)
        return {};
    // QSaveFile replaces the target only on commit, so a failed write leaves the earlier script
    // whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(script) != script.size() || !file.commit())
        return DockerError{QStringLiteral("Could not write ") + path + QStringLiteral(" (") + file.errorString() + QStringLiteral(").")};
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther))
        return DockerError{QStringLiteral("Could not set the permissions of ") + path + QStringLiteral(".")};
    return {};
}

// The block has to stay the last piece after a dash: removeLeftoverNetworks reads it back from
// there.
QString EgressProxy::networkName(int block) const
{
    return QStringLiteral("corvane-sb-") + suffix + QLatin1Char('-') + QString::number(block);
}

QString EgressProxy::defaultSubnet(quint32 hash, int offset)
{
    const int x = ((static_cast<int>(hash % 16) + offset) % 16 + 16) % 16 * 16;
    return QStringLiteral("172.30.") + QString::number(x) + QStringLiteral(".0/20");
}

// This is 32-bit FNV-1a. Its value must not change between runs, as qHash with its random seed
// could, or a new process would no longer recognise the networks and the container of the one
// before.
quint32 EgressProxy::pathHash(const QString &path)
{
    quint32 h = 0x811C9DC5u;
    for (const char byte : path.toUtf8()) {
        // The cast matters where char is signed: a byte above 127 would otherwise spread ones into
        // the upper bits.
        h ^= static_cast<quint8>(byte);
        h *= 0x01000193u;
    }
    return h;
}

std::optional<qint64> EgressProxy::decimal(QStringView text)
{
    qsizetype i = 0;
    if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-')))
        i = 1;
    // Catches the empty text and a sign standing alone.
    if (i >= text.size())
        return std::nullopt;
    for (qsizetype j = i; j < text.size(); ++j) {
        if (text[j] < QLatin1Char('0') || text[j] > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    // QString's parser takes "+": only the checks above keep spaces and other forms out.
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

qint64 EgressProxy::previewPortBase(const QProcessEnvironment &environment)
{
    // An unset, malformed or overflowing value gives 7880. The range of a well-formed number is
    // not checked here.
    return decimal(environment.value(QStringLiteral("CORVANE_PREVIEW_PORT_BASE"))).value_or(7880);
}

QMap<int, int> EgressProxy::publishedPorts(const QString &text, int from, int to)
{
    QMap<int, int> ports;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QStringList parts = line.split(QStringLiteral(" -> "));
        if (parts.size() != 2)
            continue;
        qsizetype digits = 0;
        // isDigit also accepts digits of other scripts, hence the limit to ASCII.
        while (digits < parts[0].size() && parts[0][digits].isDigit() && parts[0][digits].unicode() < 128)
            ++digits;
        bool ok = false;
        const int containerPort = parts[0].left(digits).toInt(&ok);
        if (!ok || containerPort < from || containerPort >= to)
            continue;
        // Bindings to other addresses, IPv6 loopback included, are left out. The prefix is 10
        // characters long, which is where the host port starts below.
        if (!parts[1].startsWith(QStringLiteral("127.0.0.1:")))
            continue;
        const auto hostPort = decimal(QStringView(parts[1]).mid(10).trimmed());
        if (!hostPort || *hostPort < 0 || *hostPort > 65535)
            continue;
        ports.insert(containerPort, static_cast<int>(*hostPort));
    }
    return ports;
}

QStringList EgressProxy::words(const QString &text, const QString &excluding)
{
    QStringList result;
    for (const QString &word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        // Compares whole words, so a container whose name merely begins with the excluded one is
        // kept and its network counts as in use.
        if (word != excluding)
            result << word;
    }
    return result;
}

QStringList EgressProxy::deniedHosts(const QString &log, const QString &ip)
{
    QStringList hosts;
    for (const QString &line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto value = JSONValue::parse(QStringView(line));
        if (!value || value->kind() != JSONValue::Kind::Object)
            continue;
        // A member that is missing or no string comes back empty, and the line is then dropped
        // below instead of being half read.
        const auto text = [&](const char *key) -> std::optional<QString> {
            const auto member = value->lookup(QString::fromLatin1(key));
            return member ? member->stringValue() : std::nullopt;
        };
        const auto recordIP = text("ip");
        const auto host = text("host");
        const auto decision = text("decision");
        if (!recordIP || !host || !decision || *recordIP != ip)
            continue;
        QString entry;
        if (*decision == QLatin1String("deny")) {
            entry = *host;
            const auto port = value->lookup(QStringLiteral("port"));
            const auto number = port ? port->intValue() : std::nullopt;
            // Refusals on 80 and 443 are both listed as the bare host and so merge into one entry,
            // while port 8443 gives "host:8443". A port that is missing or no integer also leaves
            // the bare host.
            if (number && *number != 443 && *number != 80)
                entry += QLatin1Char(':') + QString::number(*number);
        } else if (*decision == QLatin1String("read_only")) {
            // Stays a separate entry from a full refusal of the same host, and its port is not
            // shown.
            entry = *host + QStringLiteral(" (read-only)");
        } else {
            continue;
        }
        if (!hosts.contains(entry))
            hosts << entry;
    }
    return hosts;
}

} // namespace corvane
