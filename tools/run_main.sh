#!/usr/bin/env bash
# The main job: installs what is missing, builds, writes a synthetic frame database into ./simdb
# (once, with zelk_sim), runs zelk_qorm on it for one orbit of camera 2 in mode 2, makes the
# map's quick-look and prints the map's path, the quick-look's path and `zelk_tool info` of it.
# Extra arguments are passed on to zelk_qorm (-silent=N chooses how much it writes to its log).
#
# The set-up's output (installer, build, zelk_sim) goes to build/run_main_setup.log, zelk_qorm's
# whole output to simdb/logs/zelk_qorm.log; the terminal shows one progress line (tools/
# main_progress.py). A failure names its log and shows its last lines.
# ZELK_MAIN_BUILD and ZELK_MAIN_SIMDB name other folders for the build and the database.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath -m "${ZELK_MAIN_BUILD:-build}")
SIMDB=$(realpath -m "${ZELK_MAIN_SIMDB:-simdb}")
SETUP_LOG="$BUILD/run_main_setup.log"

# failed WHAT STATUS LOG: says what failed, where its log is and its last lines; exits STATUS.
failed() {
  echo "FAILED: $1 (exit status $2). The whole output is in $3; its last lines:"
  tail -n 20 "$3" | sed 's/^/  | /'
  exit "$2"
}

mkdir -p "$BUILD"
: > "$SETUP_LOG"
echo "Set-up: installing what is missing and building (output in $SETUP_LOG)"
start=$SECONDS
status=0
bash tools/install_deps.sh >> "$SETUP_LOG" 2>&1 || status=$?
[ "$status" -eq 0 ] || failed "installing the packages (tools/install_deps.sh)" "$status" "$SETUP_LOG"
if [ "$BUILD" = "$PWD/build" ]; then
  bash tools/build.sh >> "$SETUP_LOG" 2>&1 || status=$?
else
  { cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release &&
      cmake --build "$BUILD" -j "$(nproc)"; } >> "$SETUP_LOG" 2>&1 || status=$?
fi
[ "$status" -eq 0 ] || failed "the build" "$status" "$SETUP_LOG"
if [ ! -f "$SIMDB/env.sh" ]; then
  rm -rf "$SIMDB"
  echo "Writing the synthetic frame database into $SIMDB (one orbit, camera 2, mode 2)"
  "$BUILD/zelk_sim" "$SIMDB" camera=2 mode=2 orbits=1 >> "$SETUP_LOG" 2>&1 || status=$?
  [ "$status" -eq 0 ] || failed "writing the frame database (zelk_sim)" "$status" "$SETUP_LOG"
fi
echo "Set-up done in $((SECONDS - start)) s"

# shellcheck disable=SC1091
source "$SIMDB/env.sh"
mkdir -p "$SIMDB/maps" "$SIMDB/logs" "$TUB" "$TEMP"
QORM_LOG="$SIMDB/logs/zelk_qorm.log"
echo "Orbit $ZELK_SIM_FIRST_ORBIT, camera 2, mode 2, frames from $ZELKDB1"
echo "zelk_qorm's whole output: $QORM_LOG"
# A map made before is kept as it is ("exists already", exit status 3) unless -overwrite is
# given; the map reported is the newest of the folder.
# A minus sign inside a keyword value is written doubled (a checkout path may hold one).
python3 tools/main_progress.py "$QORM_LOG" -- \
  "$BUILD/zelk_qorm" -camera=2 -mode=2 -start_time="$ZELK_SIM_FIRST_ORBIT" \
  -destination="${SIMDB//-/--}/maps" "$@" || status=$?
# zelk_qorm ends with status 1 when a map was written and 3 when a single orbit wrote none.
case "$status" in
  1) ;;
  3) if grep -q 'exists already$' "$QORM_LOG"; then
       echo "The map was made before and is kept (-overwrite makes it again)"
     else
       echo "No map: zelk_qorm found no frames to make one of (exit status 3); see $QORM_LOG"
       exit 0
     fi ;;
  *) failed "zelk_qorm" "$status" "$QORM_LOG" ;;
esac
map=$(ls -t "$SIMDB/maps"/c2sky_*.fts.gz 2>/dev/null | head -n 1 || true)
[ -n "$map" ] || failed "zelk_qorm wrote no map file in $SIMDB/maps" 1 "$QORM_LOG"
echo "Map: $map"

LOOK_LOG="$SIMDB/logs/quicklook.log"
status=0
"$BUILD/zelk_tool" quicklook "$map" > "$LOOK_LOG" 2>&1 || status=$?
[ "$status" -eq 0 ] || failed "zelk_tool quicklook" "$status" "$LOOK_LOG"
echo "Quick-look: ${map%.fts.gz}.png"

usage=$("$BUILD/zelk_tool" 2>&1 || true)
if grep -q '^  info MAP' <<< "$usage"; then
  echo "zelk_tool info $map:"
  "$BUILD/zelk_tool" info "$map" | sed 's/^/  /' || status=$?
  [ "$status" -eq 0 ] || echo "zelk_tool info failed (exit status $status)"
else
  echo "(this build's zelk_tool has no info command)"
fi
exit "$status"
