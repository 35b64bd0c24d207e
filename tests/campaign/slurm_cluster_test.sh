#!/usr/bin/env bash
# Runs a small campaign as a Slurm job array on a one-node cluster started here, on localhost:
# a generated slurm.conf, a munge key made for the test, munged, slurmctld and slurmd with their
# state in a temporary folder (no cgroup plugins). Checks the manifest, that status saw the
# elements running, and that the maps equal, byte for byte after decompression (DATE card aside),
# the maps of the same tasks run one by one with zelk_qorm. Then replaces the calibration pattern
# that two of the four tasks used: status must show exactly those two stale, and a Slurm array of
# the stale tasks (and, after a second replacement, run --stale) must remake exactly them, the
# other maps keeping their bytes and modification times. Stops every daemon it started. A
# machine that cannot run the daemons fails the test with a message saying so.
#
# usage: slurm_cluster_test.sh BUILD_DIR
set -u
BUILD=$(cd "${1:?usage: slurm_cluster_test.sh BUILD_DIR}" && pwd)
T=$(mktemp -d "${TMPDIR:-/tmp}/zelk_slurm.XXXXXX")
PIDS=()

fail() {
  echo "FAIL: $*"
  for f in "$T"/log/*.log; do
    [ -f "$f" ] && { echo "--- $f"; tail -n 20 "$f"; }
  done
  exit 1
}

cleanup() {
  local p
  if [ -n "${SLURM_CONF:-}" ] && [ -n "${JOB:-}" ]; then scancel "$JOB" 2>/dev/null; fi
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${PIDS[@]}"; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$p" 2>/dev/null
  done
  rm -rf "$T"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

for prog in munged slurmctld slurmd sbatch squeue sinfo python3; do
  command -v "$prog" >/dev/null ||
    fail "$prog is not installed: this machine cannot run the Slurm test (bash tools/install_deps.sh installs slurm-wlm and munge)"
done
for prog in zelk_campaign zelk_qorm zelk_sim; do
  [ -x "$BUILD/$prog" ] || fail "$BUILD/$prog is not built"
done

mkdir -p "$T"/{log,state,spool,munge,camp,maps,by_hand}
chmod 700 "$T" "$T/munge"

# Munge: a key of our own and a socket in the temporary folder.
dd if=/dev/urandom of="$T/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$T/munge/munge.key"
munged -F --force --key-file="$T/munge/munge.key" --socket="$T/munge/socket" \
  --pid-file="$T/munge/munged.pid" --seed-file="$T/munge/seed" \
  --log-file="$T/log/munged.log" > "$T/log/munged.out" 2>&1 &
PIDS+=($!)
for _ in $(seq 50); do [ -S "$T/munge/socket" ] && break; sleep 0.1; done
[ -S "$T/munge/socket" ] || fail "munged did not start"

NODE=$(hostname -s)
CPUS=$(nproc)
MEM=$(slurmd -C 2>/dev/null | sed -n 's/.*RealMemory=\([0-9]*\).*/\1/p' | head -n 1)
[ -n "$MEM" ] || fail "slurmd -C does not describe this machine"
# Ports of our own, away from a cluster that may run here.
BASE=$((20000 + $$ % 20000))
touch "$T/plugstack.conf"
cat > "$T/slurm.conf" <<CONF
ClusterName=zelktest
SlurmctldHost=$NODE(127.0.0.1)
SlurmctldPort=$BASE
SlurmdPort=$((BASE + 1))
SlurmUser=$(id -un)
SlurmdUser=$(id -un)
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$T/munge/socket
StateSaveLocation=$T/state
SlurmdSpoolDir=$T/spool
SlurmctldPidFile=$T/slurmctld.pid
SlurmdPidFile=$T/slurmd.pid
SlurmctldLogFile=$T/log/slurmctld.log
SlurmdLogFile=$T/log/slurmd.log
PlugStackConfig=$T/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=$NODE NodeAddr=127.0.0.1 CPUs=$CPUS RealMemory=$MEM State=UNKNOWN
PartitionName=test Nodes=$NODE Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$T/slurm.conf"

slurmctld -D -i -f "$SLURM_CONF" > "$T/log/slurmctld.out" 2>&1 &
PIDS+=($!)
slurmd -D -f "$SLURM_CONF" -N "$NODE" > "$T/log/slurmd.out" 2>&1 &
PIDS+=($!)
state=""
for _ in $(seq 120); do
  state=$(sinfo -h -N -o %t 2>/dev/null | head -n 1)
  [ "$state" = "idle" ] && break
  sleep 0.5
done
[ "$state" = "idle" ] ||
  fail "the one-node Slurm cluster did not come up on this machine (node state '$state'): the Slurm daemons cannot run here"
echo "cluster up: node $NODE, $CPUS CPUs"

# A small database and a campaign of two orbit maps of cameras 2 and 3.
"$BUILD/zelk_sim" "$T/db" camera=2,3 mode=2 orbits=2 cadence=60 fraction=0.3,0.34 seed=11 \
  > "$T/log/sim.log" || fail "zelk_sim failed"
. "$T/db/env.sh"
export ZELK_THREADS=1
"$BUILD/zelk_campaign" plan --camera 2,3 --start 1030 --stop 1032 --destination "$T/maps" \
  --out "$T/camp/tasks.txt" -- -mode=2 -silent=2 || fail "plan failed"
grep -c '^task ' "$T/camp/tasks.txt" | grep -qx 4 || fail "plan did not make 4 tasks"

out=$("$BUILD/zelk_campaign" slurm "$T/camp/tasks.txt" --submit --array-max 2 --time 0:20:00) ||
  fail "submission failed: $out"
echo "$out"
JOB=$(echo "$out" | sed -n 's/^job //p')
[ -n "$JOB" ] || fail "no job id in: $out"

# Waits for job $1 to leave the queue; with a second argument, notes whether status ever said an
# element was running under Slurm.
SAW_RUNNING=no
wait_job() {
  local i
  for i in $(seq 3000); do
    [ -z "$(squeue -h -j "$1" 2>/dev/null)" ] && return 0
    if [ -n "${2:-}" ] && "$BUILD/zelk_campaign" status "$T/camp/tasks.txt" 2>/dev/null |
        grep -q '^running task .*slurm='"$1"'_'; then
      SAW_RUNNING=yes
    fi
    sleep 0.2
  done
  cat "$T"/camp/logs/slurm_* 2>/dev/null
  fail "job $1 did not finish in 10 minutes"
}
wait_job "$JOB" watch
[ "$SAW_RUNNING" = yes ] || fail "status never showed an array element running"
"$BUILD/zelk_campaign" status "$T/camp/tasks.txt" > "$T/log/status1.txt"
[ $? -eq 0 ] || { cat "$T/log/status1.txt"; fail "status after the array is not 0"; }

# The manifest: one record per task, done by zelk_qorm with a map, on this host.
python3 - "$T/camp/manifest.txt" "$JOB" <<'PY' || fail "manifest check failed"
import sys
recs = [dict(f.split("=", 1) for f in l.rstrip("\n").split("\t")) for l in open(sys.argv[1]) if l.strip()]
starts = [r for r in recs if r.get("event") == "start"]
recs = [r for r in recs if r.get("event") != "start"]
keys = sorted(r["key"] for r in recs)
assert keys == ["c2_1030_1030", "c2_1031_1031", "c3_1030_1030", "c3_1031_1031"], keys
assert sorted(r["key"] for r in starts) == keys, starts
for r in starts:
    assert r["slurm"].split("_")[0] == sys.argv[2], r
for r in recs:
    assert r["status"] == "done" and r["exit"] == "1", r
    assert r["maps"] == r["key"][:2] + "sky_" + r["maps"][6:] and r["maps"].endswith(".fts.gz"), r
    assert "/" in r["frames"] and r["host"], r
print("manifest ok:", ", ".join(r["key"] + " " + r["frames"] for r in recs))
PY

# The same tasks one by one.
for orbit in 1030 1031; do
  "$BUILD/zelk_qorm" -camera=2 -start_time=$orbit -destination="$T/by_hand" -mode=2 -silent=2 \
    > "$T/log/by_hand_$orbit.log"
  [ $? -eq 1 ] || fail "zelk_qorm by hand failed for orbit $orbit"
done
python3 - "$T/maps" "$T/by_hand" <<'PY' || fail "the array's maps differ from zelk_qorm's"
import gzip, os, sys
a_dir, b_dir = sys.argv[1], sys.argv[2]
names = sorted(n for n in os.listdir(b_dir) if n.endswith(".fts.gz"))
assert len(names) == 2 and set(names) <= set(n for n in os.listdir(a_dir) if n.endswith(".fts.gz")), names
def undated(path):
    data = bytearray(gzip.open(path).read())
    for i in range(0, len(data) - 79, 80):
        if data[i:i + 9] == b"DATE    =":
            data[i + 9:i + 80] = b" " * 71
    return bytes(data)
for n in names:
    assert undated(os.path.join(a_dir, n)) == undated(os.path.join(b_dir, n)), n
print("maps identical (DATE aside):", ", ".join(names))
PY
echo "the Slurm job array $JOB made the campaign's maps"

# Reprocessing: the camera 3 calibration pattern replaced (the same pattern, other bytes).
CAL3="$ZELKDB/cal/c3cal_2004_199_000000.fts.gz"
[ -f "$CAL3" ] || fail "no camera 3 calibration pattern at $CAL3"
replace_cal3() {
  python3 - "$CAL3" "$1" <<'PY' || fail "the calibration pattern could not be rewritten"
import gzip, sys
data = gzip.open(sys.argv[1]).read()
# The same pattern; the gzip header's time (never 0 here) makes the bytes other than before.
open(sys.argv[1], "wb").write(gzip.compress(data, mtime=int(sys.argv[2])))
PY
}
snapshot() {  # name, sha256 and modification time (ns) of every map
  python3 - "$T/maps" <<'PY'
import hashlib, os, sys
for n in sorted(os.listdir(sys.argv[1])):
    if n.endswith(".fts.gz"):
        p = os.path.join(sys.argv[1], n)
        print(n, hashlib.sha256(open(p, "rb").read()).hexdigest(), os.stat(p).st_mtime_ns)
PY
}
# Exactly the two camera 3 maps changed (bytes and time), the camera 2 maps untouched, and each
# remade map's sidecar from attempt $3.
check_remade() {
  python3 - "$1" "$2" "$T/maps" "$3" <<'PY' || fail "$4: not exactly the stale tasks were remade"
import json, sys
before = {l.split()[0]: l.split()[1:] for l in open(sys.argv[1])}
after = {l.split()[0]: l.split()[1:] for l in open(sys.argv[2])}
assert sorted(before) == sorted(after) and len(after) == 4, (before, after)
for n in after:
    if n.startswith("c2"):
        assert before[n] == after[n], n
    else:
        assert before[n][1] != after[n][1], n
        side = json.load(open(sys.argv[3] + "/" + n[:-7] + ".json"))
        assert side["campaign"]["attempt"] == int(sys.argv[4]), side["campaign"]
        assert side["map_sha256"] == after[n][0], n
print("remade exactly:", ", ".join(n for n in after if before[n] != after[n]))
PY
}
expect_two_stale() {
  "$BUILD/zelk_campaign" status "$T/camp/tasks.txt" > "$T/log/status_stale.txt"
  rc=$?
  cat "$T/log/status_stale.txt"
  [ $rc -eq 3 ] || fail "status with stale tasks exits $rc, not 3"
  grep -q ' stale 2 ' "$T/log/status_stale.txt" || fail "status does not count 2 stale tasks"
  [ "$(grep -c '^stale task [34] camera 3 .*: cal changed' "$T/log/status_stale.txt")" = 2 ] ||
    fail "the stale tasks are not the two camera 3 tasks"
}

snapshot > "$T/log/maps0.txt"
sleep 1.1  # a remade map gets a later modification time, whatever the file system's resolution
replace_cal3 1
expect_two_stale
out=$("$BUILD/zelk_campaign" slurm "$T/camp/tasks.txt" --stale --submit --time 0:20:00) ||
  fail "submission of the stale tasks failed: $out"
echo "$out"
echo "$out" | grep -qx 'stale 2' || fail "slurm --stale did not find 2 stale tasks"
JOB=$(echo "$out" | sed -n 's/^job //p')
[ -n "$JOB" ] || fail "no job id in: $out"
wait_job "$JOB"
"$BUILD/zelk_campaign" status "$T/camp/tasks.txt" > /dev/null || fail "status after the stale array is not 0"
snapshot > "$T/log/maps1.txt"
check_remade "$T/log/maps0.txt" "$T/log/maps1.txt" 2 "Slurm array of the stale tasks"

sleep 1.1
replace_cal3 2
expect_two_stale
"$BUILD/zelk_campaign" run "$T/camp/tasks.txt" --stale --jobs 2 > "$T/log/run_stale.txt" 2>&1 ||
  { cat "$T/log/run_stale.txt"; fail "run --stale failed"; }
"$BUILD/zelk_campaign" status "$T/camp/tasks.txt" > /dev/null || fail "status after run --stale is not 0"
snapshot > "$T/log/maps2.txt"
check_remade "$T/log/maps1.txt" "$T/log/maps2.txt" 3 "run --stale"
# Values that sbatch would split or cut if written bare: a campaign folder (made by plan) with a
# blank, "#", "%" and both quotes in its name, a partition, and further sbatch options. The
# element's output lands in the folder's logs, the job carries the comment, the task is done.
ODD="$T/odd camp #1 100%'\""
mkdir -p "$T/maps_odd"
"$BUILD/zelk_campaign" plan --camera 2 --start 1030 --stop 1031 --destination "$T/maps_odd" \
  --out "$ODD/tasks.txt" -- -mode=2 -silent=2 > "$T/log/plan_odd.txt" ||
  fail "plan into a folder with blanks and quotes failed"
out=$("$BUILD/zelk_campaign" slurm "$ODD/tasks.txt" --submit --partition test --time 0:20:00 \
  --sbatch "--comment=zelk#odd --nice=0") || fail "submission from that folder failed: $out"
ODD_JOB=$(echo "$out" | sed -n 's/^job //p')
[ -n "$ODD_JOB" ] || fail "no job id in: $out"
scontrol show job "$ODD_JOB" | grep -q "Comment=zelk#odd" ||
  fail "the job does not carry the --sbatch comment: $(scontrol show job "$ODD_JOB")"
wait_job "$ODD_JOB"
[ -s "$ODD/logs/slurm_${ODD_JOB}_1.out" ] ||
  { ls -la "$ODD/logs"; fail "the element's output is not in the campaign folder's logs"; }
"$BUILD/zelk_campaign" status "$ODD/tasks.txt" > "$T/log/status_odd.txt" ||
  { cat "$T/log/status_odd.txt" "$ODD"/logs/*; fail "the task of that folder is not done"; }
echo "job $ODD_JOB from a folder with blanks, #, % and quotes: done"
# A mosaic of the campaign's four maps as a Slurm array of three parts and a merge job that
# waits for it (afterok): the same bytes (DATE aside) as one zelk_mosaic run on the same maps, the
# HEALPix map too, and the scratch folder gone.
[ -x "$BUILD/zelk_mosaic" ] || fail "$BUILD/zelk_mosaic is not built"
mkdir -p "$T/mosaic" "$T/mosaic_one"
out=$("$BUILD/zelk_campaign" mosaic "$T/camp/tasks.txt" --out "$T/mosaic/sky.fts.gz" --healpix 8 \
  --slurm --submit --parts 3 --time 0:20:00) || fail "submission of the mosaic failed: $out"
echo "$out"
echo "$out" | grep -qx 'maps 4 from 4 done tasks of 4' || fail "the mosaic does not take the 4 maps"
MOSAIC_JOB=$(echo "$out" | sed -n 's/^job //p')
MERGE_JOB=$(echo "$out" | sed -n 's/^merge_job //p')
[ -n "$MOSAIC_JOB" ] && [ -n "$MERGE_JOB" ] || fail "no job ids in: $out"
scontrol show job "$MERGE_JOB" | grep -q "Dependency=afterok:${MOSAIC_JOB}_\*" ||
  fail "the merge job does not wait for the array: $(scontrol show job "$MERGE_JOB" | grep Dependency)"
wait_job "$MOSAIC_JOB"
wait_job "$MERGE_JOB"
[ -f "$T/mosaic/sky.fts.gz" ] ||
  { cat "$T"/camp/logs/mosaic_* 2>/dev/null; fail "the merge job wrote no mosaic"; }
ls "$T/camp" | grep -q '^mosaic_scratch' && fail "the merge job left its scratch folder"
"$BUILD/zelk_mosaic" --out "$T/mosaic_one/sky.fts.gz" --healpix 8 "$T"/maps/*.fts.gz \
  > "$T/log/mosaic_one.log" 2>&1 || { cat "$T/log/mosaic_one.log"; fail "zelk_mosaic failed"; }
python3 - "$T/mosaic" "$T/mosaic_one" <<'PY' || fail "the Slurm mosaic differs from one zelk_mosaic run"
import gzip, sys
def undated(data):
    data = bytearray(data)
    for i in range(0, len(data) - 79, 80):
        if data[i:i + 9] == b"DATE    =":
            data[i + 9:i + 80] = b" " * 71
    return bytes(data)
a, b = sys.argv[1], sys.argv[2]
assert undated(gzip.open(a + "/sky.fts.gz").read()) == undated(gzip.open(b + "/sky.fts.gz").read())
assert undated(open(a + "/sky.healpix.fits", "rb").read()) == undated(open(b + "/sky.healpix.fits", "rb").read())
print("mosaic and HEALPix map identical to one zelk_mosaic run (DATE aside)")
PY
echo "the Slurm array $MOSAIC_JOB and merge job $MERGE_JOB made the campaign's mosaic"
echo "PASS: Slurm job array $JOB made the campaign's maps; stale tasks remade by an array and by run --stale; mosaic by an array and a merge job"
exit 0
