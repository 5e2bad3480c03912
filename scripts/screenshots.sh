#!/usr/bin/env bash
# Renders the main window (1400×900) with its real pages and fixture projects (idle, running,
# failing, a server with mirrored projects), its sheets, every tab of the Settings window (new and in use), the tray panel,
# Mission Control (a new user, a busy day, the narrowest window), Live Agents (a live session, a
# past run, a long list), the runs table and its replay, Activity, the states of the shared
# components (the form controls and buttons enabled, focused, in error and off, a handing-off card at its minimum width, a hostile title's tooltip, the token chart
# on a fresh start and without its charts module) and the Browser window's states, each step of the Add Project wizard, a project's page with its board, issue sheets and edit-project sheet, the workflow editor (its three tabs, the inspector, the save comparison) the workspaces view and the Sandboxes page (engine up and down), the Links card and the link editor, the checks, signals and webhooks sections, the server sheets (add server, add, move and remove a server project, project secrets, step-up code) and a server's page on the offscreen platform into PNG files, for
# review by eye. The programs animate as on a display, so that a cross-fade can be caught.
# Usage: scripts/screenshots.sh [build dir] [output folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build}
out=${2:-$build_dir/screenshots}
cd "$root"

if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
cmake --build "$build_dir" --target shell_screenshots dashboard_screenshots browser_screenshots settings_screenshots setup_screenshots project_screenshots editor_screenshots sandboxes_screenshots servers_screenshots >/dev/null
# The settings form's checks, signals and webhooks sections and their sheets.
cmake --build "$build_dir" --target automation_screenshots >/dev/null

mkdir -p "$out"
# The pictures show the suite's fonts, not this desktop's theme and fonts.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# shellcheck source=scripts/sealed-desktop.sh
. "$root/scripts/sealed-desktop.sh"
seal_desktop "$scratch/config"
QT_QPA_PLATFORM=offscreen PLINDOR_UNDER_TEST=1 "$build_dir/tests/ui/shell/shell_screenshots" "$out"
QT_QPA_PLATFORM=offscreen PLINDOR_UNDER_TEST=1 "$build_dir/tests/ui/dashboard/dashboard_screenshots" "$out"
QT_QPA_PLATFORM=offscreen PLINDOR_UNDER_TEST=1 "$build_dir/tests/ui/browser/browser_screenshots" "$out"
QT_QPA_PLATFORM=offscreen PLINDOR_UNDER_TEST=1 "$build_dir/tests/ui/settings/settings_screenshots" "$out"
QT_QPA_PLATFORM=offscreen PLINDOR_UNDER_TEST=1 "$build_dir/tests/ui/setup/setup_screenshots" "$out"
QT_QPA_PLATFORM=offscreen PLINDOR_UNDER_TEST=1 "$build_dir/tests/ui/project/project_screenshots" "$out"
QT_QPA_PLATFORM=offscreen PLINDOR_UNDER_TEST=1 "$build_dir/tests/ui/editor/editor_screenshots" "$out"
QT_QPA_PLATFORM=offscreen PLINDOR_UNDER_TEST=1 "$build_dir/tests/ui/sandboxes/sandboxes_screenshots" "$out"
QT_QPA_PLATFORM=offscreen PLINDOR_UNDER_TEST=1 "$build_dir/tests/ui/automation/automation_screenshots" "$out"
# The server sheets and a server's page: sign-in (password, then the code step), each tab, the step-up sheet.
QT_QPA_PLATFORM=offscreen PLINDOR_UNDER_TEST=1 "$build_dir/tests/ui/servers/servers_screenshots" "$out"
