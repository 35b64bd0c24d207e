#!/usr/bin/env bash
# Builds the fuzz targets (clang, build-fuzz) and runs each for SECONDS on its corpus:
#   bash tools/fuzz.sh SECONDS [TARGET ...]     (targets: the *_fuzz.cpp names without _fuzz)
# Seeds are written by zelk_sim (build/zelk_sim, built when missing) into build-fuzz/seeds; the
# inputs a run finds interesting are kept in build-fuzz/corpus/<target> for the next run. A
# crash, a sanitizer report, a leak or a hang (an input taking over 20 s) is a finding: its input
# is saved in build-fuzz/findings/<target>/ and the script ends with status 1.
# ZELK_FUZZ_FRESH=1 starts from the seeds alone (CI); ZELK_FUZZ_WORK names another folder for the
# corpora, findings and logs (default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: tools/fuzz.sh SECONDS [TARGET ...]}
shift
jobs=$(nproc)

if [ ! -f build-fuzz/CMakeCache.txt ]; then
  launcher=()
  if command -v ccache > /dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_FUZZ=ON \
    "${launcher[@]}" > /dev/null
fi
cmake --build build-fuzz -j "$jobs" --target fuzz_all > /dev/null
if [ ! -x build/zelk_sim ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release > /dev/null
  cmake --build build -j "$jobs" --target zelk_sim > /dev/null
fi
if [ ! -d build-fuzz/seeds ] || [ build/zelk_sim -nt build-fuzz/seeds ] \
    || [ fuzz/make_corpus.sh -nt build-fuzz/seeds ]; then
  bash fuzz/make_corpus.sh "$PWD/build/zelk_sim" "$PWD/build-fuzz/seeds"
fi

# ZELK_FUZZ_SKIP names targets to leave out (while a known fault of theirs is being fixed).
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*_fuzz.cpp; do
    name=$(basename "$src" .cpp)
    targets+=("${name%_fuzz}")
  done
fi

# An allocation above 256 MB fails as on a machine without that memory: CFITSIO allocates the
# size a gzip trailer claims (up to 4 GB) before it decompresses, which under the sanitizer's
# allocator takes longer than the hang limit although nothing is wrong with the reader.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1:max_allocation_size_mb=256}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
failed=()
printf '%-14s %10s %8s %6s %s\n' target executions exec/s cov result
work=${ZELK_FUZZ_WORK:-build-fuzz}
# The targets' scratch folders: a target that crashes cannot remove its own.
export TMPDIR=$PWD/$work/tmp
[[ $work == /* ]] && TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
trap 'rm -rf "$TMPDIR"' EXIT
for t in "${targets[@]}"; do
  if [[ " ${ZELK_FUZZ_SKIP:-} " == *" $t "* ]]; then
    printf '%-14s %10s %8s %6s %s\n' "$t" - - - "skipped (ZELK_FUZZ_SKIP)"
    continue
  fi
  corpus=$work/corpus/$t
  findings=$work/findings/$t
  seeds=build-fuzz/seeds/$t
  # Inputs may grow to the largest seed (libFuzzer's own default stops at 1 MB).
  max_len=$(find "$seeds" -type f -printf '%s\n' | sort -n | tail -n 1)
  [ "${ZELK_FUZZ_FRESH:-0}" = 1 ] && rm -rf "$corpus"
  mkdir -p "$corpus" "$findings"
  log=$work/fuzz_$t.log
  status=0
  nice -n 10 "build-fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 \
    -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$seeds" \
    > "$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  cov=$(grep -ao 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  result=clean
  if [ "$status" -ne 0 ]; then
    result="FINDING (status $status, log $log)"
    failed+=("$t")
    grep -m 3 -E 'ERROR: |runtime error|SUMMARY' "$log" | sed 's/^/    /' || true
  fi
  printf '%-14s %10s %8s %6s %s\n' "$t" "${runs:-?}" "${speed:-?}" "${cov:-?}" "$result"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz findings in: ${failed[*]} (inputs in $work/findings/)"
  exit 1
fi
