/*
 * Checks how a remote URL is read: its host, the kind of service behind it, the repository
 * argument for GitHub, and the git arguments that supply a push token. The first three are plain
 * table comparisons. The credential test goes further and hands the generated arguments to a real
 * git process, which runs the helper and shows what it answers for a given host. The token reaches
 * that process through its environment, not through the arguments.
 */
#include "GitTestRepo.h"

#include "git/GitDelivery.h"
#include "git/RemoteHost.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString token = "tok-5e1d0b9a44f3";

// What git's own credential machinery gets from the helper arguments for a request to `host`.
QString credentialFill(const QStringList &helper, const QString &host, const QMap<QString, QString> &environment)
{
    QProcess process;
    // Starts empty rather than as a copy of the test's own environment, so a token set on the
    // developer's machine can't stand in for the one under test.
    QProcessEnvironment env;
    for (auto it = environment.begin(); it != environment.end(); ++it)
        env.insert(it.key(), it.value());
    // When the helper gives no answer, git would ask for a username on the terminal. With prompts
    // off it fails instead, and the output simply lacks a password.
    env.insert("GIT_TERMINAL_PROMPT", "0");
    env.insert("GIT_CONFIG_NOSYSTEM", "1");
    // A home of nothing: no configuration or credential store of the user's (or of another
    // test's) gets in.
    const QTemporaryDir home;
    env.insert("HOME", home.path() + "/no-such-home");
    process.setProcessEnvironment(env);
    process.start(realGit(), helper + QStringList{"credential", "fill"});
    // The format of git's credential protocol: one key=value per line, ended by an empty line.
    process.write(QString("protocol=https\nhost=%1\npath=acme/widget.git\n\n").arg(host).toUtf8());
    process.closeWriteChannel();
    process.waitForFinished(20000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

class TestRemoteHost : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void kinds_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<std::optional<QString>>("host");
        QTest::addColumn<GitHost>("kind");
        const auto some = [](const char *h) { return std::optional<QString>(h); };
        QTest::newRow("scp github") << "git@github.com:acme/widget.git" << some("github.com") << GitHost::github;
        // Surrounding whitespace is dropped and the host is lowercased before it is compared.
        QTest::newRow("https upper case") << " https://GitHub.com/acme/widget\n" << some("github.com") << GitHost::github;
        QTest::newRow("ssh url") << "ssh://git@gitlab.com:22/g/app.git" << some("gitlab.com") << GitHost::gitlab;
        QTest::newRow("http github") << "http://github.com/acme/widget" << some("github.com") << GitHost::github;
        QTest::newRow("gitlab first label") << "https://gitlab.corp.example/g/a" << some("gitlab.corp.example") << GitHost::gitlab;
        QTest::newRow("gitlab inner label") << "git@code.gitlab.example:g/a" << some("code.gitlab.example") << GitHost::gitlab;
        // GitLab is recognised by a whole host label equal to "gitlab", in any position; a label
        // that merely ends in it doesn't count.
        QTest::newRow("label ending in gitlab") << "https://mygitlab.example/g/a" << some("mygitlab.example") << GitHost::none;
        // The same URL as the "gitlab first label" row, but with the host listed as an extra
        // GitHub host. That list takes precedence over the label rule.
        QTest::newRow("extra github host wins") << "https://gitlab.corp.example/g/a" << some("gitlab.corp.example")
                                                << GitHost::github;
        // The scp form is recognised only with a user and an at sign, so this has no host at all.
        QTest::newRow("no at sign") << "github.com:acme/widget" << std::optional<QString>() << GitHost::none;
        QTest::newRow("local path") << "/srv/git/widget.git" << std::optional<QString>() << GitHost::none;
    }
    void kinds()
    {
        QFETCH(QString, url);
        QFETCH(std::optional<QString>, host);
        QFETCH(GitHost, kind);
        // The row's name decides the input here: only tags starting with "extra" get the
        // additional host. Renaming that row would silently change what it tests.
        const QSet<QString> extra = QString(QTest::currentDataTag()).startsWith("extra") ? QSet<QString>{"gitlab.corp.example"}
                                                                                          : QSet<QString>();
        QCOMPARE(remoteHost(url), host);
        QCOMPARE(remoteHostKind(url, extra), kind);
    }

    void repositories_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("argument"); // empty: no repository
        QTest::newRow("scp") << "git@github.com:acme/widget.git" << "acme/widget";
        QTest::newRow("https trailing slash") << "https://github.com/acme/widget/" << "acme/widget";
        QTest::newRow("ssh url") << "ssh://git@github.com/acme/widget.git" << "acme/widget";
        // A host from the extra list is kept, in lower case, as a prefix of the argument;
        // github.com itself is left out.
        QTest::newRow("enterprise") << "https://GHE.Corp.example/acme/widget.git" << "ghe.corp.example/acme/widget";
        QTest::newRow("three components") << "https://github.com/acme/tools/widget" << "";
        // Stricter than remoteHostKind, which does report github for a plain http URL.
        QTest::newRow("plain http") << "http://github.com/acme/widget" << "";
        QTest::newRow("other host") << "https://gitlab.com/acme/widget" << "";
        QTest::newRow("leading hyphen") << "https://github.com/-acme/widget" << "";
        QTest::newRow("odd character") << "git@github.com:acme/wid$get" << "";
        // One .git suffix is removed and no more, so a repository whose own name ends in .git
        // keeps it.
        QTest::newRow("git suffix only once") << "https://github.com/acme/widget.git.git" << "acme/widget.git";
    }
    void repositories()
    {
        QFETCH(QString, url);
        QFETCH(QString, argument);
        const auto repository = GitHubRepository::fromRemote(url, {"ghe.corp.example"});
        // No repository becomes an empty string, which is how the rows write a refused URL.
        QCOMPARE(repository ? repository->repoArgument() : QString(), argument);
    }

    void credentialArguments_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<GitHost>("kind");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("user"); // empty: no arguments
        QTest::newRow("github") << "https://github.com/acme/widget.git" << GitHost::github << "GH_TOKEN" << token
                                << "x-access-token";
        QTest::newRow("gitlab") << "https://gitlab.example.com/g/app.git" << GitHost::gitlab << "GITLAB_TOKEN" << token
                                << "oauth2";
        QTest::newRow("ssh") << "git@github.com:acme/widget.git" << GitHost::github << "GH_TOKEN" << token << "";
        QTest::newRow("empty token") << "https://github.com/acme/widget.git" << GitHost::github << "GH_TOKEN" << "" << "";
        // The variable has to match the kind: a GitLab token is not used for a GitHub remote.
        QTest::newRow("other token") << "https://github.com/acme/widget.git" << GitHost::github << "GITLAB_TOKEN" << token << "";
        QTest::newRow("no kind") << "https://github.com/acme/widget.git" << GitHost::none << "GH_TOKEN" << token << "";
        // A bracketed IPv6 address gives no arguments even though kind and token are both present.
        QTest::newRow("not a plain host") << "https://[::1]/acme/widget.git" << GitHost::github << "GH_TOKEN" << token << "";
    }
    void credentialArguments()
    {
        QFETCH(QString, url);
        QFETCH(GitHost, kind);
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QString, user);
        GitDelivery d;
        d.environment.insert(variable, value);
        const QStringList arguments = d.pushCredentialArguments(url, kind);
        if (user.isEmpty()) {
            QVERIFY(arguments.isEmpty());
            return;
        }
        QCOMPARE(arguments.size(), 4);
        // An empty credential.helper clears the helpers configured before it, so only the one
        // added by the second -c is asked.
        QCOMPARE(arguments.mid(0, 3), QStringList({"-c", "credential.helper=", "-c"}));
        QVERIFY(arguments.at(3).startsWith("credential.helper=!"));
        // Command lines can be read by other processes on the machine, so the helper has to take
        // the token from the environment.
        QVERIFY(!arguments.join(' ').contains(token));

        // git asks the helper: it answers for the remote's host (any letter case, any port) only.
        const QString host = *remoteHost(url);
        const QString answer = "username=" + user + "\npassword=" + token + "\n";
        // Compared with endsWith because git prints the request's own fields, such as protocol and
        // host, ahead of the username and password.
        for (const QString &asked : {host, host.toUpper(), host + ":8443"})
            QVERIFY2(credentialFill(arguments, asked, d.environment).endsWith(answer), qPrintable(asked));
        QVERIFY(!credentialFill(arguments, "evil.example", d.environment).contains(token));
        // A longer name ending in the right host must get nothing, which rules out a match on the
        // suffix alone.
        QVERIFY(!credentialFill(arguments, "x" + host, d.environment).contains(token));
    }
};

PLINDOR_TEST_MAIN(TestRemoteHost)
#include "tst_remotehost.moc"
