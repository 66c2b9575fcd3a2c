#!/bin/sh
# Installs what is needed, builds everything and runs all tests: once in a
# normal build (build/), once under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/), then the coverage-guided fuzz
# targets (build-fuzz/). Drawing tests run under Xvfb.
set -eu
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
# Many tests spend their time waiting for a peer's reply or for playback in
# real time; below four cores twice as many run at once as there are cores.
test_jobs=$jobs
[ "$jobs" -ge 4 ] || test_jobs=$((jobs * 2))

# The test builds carry no full debug information: it is most of their
# compile and link time. The tests' build keeps the program's -O2; the
# sanitizer build runs at -O1 with line tables, enough for symbolised
# reports and a few times faster than -O0 under AddressSanitizer. In both,
# the test programs' own code compiles at -O0 (tests/CMakeLists.txt).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
cmake --build build -j "$jobs"

# What the next phase needs builds beside this phase's tests, at a lower
# priority: many tests spend their time waiting for a peer's reply or for
# playback in real time, and the build takes that time. Its output is
# printed once it has ended.
background=""
background_log=""
stop_background() {
  [ -z "$background" ] || kill -- "-$background" 2>/dev/null || kill "$background" 2>/dev/null || true
}
trap stop_background EXIT
build_beside() { # <log> <command>...
  background_log=$1; shift
  setsid -w nice -n 10 "$@" > "$background_log" 2>&1 &
  background=$!
}
wait_beside() {
  status=0
  wait "$background" || status=$?
  background=""
  cat "$background_log"
  return "$status"
}

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNIMBULO_SANITIZE=ON \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1 -fno-optimize-sibling-calls" \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1 -fno-optimize-sibling-calls" \
  -DNIMBULO_BUILD_BENCH=OFF
build_beside build-asan/beside.log sh -c \
  "cmake --build build -j $jobs --target nimbulo-benchmarks && cmake --build build-asan -j $jobs"
xvfb-run -a -s "-screen 0 1600x1000x24" \
  ctest --test-dir build --output-on-failure -j "$test_jobs" --timeout 300
wait_beside

# libFuzzer needs clang, so its targets get a build of their own: the same
# project with NIMBULO_FUZZ=ON builds only the decoders' libraries, the
# plug-in with the core (for the targets of the whole path), the capture
# generator's table and the targets (tests/fuzz/), and
# CTest runs each for NIMBULO_LIBFUZZER_SECONDS from the generator's seeds,
# as many at once as there are cores: 20 s, or 10 s below four cores, which
# keeps the phase under two minutes there. It builds beside the sanitizer
# tests.
fuzz_seconds=20
[ "$jobs" -ge 4 ] || fuzz_seconds=10
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBULO_FUZZ=ON -DNIMBULO_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DNIMBULO_LIBFUZZER_SECONDS="${NIMBULO_LIBFUZZER_SECONDS:-$fuzz_seconds}"
build_beside build-fuzz/beside.log cmake --build build-fuzz -j "$jobs" --target nimbulo-fuzzers

ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1" \
LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  xvfb-run -a -s "-screen 0 1600x1000x24" \
  ctest --test-dir build-asan --output-on-failure -j "$test_jobs" --timeout 600 -LE no-sanitizer
wait_beside

ctest --test-dir build-fuzz --output-on-failure -j "$jobs" -L libfuzzer

echo "all tests passed"
