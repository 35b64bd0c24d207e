#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets with zelk_sim: fuzz/make_corpus.sh ZELK_SIM OUT_DIR.
# OUT_DIR/<target>/ receives a few small inputs per target (frames of a few minutes of mode 2 and
# mode 1, in FITS, gzip and NIC form, the element sets, orbit list, drives files, calibration
# pattern, glare, star-mask and flat-field files, and command lines with the time forms).
set -euo pipefail
sim=$1
out=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/zelk_corpus.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"
seed() { mkdir -p "$out/$1"; cat > "$out/$1/$2"; }

# Two small databases: camera 2 mode 2 on one drive, camera 3 mode 1 on three drives (the
# camera 3 masks and another frame size), and the NIC form.
"$sim" "$work/a" camera=2 mode=2 fraction=0,0.004 cadence=10 > /dev/null 2>&1
"$sim" "$work/b" camera=3 mode=1 fraction=0.5,0.502 cadence=10 drives=3 > /dev/null 2>&1
"$sim" "$work/n" camera=2 mode=2 fraction=0,0.002 cadence=10 format=nic > /dev/null 2>&1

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
gzip -dc "$(find "$db/cal" -name 'c2cal_*.fts.gz' | sort | head -n 1)" | seed calibration c2cal.fts
gzip -dc "$(find "$work/b" -name 'c3cal_*.fts.gz' | sort | head -n 1)" | seed calibration c3cal.fts
{ gzip -dc "$db/c2m2_glare_map.fts.gz"; printf '\n=ZELK-FUZZ-PART=\n'; gzip -dc "$db/glare_multiplier.fts.gz"; } \
  | seed glare c2m2.fts
seed starmask starmask.fts.gz < "$db/starmask.fts.gz"
gzip -dc "$db/c2_clsff.fts.gz" | seed flat_field c2_clsff.fts
gzip -dc "$(find "$work/b" -name c3_clsff.fts.gz)" | seed flat_field c3_clsff.fts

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
