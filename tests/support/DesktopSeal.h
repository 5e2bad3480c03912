#pragma once

#include <QByteArray>

namespace corvane::test {

// Keeps the desktop a test runs on out of its verdicts, for as long as it lives: no platform theme
// or style of the user's (qt6ct, a desktop's own), no scale or DPI setting, no configuration
// folder or ~/.gitconfig of the user's (a private XDG_CONFIG_HOME, removed at the end, holds git's
// global configuration too), the fonts of the suite's own fontconfig file (tests/fonts/fonts.conf)
// instead of the machine's and the user's, and C.UTF-8 and UTC instead of the user's language,
// formats and time zone. Views run offscreen unless a platform is asked for. A process started
// from a sealed one keeps what its parent set, so a test that wants a theme or a config folder for
// a child sets it there. scripts/sealed-desktop.sh seals the scripts' own programs the same way.
class DesktopSeal
{
public:
    DesktopSeal();
    ~DesktopSeal();
    DesktopSeal(const DesktopSeal &) = delete;
    DesktopSeal &operator=(const DesktopSeal &) = delete;

    // Set in a sealed process and passed on to its children.
    static constexpr const char *sealedVariable = "PLINDOR_DESKTOP_SEALED";
    // The fontconfig file of the suite's fonts.
    static QByteArray fontConfigFile();

private:
    QByteArray m_configHome; // made by this seal, so removed by it
};

} // namespace corvane::test
