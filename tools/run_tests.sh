#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite; then the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan), the node pool's and the
# projection's two-thread tests built with ThreadSanitizer (build-tsan), and every fuzz target
# for a short fixed time on its corpus (build-fuzz). Any sanitizer report or fuzz finding fails
# the run.
# Each stage prints how long it took. ZELK_FUZZ_SECONDS sets the time per fuzz target (20 s);
# ZELK_FUZZ_SKIP (target names) leaves targets out while a known fault of theirs is being fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

stage() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  echo "== $name: $((SECONDS - start)) s"
}

asan_build() {
  if [ ! -f build-asan/CMakeCache.txt ]; then
    local launcher=()
    if command -v ccache > /dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
    cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_SANITIZE=ON \
      "${launcher[@]}" > /dev/null
  fi
  cmake --build build-asan -j "$(nproc)"
}

# Writing a map is left out under the sanitizers: the FITS library grows its in-memory gzip file
# 2880 bytes at a time, and the sanitizer's realloc copies the whole buffer each time, so one map
# takes minutes. The suites that write maps (the writer tests, the program and campaign runs) run
# in the plain test stage; here every other test runs, and the program tests that make no map.
asan_tests() {
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  # The install test runs a campaign of two maps: it checks the installation, which the plain
  # stage does; the mosaic program's tests make maps with zelk_qorm (its unit tests run here).
  ctest --test-dir build-asan --output-on-failure \
    -E '^(sky|app|campaign|campaign_slurm|mosaic|install|install_programs_built)$'
  build-asan/test_sky --gtest_brief=1 --gtest_filter='-SkymapWriter*'
  build-asan/test_mosaic --gtest_brief=1 --gtest_filter='-ZelkMosaic*'
  build-asan/test_app --gtest_brief=1 \
    --gtest_filter='MainLoop*:Cli*:Tool*:NicRun*:SimSkyModel*:SimNicOptions*'
}

# ThreadSanitizer: only the sky and support test programs, with g++ (clang 14 crashes compiling
# the calibration patterns). The pool's flush sorts on a helper thread beside the combination,
# the frame may go on while that sort runs, the helper stores the frame's votes, and the
# projection works out footprints and lookups ahead on it: those tests run with two threads.
tsan_build() {
  if [ ! -f build-tsan/CMakeCache.txt ]; then
    local launcher=()
    if command -v ccache > /dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
    CC=gcc CXX=g++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
      -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread "${launcher[@]}" > /dev/null
  fi
  cmake --build build-tsan -j "$(nproc)" --target test_sky test_support
}

# A race report ends the program at once with status 66. ZELK_THREADS=2 gives the pools of the
# tests that do not choose their threads a helper thread (the reference test chooses its own).
tsan_tests() {
  export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
  local sky='NodePool*:VoteFlush*:VoteWrites*:VoteCombination*:Node2Sky*:ReferencePool*'
  ZELK_THREADS=2 build-tsan/test_sky --gtest_brief=1 --gtest_filter="$sky:FrameProjection*"
  ZELK_THREADS=2 build-tsan/test_support --gtest_brief=1 --gtest_filter='Heapsort*:ZeroOrder*'
}

total=$SECONDS
stage install bash tools/install_deps.sh
stage build bash tools/build.sh
stage tests ctest --test-dir build --output-on-failure
stage "sanitizer build" asan_build
stage "sanitizer tests" asan_tests
stage "thread sanitizer build" tsan_build
stage "thread sanitizer tests" tsan_tests
# The fuzz targets start from the corpus kept in the repository and the seeds, run as many at
# once as there are cores, and write nothing into the repository.
stage fuzz env ZELK_FUZZ_FRESH=1 ZELK_FUZZ_KEEP=0 bash tools/fuzz.sh "${ZELK_FUZZ_SECONDS:-20}"
echo "== all stages: $((SECONDS - total)) s"
