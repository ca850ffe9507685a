#!/usr/bin/env bash
# Starts the staged station as a trial station (what `make run` runs):
#
#   scripts/run.sh [BUILD [ARGUMENTS...]]
#
# The station keeps its data tree, hot folder, print-to-file folder and job-record store in the run
# root, $QAVO_SYSTEM_ROOT, by default <BUILD>/root; with that default its settings lie there too
# (<run root>/config), so that an empty run root is a fresh station. On an empty run root the
# starter data set is laid down first (scripts/starter-data). The staged programs come first on the
# PATH and their desktop entries on XDG_DATA_DIRS, so that the station starts the processor by its
# bundle identifier when the first order comes.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[ "$#" -gt 0 ] && shift
case "$build" in
  /*) ;;
  *) build="$here/$build" ;;
esac
stage="$build/stage"

if [ -z "${QAVO_SYSTEM_ROOT:-}" ]; then
  QAVO_SYSTEM_ROOT="$build/root"
  export XDG_CONFIG_HOME="$QAVO_SYSTEM_ROOT/config"
fi
export QAVO_SYSTEM_ROOT
export PATH="$stage/bin:$PATH"
export XDG_DATA_DIRS="$stage/share/qavo:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"

if [ ! -d "$QAVO_SYSTEM_ROOT" ] || [ -z "$(ls -A "$QAVO_SYSTEM_ROOT")" ]; then
  mkdir -p "$QAVO_SYSTEM_ROOT"
  "$build/scripts/qavo-starter-data"
fi
# The rest of the arguments go to the station.
exec "$stage/bin/qavo-vantorel" "$@"
