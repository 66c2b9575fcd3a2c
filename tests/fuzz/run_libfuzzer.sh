#!/bin/sh
# run_libfuzzer.sh SEEDS_TOOL FUZZER MODEL WORKDIR SECONDS: one bounded
# libFuzzer run of a model's target, seeded from the capture generator. A
# crash input is left in WORKDIR.
set -eu
seeds_tool=$1 fuzzer=$2 model=$3 work=$4 seconds=$5
rm -rf "$work"
mkdir -p "$work/corpus" "$work/seeds"
max_len=$("$seeds_tool" "$model" "$work/seeds")
# New inputs go into corpus/, the first directory; the seeds stay as written.
exec "$fuzzer" -max_total_time="$seconds" -max_len="$max_len" \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$work/seeds"
