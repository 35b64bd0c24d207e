#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets with zelk_sim: fuzz/make_corpus.sh ZELK_SIM OUT_DIR.
# OUT_DIR/<target>/ receives a few small inputs per target (frames of a few minutes of mode 2 and
# mode 1, in FITS, gzip and NIC form, the element sets, orbit list, drives files, calibration
# pattern, glare and flat-field files as the database holds them (gzip-compressed), the small
# FITS files of fuzz/small_seeds.py (among them the small sky maps of zelk_tool's map reader and
# the small orbit maps of zelk_mosaic's), command lines with the time forms, and task lists,
# manifests, sidecars and JSON texts of a campaign). Every command's failure is named.
set -euo pipefail
sim=${1:?usage: fuzz/make_corpus.sh ZELK_SIM OUT_DIR}
out=${2:?usage: fuzz/make_corpus.sh ZELK_SIM OUT_DIR}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zelk_corpus.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'echo "make_corpus.sh: failed (status $?) at line $LINENO: $BASH_COMMAND" >&2' ERR
[ -x "$sim" ] || { echo "make_corpus.sh: no zelk_sim program at $sim" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out"
seed() { mkdir -p "$out/$1"; cat > "$out/$1/$2"; }

# Two small databases: camera 2 mode 2 on one drive, camera 3 mode 1 on three drives (the
# camera 3 masks and another frame size), and the NIC form.
sim_db() {
  if ! "$sim" "$@" > "$work/sim.log" 2>&1; then
    echo "make_corpus.sh: $sim $* failed:" >&2
    cat "$work/sim.log" >&2
    exit 1
  fi
}
sim_db "$work/a" camera=2 mode=2 fraction=0,0.004 cadence=10
sim_db "$work/b" camera=3 mode=1 fraction=0.5,0.502 cadence=10 drives=3
sim_db "$work/n" camera=2 mode=2 fraction=0,0.002 cadence=10 format=nic

for db in a b; do
  for f in $(find "$work/$db" -name 'c?m?_[0-9]*.fts.gz' | sort | head -n 2); do
    name=$(basename "$f" .fts.gz)
    seed frame_gzip "${db}_$name.fts.gz" < "$f"
    gzip -dc "$f" | seed frame_fits "${db}_$name.fts"
  done
  seed element_file "$db.txt" < "$work/$db/ephem/sgp/sat61574.txt"
  head -n 4 "$work/$db/ephem/sgp/sat61574.txt" | seed element_file "${db}_head.txt"
  seed orbit_list "$db.txt" < "$work/$db/ephem/zelk/zelk_sgp4_orbits.txt"
  head -n 3 "$work/$db/ephem/zelk/zelk_sgp4_orbits.txt" | seed orbit_list "${db}_head.txt"
  seed drives "$db.txt" < "$(find "$work/$db" -name zelk_drives.txt)"
done
for f in $(find "$work/n" -name 'c?m?_[0-9]*.nic' | sort | head -n 2); do
  seed nic "$(basename "$f")" < "$f"
done

db="$work/a/db"
[ -d "$db" ] || db=$(dirname "$(find "$work/a" -name starmask.fts.gz)")
# The calibration files as the database holds them (gzip-compressed): decompressed, the pattern
# and flat-field files are megabytes, and the small seeds cover their plain form.
seed calibration c2cal.fts.gz < "$(find "$db/cal" -name 'c2cal_*.fts.gz' | sort | head -n 1)"
seed calibration c3cal.fts.gz < "$(find "$work/b" -name 'c3cal_*.fts.gz' | sort | head -n 1)"
{ gzip -dc "$db/c2m2_glare_map.fts.gz"; printf '\n=ZELK-FUZZ-PART=\n'; gzip -dc "$db/glare_multiplier.fts.gz"; } \
  | seed glare c2m2.fts
python3 "$here/small_seeds.py" "$out"

# Command lines, one argument per line, with the orbit and time forms of the fuzz target's
# orbit list (orbit 1000 starts at 2003_100_000000, 101 minutes per orbit) and a frame time.
frame=$(basename "$(find "$work/a" -name 'c2m2_*.fts.gz' | sort | head -n 1)" .fts.gz)
printf -- '-camera=2\n-start_time=1030\n' | seed command_line orbit
printf -- '-camera=2\n-mode=2\n-start_time=1030.25\n-stop_time=1031,0.5\n' | seed command_line fraction
printf -- '-camera=3\n-start_time=%s\n-orbits=3\n-destination=$TUB\n' "${frame#*_}" \
  | seed command_line frame_time
printf -- '-camera=1\n-start_time=2003_101_120000\n-stop_time=2003_102_000000\n-source=$TEMP\n-keepglare\n' \
  | seed command_line time_range
printf -- '1030,0.75' | seed command_line bare_orbit

# Campaign inputs: a task list, a manifest with a start and an end record, a sidecar.
cat <<'LIST' | seed task_list two_tasks
# zelk_campaign task list
destination /data/maps
option -silent=1
option -avoidmoon=-42,42,-6.5,6.5

# two tasks
task 1 2 1030 1031 c2sky_2003_100_000000.fts.gz,c2sky_2003_100_014100.fts.gz
task 2 3 1032 1032 c3sky_2003_100_032200.fts.gz
LIST
tab=$'\t'
{
  echo "event=start${tab}time=2026-12-16T10:00:00Z${tab}host=node1${tab}pid=4242${tab}slurm=${tab}list=/c/tasks.txt${tab}task=1${tab}key=c2_1030_1031${tab}attempt=1${tab}log=/c/logs/task_1.log"
  echo "event=end${tab}time=2026-12-16T10:05:00Z${tab}host=node1${tab}pid=4242${tab}task=1${tab}key=c2_1030_1031${tab}attempt=1${tab}camera=2${tab}first=1030${tab}last=1031${tab}status=done${tab}exit=1${tab}message=${tab}maps=2${tab}frames=1200${tab}wall_s=290.5${tab}cpu_s=280.1${tab}peak_mb=900${tab}inputs_key=ab12"
  echo ""
  echo "time=2026-12-15T09:00:00Z${tab}key=c3_1032_1032${tab}status=failed${tab}exit=2${tab}message=no patterns available"
} | seed manifest two_records
cat <<'JSON' | tee "$work/sidecar.json" | seed sidecar c2sky_2003_100_000000.json
{
  "map": "c2sky_2003_100_000000.fts.gz",
  "map_sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
  "orbit": {"number": 1030, "start": "2003_100_000000", "fraction": 0.0},
  "campaign": {"list": "/data/tasks.txt", "task": 1, "key": "c2_1030_1031", "attempt": 1},
  "options": ["-silent=1", "-avoidmoon=-42,42,-6.5,6.5"],
  "inputs_key": "ab12",
  "keys": {"build": "1.0.0 a973d27", "options": "cd34", "cal": "ef56", "frames": "0789"},
  "inputs": [{"kind": "flat field", "path": "/db/c2_clsff.fts.gz", "sha256": null}],
  "numbers": [0, -1, 1.5e-300, 12345678901234567890, true, false, "\u00e9\t\"q\""]
}
JSON
seed json sidecar.json < "$work/sidecar.json"
printf '[1, 2.5, -0, 1e999, "\\ud83d\\ude00", {"a": {}, "b": []}]' | seed json numbers
