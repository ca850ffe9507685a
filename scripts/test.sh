#!/usr/bin/env bash
# Runs every test: starts a private D-Bus session bus for the tests, then ctest.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

bus_dir=$(mktemp -d)
cleanup() {
  [ -n "${DBUS_SESSION_BUS_PID:-}" ] && kill "$DBUS_SESSION_BUS_PID" 2>/dev/null || true
  rm -rf "$bus_dir"
}
trap cleanup EXIT
eval "$(dbus-launch --sh-syntax)"
export DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_PID
export QT_QPA_PLATFORM=offscreen

ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$(nproc)"
