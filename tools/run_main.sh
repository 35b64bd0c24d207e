#!/usr/bin/env bash
# Installs what is missing, builds, writes a synthetic frame database into ./simdb (once, with
# zelk_sim) and runs zelk_qorm on it for one orbit of camera 2 in mode 2.
# Extra arguments are passed on to zelk_qorm.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
bash tools/build.sh
SIMDB="$PWD/simdb"
if [ ! -f "$SIMDB/env.sh" ]; then
  rm -rf "$SIMDB"
  echo "Writing the synthetic frame database into $SIMDB (one orbit, camera 2, mode 2)"
  ./build/zelk_sim "$SIMDB" camera=2 mode=2 orbits=1 > /dev/null
fi
# shellcheck disable=SC1091
source "$SIMDB/env.sh"
mkdir -p "$SIMDB/maps" "$TUB" "$TEMP"
echo "Orbit $ZELK_SIM_FIRST_ORBIT, camera 2, mode 2, frames from $ZELKDB1"
status=0
# A minus sign inside a keyword value is written doubled (a checkout path may hold one).
./build/zelk_qorm -camera=2 -mode=2 -start_time="$ZELK_SIM_FIRST_ORBIT" \
  -destination="${SIMDB//-/--}/maps" "$@" || status=$?
maps=$(ls "$SIMDB/maps"/c2sky_*.fts.gz 2>/dev/null || true)
if [ -n "$maps" ]; then
  echo "Map file(s):"
  echo "$maps"
else
  echo "No map file in $SIMDB/maps (zelk_qorm exit status $status)"
fi
# zelk_qorm ends with status 1 when a map was written and 3 when a single orbit wrote none.
if [ "$status" -eq 1 ] || [ "$status" -eq 3 ]; then exit 0; fi
exit "$status"
