#include "support/FakeExecutables.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>

namespace corvane::test {

namespace {

// The result is written into the first line of each script, after "#!", where the system wants a
// path and not a bare name.
QString bashPath()
{
    if (QFileInfo(QStringLiteral("/bin/bash")).isExecutable())
        return QStringLiteral("/bin/bash");
    const QString found = QStandardPaths::findExecutable(QStringLiteral("bash"));
    if (found.isEmpty())
        qFatal("FakeExecutables: bash not found");
    return found;
}

// Splits NUL-terminated fields ("a\0b\0" gives a, b).
QList<QByteArray> nulFields(const QByteArray &data)
{
    // Splitting "a\0b\0" gives a, b and an empty piece after the last NUL, which is dropped. Empty
    // data splits into one empty piece, so removeLast has something to remove there too.
    QList<QByteArray> fields = data.split('\0');
    fields.removeLast();
    return fields;
}

QString scenarioScript(const FakeScenario &scenario)
{
    QStringList lines;
    if (scenario.readStdin)
        lines << QStringLiteral("fake_stdin");
    const auto printLines = [&](const QStringList &output, const char *redirect) {
        if (output.isEmpty())
            return;
        // Bash repeats the printf format for each argument, so one command prints every text on a
        // line of its own. With no arguments it would still print one empty line, hence the early
        // return above.
        QString line = QStringLiteral("printf '%s\\n'");
        for (const QString &text : output)
            line += QLatin1Char(' ') + FakeExecutables::shellQuote(text);
        lines << line + QLatin1String(redirect);
    };
    printLines(scenario.stdoutLines, "");
    printLines(scenario.stderrLines, " >&2");
    // Milliseconds become seconds with three decimals: 250 gives "fake_sleep 0.250".
    if (scenario.sleepMs > 0)
        lines << QStringLiteral("fake_sleep %1").arg(scenario.sleepMs / 1000.0, 0, 'f', 3);
    lines << QStringLiteral("exit %1").arg(scenario.exitCode);
    return lines.join(QStringLiteral("\n  "));
}

} // namespace

FakeExecutables::FakeExecutables()
    : m_root(std::make_unique<QTemporaryDir>())
{
    if (!m_root->isValid() || !QDir(m_root->path()).mkpath(QStringLiteral("bin"))
        || !QDir(m_root->path()).mkpath(QStringLiteral("records")))
        qFatal("FakeExecutables: cannot create a temporary folder");
    // qgetenv gives an empty value both for an unset and for an empty PATH, so this flag is what
    // lets leavePath tell them apart.
    m_hadPath = qEnvironmentVariableIsSet("PATH");
    m_savedPath = qgetenv("PATH");
    QByteArray path = QFile::encodeName(binDirectory());
    // A trailing colon would add an empty entry, which PATH searches take as the current folder.
    if (!m_savedPath.isEmpty())
        path += ':' + m_savedPath;
    qputenv("PATH", path);
}

// PATH is restored here, before m_root is destroyed and deletes the folder. Calling leavePath
// earlier as well does no harm, since it writes the same saved value again.
FakeExecutables::~FakeExecutables()
{
    leavePath();
}

void FakeExecutables::leavePath()
{
    if (m_hadPath)
        qputenv("PATH", m_savedPath);
    else
        qunsetenv("PATH");
}

QString FakeExecutables::binDirectory() const
{
    return m_root->path() + QStringLiteral("/bin");
}

QString FakeExecutables::recordDirectory() const
{
    return m_root->path() + QStringLiteral("/records");
}

QString FakeExecutables::pathOf(const QString &name) const
{
    return binDirectory() + QLatin1Char('/') + name;
}

QString FakeExecutables::shellQuote(const QString &text)
{
    // A single quote cannot be escaped inside single quotes, so the text closes them, adds an
    // escaped quote and opens them again: it's becomes 'it'\''s'.
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The four placeholders are filled in a single arg call, so a "%1" inside the body stays as it is.
// The preamble records arguments, environment and folder before the body starts, so a body that
// exits at once still leaves a record. fake_sleep waits for a background sleep because bash runs a
// trap only after a foreground command ends, while wait is interrupted by the signal.
void FakeExecutables::addScript(const QString &name, const QString &body)
{
    // The name becomes one path component below both bin and records, so a slash would lead
    // elsewhere.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        qFatal("FakeExecutables: bad program name '%s'", qPrintable(name));
    const QString record = recordDirectory() + QLatin1Char('/') + name;
    // Adding a name again replaces the script but keeps its records, so the numbering goes on from
    // the earlier runs.
    QDir().mkpath(record);

    // The run number is claimed with an exclusive create (noclobber), so parallel runs never share
    // one. Everything here is a bash builtin except the copy of the environment.
    const QString script = QStringLiteral(R"(#!%1
fake_record=%2
fake_shared_dir=%3
fake_call=1
set -C
until { : > "$fake_record/$fake_call.run"; } 2>/dev/null; do fake_call=$((fake_call + 1)); done
set +C
printf '%s\0' "$@" > "$fake_record/$fake_call.args"
cat "/proc/$$/environ" > "$fake_record/$fake_call.env" 2>/dev/null || env -0 > "$fake_record/$fake_call.env"
pwd -P > "$fake_record/$fake_call.cwd"
: > "$fake_record/$fake_call.stdin"
fake_stdin() { cat >> "$fake_record/$fake_call.stdin"; }
fake_readline() {
  if IFS= read -r REPLY; then printf '%s\n' "$REPLY" >> "$fake_record/$fake_call.stdin"; return 0; fi
  printf '%s' "$REPLY" >> "$fake_record/$fake_call.stdin"
  return 1
}
fake_sleeper=
fake_sleep() { sleep "$1" < /dev/null > /dev/null 2>&1 & fake_sleeper=$!; wait "$fake_sleeper"; fake_sleeper=; }
trap '[ -n "$fake_sleeper" ] && kill "$fake_sleeper" 2> /dev/null; exit 143' TERM
trap '[ -n "$fake_sleeper" ] && kill "$fake_sleeper" 2> /dev/null; exit 130' INT
# ---- body ----
%4
)")
                               .arg(bashPath(), shellQuote(record), shellQuote(QStringLiteral(PLINDOR_FAKES_DIR)), body);

    QSaveFile file(pathOf(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(script.toUtf8()) < 0 || !file.commit())
        qFatal("FakeExecutables: cannot write %s", qPrintable(pathOf(name)));
    // Without the execute bits a PATH search would pass the script over.
    QFile::setPermissions(pathOf(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

void FakeExecutables::addScenario(const QString &name, const FakeScenario &scenario)
{
    addScenarios(name, {scenario});
}

void FakeExecutables::addScenarios(const QString &name, const QList<FakeScenario> &scenarios)
{
    if (scenarios.isEmpty())
        qFatal("FakeExecutables: no scenario for '%s'", qPrintable(name));
    QString body = QStringLiteral("case \"$fake_call\" in\n");
    for (qsizetype i = 0; i < scenarios.size(); ++i) {
        // The last label is "*": three scenarios get 1, 2 and *, so run 3 and later runs all
        // replay the third. A single scenario gets only "*".
        const QString label = i + 1 == scenarios.size() ? QStringLiteral("*") : QString::number(i + 1);
        body += QStringLiteral("%1)\n  %2\n  ;;\n").arg(label, scenarioScript(scenarios[i]));
    }
    addScript(name, body + QStringLiteral("esac\n"));
}

void FakeExecutables::addShared(const QString &name, const QString &file, const QMap<QString, QString> &variables)
{
    const QString source = QStringLiteral(PLINDOR_FAKES_DIR "/") + (file.isEmpty() ? name : file);
    if (!QFileInfo(source).isFile())
        qFatal("FakeExecutables: no shared fake %s", qPrintable(source));
    QString text = QString::fromUtf8(test::fileBytes(source));
    // The generated script has its own first line, so the shared one's is cut off up to and
    // including its newline.
    if (text.startsWith(QLatin1String("#!")))
        text = text.mid(text.indexOf(QLatin1Char('\n')) + 1);

    // Names go into the script unquoted, so they must be plain identifiers; the values are quoted.
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    QString assignments;
    for (auto it = variables.begin(); it != variables.end(); ++it) {
        if (!identifier.match(it.key()).hasMatch())
            qFatal("FakeExecutables: bad variable name '%s'", qPrintable(it.key()));
        assignments += it.key() + QLatin1Char('=') + shellQuote(it.value()) + QLatin1Char('\n');
    }
    addScript(name, assignments + text);
}

QList<FakeInvocation> FakeExecutables::invocations(const QString &name) const
{
    const QDir record(recordDirectory() + QLatin1Char('/') + name);
    QList<int> calls;
    // The .run file exists from the moment a run claims its number, so a run still in progress is
    // listed too, perhaps with unfinished data. The numeric sort below is needed because by name
    // "10.run" comes before "2.run".
    for (const QString &entry : record.entryList({QStringLiteral("*.run")}, QDir::Files))
        calls.append(entry.chopped(4).toInt());
    std::sort(calls.begin(), calls.end());

    QList<FakeInvocation> result;
    for (int call : calls) {
        const QString base = record.filePath(QString::number(call));
        FakeInvocation invocation;
        for (const QByteArray &arg : nulFields(test::fileBytes(base + QStringLiteral(".args"))))
            invocation.args.append(QString::fromUtf8(arg));
        for (const QByteArray &pair : nulFields(test::fileBytes(base + QStringLiteral(".env")))) {
            // Only the first equals sign separates: "A=b=c" gives A the value "b=c". Entries
            // without a name are skipped.
            const qsizetype equals = pair.indexOf('=');
            if (equals > 0)
                invocation.env.insert(QString::fromUtf8(pair.left(equals)), QString::fromUtf8(pair.mid(equals + 1)));
        }
        QByteArray cwd = test::fileBytes(base + QStringLiteral(".cwd"));
        if (cwd.endsWith('\n'))
            cwd.chop(1);
        invocation.cwd = QString::fromUtf8(cwd);
        invocation.stdinData = test::fileBytes(base + QStringLiteral(".stdin"));
        result.append(invocation);
    }
    return result;
}

void FakeExecutables::clearInvocations(const QString &name)
{
    // The .run files go as well, so the next run is number 1 again and a list of scenarios starts
    // over.
    QDir record(recordDirectory() + QLatin1Char('/') + name);
    for (const QString &entry : record.entryList(QDir::Files))
        record.remove(entry);
}

} // namespace corvane::test
