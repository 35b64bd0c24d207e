#!/usr/bin/env bash
# Installs the build into a temporary prefix (cmake --install) and runs the installed programs
# with nothing else of ours around them: an environment of HOME and a PATH of the prefix's bin
# and the system folders only, from a folder outside the build and the source tree. Each program
# names itself in its version line; then a small synthetic database is written, a campaign of two
# camera 2 orbit maps is planned, run and followed, and both maps and their sidecar records must
# be there. The temporary folder is removed on exit.
#
# usage: install_test.sh BUILD_DIR
set -u
BUILD=$(cd "${1:?usage: install_test.sh BUILD_DIR}" && pwd)
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
T=$(mktemp -d "${TMPDIR:-/tmp}/zelk_install.XXXXXX")
trap 'rm -rf "$T"' EXIT
trap 'exit 1' INT TERM

fail() {
  echo "FAIL: $*"
  exit 1
}

PROGRAMS="zelk_qorm zelk_campaign zelk_tool zelk_sim zelk_mosaic"
for prog in $PROGRAMS; do
  [ -x "$BUILD/$prog" ] || fail "$BUILD/$prog is not built"
done

P="$T/prefix"
cmake --install "$BUILD" --prefix "$P" > "$T/install.log" 2>&1 ||
  { cat "$T/install.log"; fail "cmake --install failed"; }
for prog in $PROGRAMS; do
  [ -f "$P/bin/$prog" ] && [ -x "$P/bin/$prog" ] || fail "$P/bin/$prog is not installed"
done
cmp -s "$P/share/doc/zelk_qorm/README.md" "$SOURCE/README.md" ||
  fail "README.md is not installed in share/doc/zelk_qorm"

mkdir -p "$T/home" "$T/work"
cd "$T/work" || fail "no work folder"
# The version lines the build's programs give, for comparison with the installed ones.
for prog in zelk_campaign zelk_tool zelk_sim zelk_mosaic; do
  "$BUILD/$prog" --version > "$T/version_$prog.txt" || fail "$BUILD/$prog --version failed"
done

# Everything below runs in the clean environment; relative names are taken from $T/work.
env -i HOME="$T/home" PATH="$P/bin:/usr/bin:/bin" bash -s "$T" > "$T/run.log" 2>&1 <<'RUN'
set -u
T=$1
P="$T/prefix"
fail() {
  echo "FAIL: $*"
  exit 1
}

for prog in zelk_qorm zelk_campaign zelk_tool zelk_sim zelk_mosaic; do
  [ "$(command -v "$prog")" = "$P/bin/$prog" ] || fail "$prog is not found as $P/bin/$prog"
done
for prog in zelk_campaign zelk_tool zelk_sim zelk_mosaic; do
  out=$("$prog" --version) || fail "$prog --version exits $?: $out"
  case "$out" in
    "$prog "[0-9]*" (build "*")") ;;
    *) fail "$prog --version does not name its program: $out" ;;
  esac
  [ "$out" = "$(cat "$T/version_$prog.txt")" ] ||
    fail "installed $prog says '$out', the build's says '$(cat "$T/version_$prog.txt")'"
done

zelk_sim DB camera=2 mode=2 orbits=2 cadence=60 fraction=0.3,0.34 seed=7 > "$T/sim.log" ||
  fail "zelk_sim failed: $(cat "$T/sim.log")"
grep -q '^export ' "$T/sim.log" || fail "zelk_sim printed no export lines"
[ -f DB/env.sh ] || fail "zelk_sim wrote no DB/env.sh"
. DB/env.sh

# zelk_qorm keeps its own version switches: -dumpversion prints the number and exits 0,
# -version tells it in a message line.
out=$(zelk_qorm -dumpversion) || fail "zelk_qorm -dumpversion exits $?: $out"
case "$out" in [0-9]*.[0-9]*) ;; *) fail "zelk_qorm -dumpversion printed: $out" ;; esac
out=$(zelk_qorm -version)
case "$out" in "%zelk_qorm-"*"Version "*) ;; *) fail "zelk_qorm -version printed: $out" ;; esac

mkdir -p CAMP MAPS
zelk_campaign plan --camera 2 --start 1030 --stop 1032 --destination MAPS \
  --out CAMP/tasks.txt -- -mode=2 -silent=2 || fail "zelk_campaign plan exits $?"
zelk_campaign run CAMP/tasks.txt --jobs 2 || fail "zelk_campaign run exits $?"
zelk_campaign status CAMP/tasks.txt || fail "zelk_campaign status exits $?"

maps=(MAPS/c2sky_*.fts.gz)
[ ${#maps[@]} -eq 2 ] && [ -f "${maps[0]}" ] && [ -f "${maps[1]}" ] ||
  fail "not two maps in MAPS: $(ls MAPS)"
for map in "${maps[@]}"; do
  gzip -t "$map" || fail "$map is not a whole gzip file"
  [ -f "${map%.fts.gz}.json" ] || fail "no sidecar ${map%.fts.gz}.json beside $map"
done
echo "maps: ${maps[*]}"
RUN
rc=$?
cat "$T/run.log"
[ $rc -eq 0 ] || fail "the installed programs failed a check (above)"
echo "PASS: the installed programs made the campaign's maps"
exit 0
