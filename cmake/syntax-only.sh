#!/bin/sh
# Compiler launcher of `make check-headers`: runs the compile it is given syntax only, warnings off
# (the real build reports them), then leaves the object file it names empty so that the build tool
# sees the check done until one of the file's inputs changes.
out=
prev=
for arg in "$@"; do
  [ "$prev" = "-o" ] && out=$arg
  prev=$arg
done
"$@" -fsyntax-only -w || exit $?
[ -z "$out" ] || : >"$out"
