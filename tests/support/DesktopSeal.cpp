#include "support/DesktopSeal.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace corvane::test {

namespace {

// What a desktop session exports to change how Qt draws: its platform theme and style, and the
// scale and DPI of its screens; what would make fontconfig look for the suite's file elsewhere;
// and the user's language and formats, which LANG below stands for.
constexpr const char *desktopVariables[] = {
    "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "QT_FONT_DPI", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
    "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING", "QT_SCALE_FACTOR_ROUNDING_POLICY",
    "QT_USE_PHYSICAL_DPI", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "LANGUAGE", "LC_ALL", "LC_CTYPE",
    "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES", "LC_PAPER", "LC_NAME", "LC_ADDRESS",
    "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION",
};

} // namespace

QByteArray DesktopSeal::fontConfigFile()
{
    return QByteArrayLiteral(PLINDOR_FONTCONFIG_FILE);
}

DesktopSeal::DesktopSeal()
{
    if (qEnvironmentVariableIsSet(sealedVariable))
        return;
    for (const char *name : desktopVariables)
        qunsetenv(name);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("FONTCONFIG_FILE", fontConfigFile());
    // The formats and dates the tables expect: a German desktop writes "8,0 GB", and a day near
    // midnight is another date in Auckland.
    qputenv("LANG", "C.UTF-8");
    qputenv("TZ", "UTC");
    // Under the session's runtime folder where there is one (the test script's goes with its run),
    // so that a test that crashes leaves nothing behind for long.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString parent = !runtime.isEmpty() && QFileInfo(runtime).isDir() ? runtime : QDir::tempPath();
    QByteArray folder = QFile::encodeName(parent) + "/plindor-config-XXXXXX";
    if (!mkdtemp(folder.data()))
        qFatal("cannot create a private XDG_CONFIG_HOME in %s: %s", qPrintable(parent), std::strerror(errno));
    m_configHome = folder;
    qputenv("XDG_CONFIG_HOME", m_configHome);
    // git reads ~/.gitconfig besides the config folder, and a user's that signs every commit
    // fails the tests' commits.
    qputenv("GIT_CONFIG_GLOBAL", m_configHome + "/git/config");
    qputenv(sealedVariable, "1");
}

DesktopSeal::~DesktopSeal()
{
    if (!m_configHome.isEmpty())
        QDir(QFile::decodeName(m_configHome)).removeRecursively();
}

} // namespace corvane::test
