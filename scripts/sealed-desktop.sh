# shellcheck shell=bash
# Sourced by the scripts that run the tests' programs. seal_desktop <folder> keeps the desktop
# they run on out of what they show: no platform theme, style, scale or DPI of the user's, a
# private XDG_CONFIG_HOME made at <folder> that holds git's global configuration too (instead of
# ~/.gitconfig), the suite's own fonts (tests/fonts/fonts.conf), and C.UTF-8 and UTC for the
# user's language, formats and time zone. Each test's main seals the same way when nothing sealed
# it before (tests/support/DesktopSeal.cpp lists the same variables), so that a test run by hand
# sees what the suite sees.
seal_desktop() {
  local config=$1
  unset QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_FONT_DPI QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS \
    QT_AUTO_SCREEN_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING QT_SCALE_FACTOR_ROUNDING_POLICY \
    QT_USE_PHYSICAL_DPI FONTCONFIG_PATH FONTCONFIG_SYSROOT LANGUAGE LC_ALL LC_CTYPE LC_NUMERIC LC_TIME \
    LC_COLLATE LC_MONETARY LC_MESSAGES LC_PAPER LC_NAME LC_ADDRESS LC_TELEPHONE LC_MEASUREMENT LC_IDENTIFICATION
  export LANG=C.UTF-8 TZ=UTC
  mkdir -p "$config"
  chmod 700 "$config"
  export XDG_CONFIG_HOME="$config" GIT_CONFIG_GLOBAL="$config/git/config"
  FONTCONFIG_FILE="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/fonts/fonts.conf"
  export FONTCONFIG_FILE
  export QT_QPA_PLATFORM=offscreen
}
