#pragma once

#include "process/LoginShellPath.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace corvane::test {

// A ~/.bash_profile in a throw-away home (HOME must name it, see TestEnvironment) and the login
// shell's PATH read from it, as the application reads it at its start. On destruction the read
// is forgotten and the profile removed, so the next test of the binary sees neither.
class LoginProfile
{
public:
    LoginProfile(const QString &home, const QByteArray &text, qint64 timeoutMs = LoginShellPathTimeoutMs)
        : m_home(home)
        , m_file(home + QStringLiteral("/.bash_profile"))
    {
        QFile file(m_file);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            qFatal("LoginProfile: cannot write %s", qPrintable(m_file));
        file.close();
        resetLoginShellPath();
        startReadingLoginShellPath(timeoutMs);
    }
    ~LoginProfile()
    {
        resetLoginShellPath();
        QFile::remove(m_file);
        QFile::remove(m_home + QStringLiteral("/.answer"));
    }
    LoginProfile(const LoginProfile &) = delete;
    LoginProfile &operator=(const LoginProfile &) = delete;

    // A profile that puts /from/profile on PATH only once the test lets it (answer()): the read
    // is under way for as long as the test needs, however long a busy machine takes.
    static LoginProfile held(const QString &home)
    {
        return LoginProfile(home, "while [ ! -e \"$HOME/.answer\" ]; do sleep 0.05; done\nPATH=\"$PATH:/from/profile\"\n",
                            120000);
    }
    // Lets a held profile answer.
    void answer() const
    {
        QFile go(m_home + QStringLiteral("/.answer"));
        if (!go.open(QIODevice::WriteOnly))
            qFatal("LoginProfile: cannot write %s", qPrintable(go.fileName()));
    }

    // Waits, without blocking the event loop, until the folders are known.
    void settle() const { runTask(loginShellPathKnown()); }

private:
    QString m_home;
    QString m_file;
};

} // namespace corvane::test
