#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace corvane::test {

// qt6ct's configuration under `configHome`: one of the colour schemes it ships and, when `points`
// is given, the desktop's font at that size. It is put in place with one rename, so that qt6ct's
// watcher sees a whole file.
inline bool writeQt6ct(const QString &configHome, const QString &scheme, int points = 0)
{
    const QString folder = configHome + QStringLiteral("/qt6ct");
    QDir().mkpath(folder);
    QFile next(folder + QStringLiteral("/qt6ct.conf.new"));
    if (!next.open(QIODevice::WriteOnly))
        return false;
    QString text = QStringLiteral("[Appearance]\ncolor_scheme_path=/usr/share/qt6ct/colors/%1.conf\ncustom_palette=true\n"
                                  "style=Fusion\n")
                       .arg(scheme);
    if (points > 0)
        text += QStringLiteral("\n[Fonts]\n"
                               "fixed=\"DejaVu Sans Mono,%1,-1,5,400,0,0,0,0,0,0,0,0,0,0,1\"\n"
                               "general=\"DejaVu Sans,%1,-1,5,400,0,0,0,0,0,0,0,0,0,0,1\"\n")
                    .arg(points);
    next.write(text.toUtf8());
    next.close();
    QFile::remove(folder + QStringLiteral("/qt6ct.conf"));
    return QFile::rename(next.fileName(), folder + QStringLiteral("/qt6ct.conf"));
}

// A platform theme is taken once, as the application starts: runs `function` of the test class
// `test` again in a child of this test program, with qt6ct over `configHome` and `childVariable`
// set, so that the child knows to run the part under the theme. Gives the child's output when it
// failed, nothing when it passed.
inline std::optional<QString> runUnderQt6ct(const QString &configHome, const char *childVariable, const QString &test,
                                            const QString &function)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    environment.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("qt6ct"));
    environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {test, function});
    if (!child.waitForStarted())
        return QStringLiteral("the test program did not start again under qt6ct: ") + child.errorString();
    const bool finished = child.waitForFinished(240000);
    const QString output = QString::fromUtf8(child.readAll());
    if (!finished)
        child.kill();
    if (finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0)
        return std::nullopt;
    return output;
}

} // namespace corvane::test
