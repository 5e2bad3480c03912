#pragma once

#include <QByteArray>

namespace corvane::test {

// Keeps the desktop a test runs on out of its verdicts, for as long as it lives: no platform theme
// or style of the user's (qt6ct, a desktop's own), no scale or DPI setting, no configuration
// folder of the user's (a private XDG_CONFIG_HOME, removed at the end), the fonts of the suite's
// own fontconfig file (tests/fonts/fonts.conf) instead of the machine's and the user's, and the
// C.UTF-8 locale and UTC instead of the user's language, formats and time zone.
// Views run offscreen unless a platform is asked for. A process started from a sealed one keeps
// what its parent set, so a test that wants a theme or a config folder for a child sets it there.
// scripts/run-tests.sh seals the same way for what it starts itself.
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
