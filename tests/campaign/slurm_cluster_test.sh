#!/usr/bin/env bash
# Runs a small campaign as a Slurm job array on a one-node cluster started here, on localhost:
# a generated slurm.conf, a munge key made for the test, munged, slurmctld and slurmd with their
# state in a temporary folder (no cgroup plugins). Checks the manifest, and that the maps equal,
# byte for byte after decompression (DATE card aside), the maps of the same tasks run one by one
# with zelk_qorm. Stops every daemon it started. A machine that cannot run the daemons fails the
# test with a message saying so.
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

# A small database and a campaign of two orbit maps of camera 2.
"$BUILD/zelk_sim" "$T/db" camera=2 mode=2 orbits=2 cadence=60 fraction=0.3,0.34 seed=11 \
  > "$T/log/sim.log" || fail "zelk_sim failed"
. "$T/db/env.sh"
export ZELK_THREADS=1
"$BUILD/zelk_campaign" plan --camera 2 --start 1030 --stop 1032 --destination "$T/maps" \
  --out "$T/camp/tasks.txt" -- -mode=2 -silent=2 || fail "plan failed"
grep -c '^task ' "$T/camp/tasks.txt" | grep -qx 2 || fail "plan did not make 2 tasks"

out=$("$BUILD/zelk_campaign" slurm "$T/camp/tasks.txt" --submit --array-max 2 --time 0:20:00) ||
  fail "submission failed: $out"
echo "$out"
JOB=$(echo "$out" | sed -n 's/^job //p')
[ -n "$JOB" ] || fail "no job id in: $out"

for _ in $(seq 600); do
  [ -z "$(squeue -h -j "$JOB" 2>/dev/null)" ] && break
  sleep 1
done
[ -z "$(squeue -h -j "$JOB" 2>/dev/null)" ] && [ $(grep -c . "$T/camp/manifest.txt" 2>/dev/null || echo 0) -ge 2 ] || {
  cat "$T"/camp/logs/slurm_* 2>/dev/null
  fail "the job array did not finish in 10 minutes"
}

# The manifest: one record per task, done by zelk_qorm with a map, on this host.
python3 - "$T/camp/manifest.txt" <<'PY' || fail "manifest check failed"
import sys
recs = [dict(f.split("=", 1) for f in l.rstrip("\n").split("\t")) for l in open(sys.argv[1]) if l.strip()]
keys = sorted(r["key"] for r in recs)
assert keys == ["c2_1030_1030", "c2_1031_1031"], keys
for r in recs:
    assert r["status"] == "done" and r["exit"] == "1", r
    assert r["maps"].startswith("c2sky_") and r["maps"].endswith(".fts.gz"), r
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
assert len(names) == 2 and names == sorted(n for n in os.listdir(a_dir) if n.endswith(".fts.gz")), names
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
echo "PASS: Slurm job array $JOB made the campaign's maps"
exit 0
