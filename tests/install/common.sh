# Shared by the install tests, sourced as `. common.sh LABEL "$@"`: their arguments
# (<source-dir> <build-dir> <scratch-dir>, which set source_dir, build_dir and scratch), skip and
# check, the run folder, and a stand-in on free ports that the test build's launcher is pointed at.
label=$1
shift
if [ $# -ne 3 ]; then
  echo "usage: $0 <source-dir> <build-dir> <scratch-dir>" >&2
  exit 2
fi
source_dir=$(cd "$1" && pwd) || exit 2
build_dir=$(cd "$2" && pwd) || exit 2
mkdir -p "$3" && scratch=$(cd "$3" && pwd) || exit 2

skip() {
  echo "$label: skipped: $1"
  exit 77
}
# Only a test build takes the stand-in's addresses; a player's build has the real ones alone.
grep -qx 'VORN_TEST_ADDRESSES:BOOL=ON' "$build_dir/CMakeCache.txt" ||
  skip "the build is a player's build (the real addresses only)"

passed=0
failed=0
check() { # <name> <command...>
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
  fi
}

# Starts the stand-in on free ports, its output in <dir>/standin.out; sets standin_pid and exports
# the addresses that a test build's launcher takes. Fails when it does not start.
start_standin() { # <dir>
  python3 "$source_dir/tests/standin/standin.py" --update-port 0 --portal-port 0 >"$1/standin.out" 2>&1 &
  standin_pid=$!
  local update="" portal=""
  for _ in $(seq 200); do
    update=$(sed -n 's/^update //p' "$1/standin.out" 2>/dev/null)
    portal=$(sed -n 's/^portal //p' "$1/standin.out" 2>/dev/null)
    [ -n "$update" ] && [ -n "$portal" ] && break
    sleep 0.1
  done
  if [ -z "$update" ] || [ -z "$portal" ]; then
    echo "$label: the stand-in did not start" >&2
    cat "$1/standin.out" >&2
    return 1
  fi
  export VORN_TEST_UPDATE_SITE="$update" VORN_TEST_GAME_URL="$portal/" VORN_TEST_BASE_URI="$portal"
}

# The test's run folder, <parent>/run-PID (sets run), with a home and a private runtime folder.
# It is removed on exit, once the stand-in and the launcher (launcher_pid, when a test sets it)
# are ended by their PIDs.
standin_pid=""
launcher_pid=""
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$run"
  [ -z "${run_parent:-}" ] || rmdir "$run_parent"
}
# <parent> (default: the scratch folder) holds it.
make_run_folder() {
  run="${1:-$scratch}/run-$$"
  rm -rf "$run"
  mkdir -p "$run/home" "$run/runtime" || exit 2
  chmod 700 "$run/runtime"
  trap cleanup EXIT
}
