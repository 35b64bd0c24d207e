#!/usr/bin/env bash
# Builds the fuzz targets (clang, build-fuzz) and runs each for SECONDS, several at once:
#   bash tools/fuzz.sh [--jobs N] SECONDS [TARGET ...]   (targets: the *_fuzz.cpp names without _fuzz)
# --jobs N runs N targets at a time (default: the cores this process may use). Each target starts
# from the corpus kept in the repository (fuzz/corpus/<target>), the seeds that zelk_sim and
# fuzz/small_seeds.py write (build-fuzz/seeds) and the inputs earlier runs here found
# (build-fuzz/corpus/<target>, where this run adds its own). At the end the repository's corpus
# is replaced by the smallest set of inputs of at most 64 KB that covers what all of these cover
# (libFuzzer's merge), unless ZELK_FUZZ_KEEP=0. A crash, a sanitizer report, a leak or a hang (an
# input taking over 20 s) is a finding: its input is saved in build-fuzz/findings/<target>/ and
# the script ends with status 1; any other failure (build, seeds, a target that does not start)
# is named and ends it with status 2.
# ZELK_FUZZ_FRESH=1 forgets the inputs of earlier runs here (CI: the repository's corpus and the
# seeds only); ZELK_FUZZ_KEEP=0 leaves the repository untouched (CI); ZELK_FUZZ_WORK names
# another folder for the corpora, findings and logs (default build-fuzz); ZELK_FUZZ_SKIP names
# targets to leave out (while a known fault of theirs is being fixed).
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "fuzz.sh: $*" >&2
  exit 2
}
trap 'fail "failed (status $?) at line $LINENO: $BASH_COMMAND"' ERR

jobs=$(nproc)
if [ "${1:-}" = --jobs ]; then
  jobs=${2:?usage: tools/fuzz.sh [--jobs N] SECONDS [TARGET ...]}
  shift 2
fi
[[ $jobs =~ ^[1-9][0-9]*$ ]] || fail "--jobs wants a positive number, not '$jobs'"
seconds=${1:?usage: tools/fuzz.sh [--jobs N] SECONDS [TARGET ...]}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || fail "SECONDS must be a positive number, not '$seconds'"
shift

command -v clang++ > /dev/null || fail "clang++ not found (Debian: clang, libclang-rt-14-dev)"
mkdir -p build-fuzz
if [ ! -f build-fuzz/CMakeCache.txt ]; then
  launcher=()
  if command -v ccache > /dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_FUZZ=ON \
    "${launcher[@]}" > build-fuzz/configure.log 2>&1 \
    || { tail -n 20 build-fuzz/configure.log >&2; fail "configuring build-fuzz failed (build-fuzz/configure.log)"; }
fi
# The simulator's program (target zelk_sim_program, file zelk_sim) writes the seeds; the fuzz
# build has it too, so nothing outside build-fuzz is built.
cmake --build build-fuzz -j "$jobs" --target fuzz_all zelk_sim_program > build-fuzz/build.log 2>&1 \
  || { grep -E 'error|Error' build-fuzz/build.log | head -n 20 >&2; fail "building the fuzz targets failed (build-fuzz/build.log)"; }
sim=$PWD/build-fuzz/zelk_sim
[ -x "$sim" ] || fail "the build made no $sim"
if [ ! -d build-fuzz/seeds ] || [ "$sim" -nt build-fuzz/seeds ] \
    || [ fuzz/make_corpus.sh -nt build-fuzz/seeds ] || [ fuzz/small_seeds.py -nt build-fuzz/seeds ]; then
  rm -rf build-fuzz/seeds.new
  # The simulator runs under the sanitizers here: only their hard errors stop it.
  ASAN_OPTIONS=detect_leaks=0 bash fuzz/make_corpus.sh "$sim" "$PWD/build-fuzz/seeds.new" \
    || fail "writing the seeds failed (fuzz/make_corpus.sh)"
  rm -rf build-fuzz/seeds
  mv build-fuzz/seeds.new build-fuzz/seeds
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*_fuzz.cpp; do
    name=$(basename "$src" .cpp)
    targets+=("${name%_fuzz}")
  done
fi
for t in "${targets[@]}"; do
  [ -x "build-fuzz/${t}_fuzz" ] || fail "no fuzz target '$t' (fuzz/${t}_fuzz.cpp)"
done

# An allocation above 256 MB fails as on a machine without that memory: a reader must refuse
# such a size itself, and the sanitizer's allocator would take longer than the hang limit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1:max_allocation_size_mb=256}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
work=${ZELK_FUZZ_WORK:-build-fuzz}
[[ $work == /* ]] || work=$PWD/$work
scratch=$work/tmp
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
keep=${ZELK_FUZZ_KEEP:-1}
# Inputs kept in the repository: the committed corpus stays a few MB.
keep_max_len=65536

# Runs one target; its summary line goes to $work/fuzz_<target>.result.
run_target() {
  local t=$1
  local corpus=$work/corpus/$t findings=$work/findings/$t log=$work/fuzz_$t.log
  local seeds=build-fuzz/seeds/$t kept=fuzz/corpus/$t
  local dirs=("$corpus")
  [ -d "$kept" ] && dirs+=("$kept")
  [ -d "$seeds" ] && dirs+=("$seeds")
  [ "${ZELK_FUZZ_FRESH:-0}" = 1 ] && rm -rf "$corpus"
  mkdir -p "$corpus" "$findings"
  # Inputs may grow to the largest seed (libFuzzer's own default stops at 1 MB).
  local max_len
  max_len=$(find "${dirs[@]}" -type f -printf '%s\n' | sort -n | tail -n 1)
  [ -n "$max_len" ] && [ "$max_len" -ge 4096 ] || max_len=4096
  local status=0
  # Each target works in a scratch folder of its own: one that crashes cannot remove it.
  mkdir -p "$scratch/$t"
  TMPDIR=$scratch/$t nice -n 10 "build-fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=3072 -max_len="$max_len" -close_fd_mask=1 -print_final_stats=1 \
    -artifact_prefix="$findings/" "${dirs[@]}" > "$log" 2>&1 || status=$?
  local runs speed cov result=clean
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  cov=$(grep -ao 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2 || true)
  if [ "$status" -ne 0 ]; then
    if [ -z "$runs" ]; then
      result="DID NOT RUN (status $status, log $log)"
    else
      result="FINDING (status $status, log $log)"
    fi
  elif [ "$keep" = 1 ]; then
    # The repository's corpus: the smallest set of inputs that covers what every input covers.
    rm -rf "$kept.new"
    mkdir -p "$kept.new"
    if TMPDIR=$scratch/$t "build-fuzz/${t}_fuzz" -merge=1 -max_len="$keep_max_len" \
        -close_fd_mask=1 "$kept.new" "${dirs[@]}" > "$log.merge" 2>&1; then
      rm -rf "$kept"
      mv "$kept.new" "$kept"
    else
      rm -rf "$kept.new"
      result="clean, corpus not kept (merge failed, log $log.merge)"
    fi
  fi
  printf '%-14s %10s %8s %6s %s\n' "$t" "${runs:-?}" "${speed:-?}" "${cov:-?}" "$result" \
    > "$work/fuzz_$t.result"
  if [ "$status" -ne 0 ]; then
    grep -m 3 -E 'ERROR: |runtime error|SUMMARY' "$log" | sed 's/^/    /' \
      >> "$work/fuzz_$t.result" || true
  fi
}

printf '%-14s %10s %8s %6s %s\n' target executions exec/s cov result
ran=()
for t in "${targets[@]}"; do
  if [[ " ${ZELK_FUZZ_SKIP:-} " == *" $t "* ]]; then
    printf '%-14s %10s %8s %6s %s\n' "$t" - - - "skipped (ZELK_FUZZ_SKIP)"
    continue
  fi
  rm -f "$work/fuzz_$t.result"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$t" &
  ran+=("$t")
done
wait || true

findings=()
broken=()
for t in "${ran[@]}"; do
  if [ ! -f "$work/fuzz_$t.result" ]; then
    printf '%-14s %10s %8s %6s %s\n' "$t" ? ? ? "DID NOT RUN (no result)"
    broken+=("$t")
    continue
  fi
  cat "$work/fuzz_$t.result"
  if grep -q 'FINDING' "$work/fuzz_$t.result"; then findings+=("$t"); fi
  if grep -q 'DID NOT RUN' "$work/fuzz_$t.result"; then broken+=("$t"); fi
done
if [ "$keep" = 1 ] && [ -d fuzz/corpus ]; then
  echo "corpus kept in fuzz/corpus: $(du -sh --apparent-size fuzz/corpus | cut -f1), $(find fuzz/corpus -type f | wc -l) inputs"
fi
if [ ${#broken[@]} -gt 0 ]; then
  fail "targets that did not run: ${broken[*]} (logs in $work/)"
fi
if [ ${#findings[@]} -gt 0 ]; then
  echo "fuzz findings in: ${findings[*]} (inputs in $work/findings/)"
  exit 1
fi
