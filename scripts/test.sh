#!/usr/bin/env bash
# Runs every test: starts a private D-Bus session bus for the tests, then ctest.
# A sanitized build (QAVO_SANITIZE) runs with the sanitizers' options: any report fails the run.
# TEST_JOBS sets how many tests run at once (default: one per core); arguments after the build
# folder go to ctest (`scripts/test.sh build-sanitize -L platform`).
set -euo pipefail
build=${1:-build}
shift || true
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

timeout=300
reports=
if grep -q '^QAVO_SANITIZE:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null; then
  timeout=1200
  # Reports go to files, one per process, so that those of programs the tests start (whose output
  # nobody reads) count too. Leaks of system libraries only are suppressed, by library.
  reports="$here/$build/sanitizer-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  export ASAN_OPTIONS="detect_leaks=1:log_path=$reports/report"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/report"
  export LSAN_OPTIONS="suppressions=$here/scripts/sanitizer-suppressions.txt:print_suppressions=0"
fi

# The user's inotify instances, less a margin for the tests that name none, are shared out among
# the tests that start whole programs (their RESOURCE_GROUPS), so that running side by side they
# never run out ("Too many open files").
instances=$(cat /proc/sys/fs/inotify/max_user_instances 2>/dev/null || echo 128)
slots=$((instances - 32))
[ "$slots" -ge 24 ] || slots=24
resources="$bus_dir/resources.json"
printf '{"version": {"major": 1, "minor": 0}, "local": [{"inotify": [{"id": "user", "slots": %d}]}]}\n' "$slots" >"$resources"

status=0
ctest --test-dir "$build" --output-on-failure --timeout "$timeout" -j "${TEST_JOBS:-$(nproc)}" \
  --resource-spec-file "$resources" "$@" || status=$?

if [ -n "$reports" ] && [ -n "$(ls -A "$reports")" ]; then
  for report in "$reports"/*; do
    echo "==== $report"
    cat "$report"
  done
  echo "Sanitizer reports: $(ls "$reports" | wc -l) (in $reports)" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
