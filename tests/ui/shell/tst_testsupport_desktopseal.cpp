// The tests' own desktop: whatever theme, fonts and settings the machine and its user have, a test
// draws in the suite's fonts, with no platform theme, scale or configuration folder of the user's,
// and reads numbers and dates in the C locale and UTC.
#include "platform/Paths.h"
#include "support/DesktopFont.h"
#include "support/DesktopSeal.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLocale>
#include <QProcess>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace corvane;
using namespace corvane::test;

namespace {

// A desktop as its user set it up: qt6ct with a 13 pt serif font and the Fusion style turned into
// its own, a fontconfig of the user's that makes every generic family a serif, and a git identity.
void writeUsersDesktop(const QString &home, const QString &configHome)
{
    QFile git(home + QStringLiteral("/.gitconfig"));
    QVERIFY(git.open(QIODevice::WriteOnly));
    git.write("[user]\n\tname = Desk Top\n[commit]\n\tgpgsign = true\n");
    git.close();
    QDir().mkpath(configHome + QStringLiteral("/qt6ct"));
    QFile qt6ct(configHome + QStringLiteral("/qt6ct/qt6ct.conf"));
    QVERIFY(qt6ct.open(QIODevice::WriteOnly));
    qt6ct.write("[Appearance]\nstyle=qt6ct-style\n\n[Fonts]\n"
                "fixed=\"DejaVu Serif,13,-1,5,50,0,0,0,0,0\"\ngeneral=\"DejaVu Serif,13,-1,5,50,0,0,0,0,0\"\n");
    qt6ct.close();
    QDir().mkpath(configHome + QStringLiteral("/fontconfig"));
    QFile fonts(configHome + QStringLiteral("/fontconfig/fonts.conf"));
    QVERIFY(fonts.open(QIODevice::WriteOnly));
    fonts.write("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n");
    for (const char *generic : {"sans-serif", "monospace"})
        fonts.write(QByteArray("  <alias binding=\"strong\"><family>") + generic
                    + "</family><prefer><family>DejaVu Serif</family></prefer></alias>\n");
    fonts.write("</fontconfig>\n");
}

// This test's checks of the fonts and the desktop, run again in a process of their own.
struct Run
{
    bool passed = false;
    QString output;
};

Run runChecks(const QProcessEnvironment &environment)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("tst_testsupport_desktopseal"), QStringLiteral("fontsAreTheSuites"),
                 QStringLiteral("noThemeOrSettingsOfTheDesktop")});
    if (!child.waitForStarted() || !child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
        return {false, QStringLiteral("did not finish: ") + QString::fromUtf8(child.readAll())};
    }
    return {child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, QString::fromUtf8(child.readAll())};
}

} // namespace

class DesktopSealTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fontsAreTheSuites_data()
    {
        QTest::addColumn<QFont>("font");
        QTest::addColumn<QString>("family");
        QFont light(QStringLiteral("DejaVu Sans"));
        light.setWeight(QFont::Light);
        const QString sans = QStringLiteral("DejaVu Sans");
        QTest::newRow("the application's") << QApplication::font() << sans;
        QTest::newRow("sans-serif") << QFont(QStringLiteral("sans-serif")) << sans;
        QTest::newRow("Sans Serif") << QFont(QStringLiteral("Sans Serif")) << sans;
        QTest::newRow("serif") << QFont(QStringLiteral("serif")) << QStringLiteral("DejaVu Serif");
        QTest::newRow("monospace") << QFont(QStringLiteral("monospace")) << QStringLiteral("DejaVu Sans Mono");
        QTest::newRow("the fixed font") << QFontDatabase::systemFont(QFontDatabase::FixedFont) << QStringLiteral("DejaVu Sans Mono");
        // Families a machine may have (an Arial-metric one among them) are not the suite's.
        for (const char *family : {"Nimbus Sans", "Arial", "Liberation Sans", "Noto Sans", "Cantarell"})
            QTest::newRow(family) << QFont(QString::fromLatin1(family)) << sans;
        QTest::newRow("a light weight, which only another package has") << light << sans;
        QTest::newRow("the page audits' desktop font") << DesktopFont::desktopFont() << DesktopFont::desktopFont().family();
    }

    void fontsAreTheSuites()
    {
        QFETCH(QFont, font);
        QFETCH(QString, family);
        const QFontInfo shown(font);
        QVERIFY2(shown.family() == family,
                 qPrintable(QStringLiteral("%1 is drawn in %2, not %3: is fonts-dejavu-core installed (scripts/install-deps.sh)?")
                                .arg(font.toString(), shown.family(), family)));
        QVERIFY2(shown.styleName() == QLatin1String("Book") || shown.styleName() == QLatin1String("Bold"),
                 qPrintable(shown.styleName()));
        if (QTest::currentDataTag() == QLatin1String("the application's"))
            QCOMPARE(shown.pointSize(), 9);
        QStringList families = QFontDatabase::families();
        // Qt's own names for the generic families.
        families.removeIf([](const QString &name) { return name == QLatin1String("Sans Serif") || name == QLatin1String("Serif")
                                                           || name == QLatin1String("Monospace"); });
        QCOMPARE(families, QStringList({QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("DejaVu Serif")}));
    }

    void noThemeOrSettingsOfTheDesktop()
    {
        QCOMPARE(QApplication::style()->name(), QStringLiteral("fusion"));
        QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 1.0);
        const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
        QVERIFY2(QFileInfo(configHome).isDir() && QDir::isAbsolutePath(configHome), qPrintable(configHome));
        QVERIFY2(!QDir(configHome).exists(QStringLiteral("qt6ct")) && !QDir(configHome).exists(QStringLiteral("fontconfig")),
                 qPrintable(configHome));
        QVERIFY2(QDir::cleanPath(configHome) != QDir::cleanPath(Paths::homeDirectory() + QStringLiteral("/.config")), qPrintable(configHome));
        QVERIFY(Paths::settingsDirectory().startsWith(configHome + QLatin1Char('/')));
        QCOMPARE(QLocale::system().name(), QStringLiteral("C"));
        QCOMPARE(QTimeZone::systemTimeZone().offsetFromUtc(QDateTime::currentDateTimeUtc()), 0);
        QProcess git;
        git.start(QStringLiteral("git"), {QStringLiteral("config"), QStringLiteral("--global"), QStringLiteral("user.name")});
        QVERIFY(git.waitForFinished(60000));
        QCOMPARE(git.readAllStandardOutput(), QByteArray());
    }

    // A test program started by hand from the user's terminal is sealed by its own main; the same
    // desktop reaches a process the seal steps aside for, so the checks see it when it is not.
    void aTestRunByHandIsSealedToo()
    {
        QTemporaryDir users;
        writeUsersDesktop(users.path(), users.path() + QStringLiteral("/.config"));
        QProcessEnvironment terminal = QProcessEnvironment::systemEnvironment();
        terminal.remove(QString::fromLatin1(DesktopSeal::sealedVariable));
        terminal.remove(QStringLiteral("FONTCONFIG_FILE"));
        terminal.insert(QStringLiteral("HOME"), users.path());
        terminal.insert(QStringLiteral("XDG_CONFIG_HOME"), users.path() + QStringLiteral("/.config"));
        terminal.remove(QStringLiteral("GIT_CONFIG_GLOBAL"));
        terminal.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("qt6ct"));
        terminal.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
        terminal.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
        terminal.insert(QStringLiteral("TZ"), QStringLiteral("Pacific/Auckland"));

        const Run sealed = runChecks(terminal);
        QVERIFY2(sealed.passed, qPrintable(sealed.output));

        QProcessEnvironment unsealed = terminal;
        unsealed.insert(QString::fromLatin1(DesktopSeal::sealedVariable), QStringLiteral("1"));
        const Run open = runChecks(unsealed);
        QVERIFY2(!open.passed && open.output.contains(QLatin1String("is drawn in DejaVu Serif")), qPrintable(open.output));
    }
};

PLINDOR_GUI_TEST_MAIN(DesktopSealTest)
#include "tst_testsupport_desktopseal.moc"
