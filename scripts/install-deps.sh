#!/bin/sh
# Installs every Debian package that building, testing and running Nimbulo need.
# Idempotent and non-interactive; safe to run again.
set -eu

PACKAGES="
  build-essential cmake ninja-build ccache pkg-config git lld
  qtbase5-dev qtbase5-dev-tools qtdeclarative5-dev qtdeclarative5-dev-tools
  qtquickcontrols2-5-dev libqt5serialport5-dev libqt5opengl5-dev libqt5svg5-dev
  qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-layouts
  qml-module-qtquick-controls2 qml-module-qtquick-templates2 qml-module-qtquick-dialogs
  qml-module-qtquick-controls qml-module-qt-labs-platform qml-module-qt-labs-settings
  qml-module-qtgraphicaleffects qml-module-qtqml-models2 qml-module-qttest
  libqt5sql5-sqlite
  libtbb-dev libpcap-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth mesa-utils libgl1-mesa-dri libgl1-mesa-dev libegl1-mesa-dev
  tshark wireshark-common
  openssl ca-certificates
  fonts-dejavu-core tzdata
"

# Further packages, one list per area, in scripts/deps/*.txt (one name per
# line, "#" starts a comment).
here=$(dirname "$0")
for f in "$here"/deps/*.txt; do
  [ -f "$f" ] || continue
  PACKAGES="$PACKAGES $(sed -e 's/#.*//' "$f" | tr '\n' ' ')"
done

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -z "$missing" ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
# tshark asks whether non-root users may capture; answer once, no prompt.
echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
