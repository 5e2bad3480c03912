#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

class QTemporaryDir;

namespace corvane::test {

// A canned run: read standard input (only when asked, since a caller that never closes it would
// block the fake), print the stdout lines, then the stderr lines, sleep, exit with the code.
struct FakeScenario
{
    QStringList stdoutLines;
    QStringList stderrLines;
    int sleepMs = 0;
    int exitCode = 0;
    bool readStdin = false;
};

// What one run of a fake saw.
struct FakeInvocation
{
    QStringList args;           // argv without the program name
    QProcessEnvironment env;    // the environment exactly as the fake was started with it
    QString cwd;                // physical working directory (symbolic links resolved)
    QByteArray stdinData;       // what the fake read from standard input (see FakeScenario::readStdin)
};

// A temporary bin folder of fake programs, put first on PATH of this process while the object
// lives (PATH is restored on destruction). Each fake is a bash script: a recording preamble, then
// the body. The preamble files every run under a number (1, 2, ... in start order) and offers the
// body these helpers:
//   fake_call         the run number
//   fake_stdin        reads all of standard input into the record (and discards it)
//   fake_readline     reads one line into REPLY and adds it to the record; fails at end of input
//   fake_sleep SECS   sleeps (fractions allowed); a TERM or INT ends the fake at once
//   fake_shared_dir   the folder of shared fake scripts (tests/fakes)
class FakeExecutables
{
public:
    FakeExecutables();
    ~FakeExecutables();
    FakeExecutables(const FakeExecutables &) = delete;
    FakeExecutables &operator=(const FakeExecutables &) = delete;

    QString binDirectory() const;
    // Takes the bin folder off this process's PATH again (PATH is as before the object), so the
    // fakes are found only where another PATH names the folder: a login profile, say.
    void leavePath();
    QString recordDirectory() const;
    QString pathOf(const QString &name) const;

    // Writes a fake whose body is the given bash text.
    void addScript(const QString &name, const QString &body);
    // Writes a fake that replays the scenarios, one per run in order; the last one repeats.
    void addScenario(const QString &name, const FakeScenario &scenario);
    void addScenarios(const QString &name, const QList<FakeScenario> &scenarios);
    // Installs a shared script of tests/fakes as `name` (file defaults to the same name). The
    // variables are set as shell variables before the script runs (a shebang line is dropped).
    void addShared(const QString &name, const QString &file = {}, const QMap<QString, QString> &variables = {});

    QList<FakeInvocation> invocations(const QString &name) const;
    void clearInvocations(const QString &name);

    // Quotes text for bash so that it stays one word, whatever it holds.
    static QString shellQuote(const QString &text);

private:
    std::unique_ptr<QTemporaryDir> m_root;
    QByteArray m_savedPath;
    bool m_hadPath = false;
};

} // namespace corvane::test
