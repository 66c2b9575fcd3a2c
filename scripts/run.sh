#!/bin/sh
# Installs what is needed, builds the viewer, writes a sample capture to open
# (build/samples/) and starts the viewer.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBULO_BUILD_TESTS=OFF
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
mkdir -p build/samples
if [ ! -f build/samples/lirvanEvro_hall.pcap ]; then
  build/bin/nimbulo-capture-gen --model LirvanEvro --rotations 20 --out build/samples/lirvanEvro_hall.pcap
fi
exec build/bin/Nimbulo "$@"
