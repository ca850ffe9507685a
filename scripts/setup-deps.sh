#!/usr/bin/env bash
# Installs the Debian packages the build, the station and the tests need; installs only what is
# missing, so it is cheap to run again.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config lld universal-ctags
  # application framework
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
  # formats and codecs
  libplist-dev libxml2-dev libexiv2-dev libjpeg62-turbo-dev libpng-dev libtiff-dev liblcms2-dev
  libicu-dev libzxing-dev libcurl4-openssl-dev libsqlite3-dev libcups2-dev libagg-dev libssl-dev
  libsecret-1-dev libraw-dev libpoppler-qt6-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3-dbusmock dbus-daemon dbus-x11 libplist-utils exiv2
  libtiff-tools sqlite3 cups cups-ipp-utils cups-client xvfb xauth gnome-keyring xdg-utils file libxml2-utils
  python3-dbus python3-gi libsecret-tools libjpeg-turbo-progs
  # fonts: the URW base 35, whose font configuration gives "Helvetica" a metric-compatible face
  fonts-urw-base35
  # person segmentation: OpenCV's dnn module, and what converts the model to ONNX at build time
  libopencv-dnn-dev libopencv-imgproc-dev libopencv-core-dev python3-onnx python3-flatbuffers python3-numpy
)
# The build fetches the segmentation model with npm: the machine's own when it has one, else Debian's.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "setup-deps: these packages are missing and this is not root: ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
# The package lists may be empty on a fresh machine; update once before installing.
if ! $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
