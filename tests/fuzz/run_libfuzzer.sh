#!/bin/sh
# run_libfuzzer.sh SEEDS_TOOL FUZZER MODEL WORKDIR SECONDS [SEED_DIR]: one
# bounded libFuzzer run of a model's target, seeded from the capture
# generator, or from the files of SEED_DIR (inputs of up to 64 KiB) for a
# target that reads no datagrams. A crash input is left in WORKDIR.
# NIMBULO_LIBFUZZER_FLAGS holds the target's own options (set by CTest);
# further libFuzzer options (-jobs, -workers) may follow the arguments.
set -eu
seeds_tool=$1 fuzzer=$2 model=$3 work=$4 seconds=$5 seed_dir=${6:-}
shift $(($# < 6 ? $# : 6))
rm -rf "$work"
mkdir -p "$work/corpus" "$work/seeds"
if [ -n "$seed_dir" ]; then
  cp "$seed_dir"/* "$work/seeds/"
  max_len=65536
else
  max_len=$("$seeds_tool" "$model" "$work/seeds")
fi
# libFuzzer runs every seed before its time starts to count. A target whose
# every input runs a whole capture through the plug-in names what a seed
# takes (NIMBULO_LIBFUZZER_SEED_SECONDS, set by CTest): it starts from as
# many of its seeds as fit in half its time, spread over them all, so a
# bounded run stays bounded on a busy machine; a long campaign keeps them
# all.
if [ -n "${NIMBULO_LIBFUZZER_SEED_SECONDS:-}" ]; then
  keep=$((seconds / (2 * NIMBULO_LIBFUZZER_SEED_SECONDS)))
  [ "$keep" -ge 4 ] || keep=4
  total=$(find "$work/seeds" -type f | wc -l)
  if [ "$total" -gt "$keep" ]; then
    i=0 last=-1
    for f in $(find "$work/seeds" -type f | sort -V); do
      slot=$((i * keep / total))
      if [ "$slot" -eq "$last" ]; then rm -f "$f"; else last=$slot; fi
      i=$((i + 1))
    done
  fi
fi
# Inputs that once broke a rule (tests/fuzz/regressions/MODEL) stay seeds.
regressions=$(dirname "$0")/regressions/$model
if [ -d "$regressions" ]; then
  cp "$regressions"/* "$work/seeds/"
fi
# New inputs go into corpus/, the first directory; the seeds stay as written.
# shellcheck disable=SC2086
exec "$fuzzer" -max_total_time="$seconds" -max_len="$max_len" \
  -print_final_stats=1 -artifact_prefix="$work/" ${NIMBULO_LIBFUZZER_FLAGS:-} "$@" "$work/corpus" "$work/seeds"
