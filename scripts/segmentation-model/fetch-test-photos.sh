#!/usr/bin/env bash
# Fetches the photos of people that the segmentation tests use: the public-domain astronaut and the
# CC0 cameraman shipped in Debian's python3-skimage, taken with `apt-get download` and unpacked
# with `dpkg -x` into OUT_DIR (nothing is installed), each checked against its pinned sha256.
#
# Usage: fetch-test-photos.sh OUT_DIR
#
# When the package cannot be had it says so and ends without the photos; the tests that need them
# then fail naming what is missing.
set -euo pipefail

readonly PACKAGE=python3-skimage
readonly DATA=usr/lib/python3/dist-packages/skimage/data
readonly PHOTOS=(
  "astronaut.png 88431cd9653ccd539741b555fb0a46b61558b301d4110412b5bc28b5e3ea6cb5"
  "camera.png b0793d2adda0fa6ae899c03989482bff9a42d3d5690fc7e3648f2795d730c23a"
)

if [ $# -ne 1 ]; then
  echo "usage: $0 OUT_DIR" >&2
  exit 2
fi
out=$1
have_all() {
  for entry in "${PHOTOS[@]}"; do
    set -- $entry
    [ -f "$out/$1" ] && echo "$2  $out/$1" | sha256sum --quiet -c - >/dev/null 2>&1 || return 1
  done
}
have_all && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
download() { (cd "$work" && apt-get download -q "$PACKAGE" >/dev/null 2>&1); }
if ! download; then
  # A fresh machine may have no package lists yet.
  if [ "$(id -u)" -eq 0 ]; then apt-get update -q >/dev/null 2>&1 || true; fi
  if ! download; then
    echo "WARNING: the segmentation tests' photos were not fetched: apt-get download $PACKAGE failed" >&2
    exit 0
  fi
fi
dpkg -x "$work"/${PACKAGE}_*.deb "$work/root"
mkdir -p "$out"
for entry in "${PHOTOS[@]}"; do
  set -- $entry
  if ! echo "$2  $work/root/$DATA/$1" | sha256sum --quiet -c - >/dev/null 2>&1; then
    echo "ERROR: $1 of $PACKAGE is not the photo the tests were written for (sha256 differs)" >&2
    exit 1
  fi
  cp "$work/root/$DATA/$1" "$out/$1.partial"
  mv "$out/$1.partial" "$out/$1"
done
cp "$work/root/usr/share/doc/$PACKAGE/copyright" "$out/copyright"
