#include "support/DesktopSeal.h"

#include <QDir>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace corvane::test {

namespace {

// What a desktop session exports to change how Qt draws: its platform theme and style, and the
// scale and DPI of its screens; and what would make fontconfig look for the suite's file elsewhere.
constexpr const char *desktopVariables[] = {
    "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "QT_FONT_DPI", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
    "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING", "QT_SCALE_FACTOR_ROUNDING_POLICY",
    "QT_USE_PHYSICAL_DPI", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT",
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
    QByteArray folder = QFile::encodeName(QDir::tempPath()) + "/plindor-config-XXXXXX";
    if (!mkdtemp(folder.data()))
        qFatal("cannot create a private XDG_CONFIG_HOME in %s: %s", qPrintable(QDir::tempPath()), std::strerror(errno));
    m_configHome = folder;
    qputenv("XDG_CONFIG_HOME", m_configHome);
    qputenv(sealedVariable, "1");
}

DesktopSeal::~DesktopSeal()
{
    if (!m_configHome.isEmpty())
        QDir(QFile::decodeName(m_configHome)).removeRecursively();
}

} // namespace corvane::test
