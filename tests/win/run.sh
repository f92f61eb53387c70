#!/usr/bin/env bash
# Cross-compiles the Windows platform checks from tests/win/sources.cmake (the list that CMake
# builds them from) and runs them under wine.
# Usage: run.sh <source-dir> <scratch-dir>. Exits 77 (skipped) only when mingw-w64 is missing, or
# wine is (then after the build and link).
set -uo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 <source-dir> <scratch-dir>" >&2
  exit 2
fi
source_dir=$(cd "$1" && pwd) || exit 2
mkdir -p "$2" && scratch=$(cd "$2" && pwd) || exit 2
started=$SECONDS

skip() {
  echo "windows tests: skipped: $1"
  exit 77
}

cxx=""
for candidate in x86_64-w64-mingw32-g++ x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-win32; do
  if command -v "$candidate" >/dev/null 2>&1; then
    cxx=$candidate
    break
  fi
done
[ -n "$cxx" ] || skip "no x86_64-w64-mingw32-g++ (package g++-mingw-w64-x86-64)"

# Debian's wine64 package keeps its loader off the PATH; its `wine` wrapper would look for a
# 32-bit wine first and print a hint about it.
wine=""
for candidate in "$(command -v wine64 2>/dev/null)" /usr/lib/wine/wine64 /usr/lib/x86_64-linux-gnu/wine/wine64 \
  "$(dpkg -L wine64 2>/dev/null | grep '/wine64$' | head -n 1)" "$(command -v wine 2>/dev/null)"; do
  if [ -n "$candidate" ] && [ -x "$candidate" ]; then
    wine=$candidate
    break
  fi
done
wineserver=""
wine_dir=/nonexistent
[ -n "$wine" ] && wine_dir=$(dirname "$wine")
for candidate in "$wine_dir/wineserver64" "$wine_dir/wineserver" "$(command -v wineserver 2>/dev/null)"; do
  if [ -n "$candidate" ] && [ -x "$candidate" ]; then
    wineserver=$candidate
    break
  fi
done
[ -n "$wineserver" ] || wine=""

# One run at a time per scratch folder: they share the prefix. Wine's processes, the wineserver
# among them, get the lock's descriptor closed (9>&-), or it would outlive this script.
exec 9>"$scratch/lock"
flock 9

# Wine refuses a prefix owned by someone else, so each user gets their own.
user_id=$(id -u)
export WINEPREFIX="$scratch/prefix-$user_id"
export WINEARCH=win64 WINEDEBUG=-all WINESERVER="$wineserver"
case $(basename "${wine:-none}") in wine64*) export WINELOADER="$wine" ;; esac
# No Mono or Gecko installer dialogs, and no windows at all.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# Wine takes command-line arguments and file names in the locale's encoding.
export LC_ALL=C.UTF-8 LANG=C.UTF-8
if [ -z "${HOME:-}" ] || ! [ -w "$HOME" ]; then
  export HOME="$scratch/home"
  mkdir -p "$HOME"
fi

prefix_pid=""
cleanup() {
  [ -n "$prefix_pid" ] && kill "$prefix_pid" 2>/dev/null
  [ -n "$wineserver" ] && "$wineserver" -k >/dev/null 2>&1 9>&-
}
trap cleanup EXIT

passed=0
failed=0
pass() {
  passed=$((passed + 1))
  echo "ok $1"
}
fail() {
  failed=$((failed + 1))
  echo "FAIL $1"
}

# --- prefix: created while the compiler runs ---------------------------------------------------
# A prefix counts once its creation has ended well (a stamp of this script's own): one cut short,
# when a failed build ends the run, may have its system files but fail every start.
ready="$WINEPREFIX/.vorn-ready"
if [ -n "$wine" ] && ! [ -f "$ready" ]; then
  rm -rf "$WINEPREFIX"
  prefix_started=$SECONDS
  (timeout 300 "$wine" wineboot.exe --init </dev/null >"$scratch/wineboot.log" 2>&1 && "$wineserver" -w &&
    touch "$ready") 9>&- &
  prefix_pid=$!
fi

# --- build -------------------------------------------------------------------------------------
bin="$scratch/bin"
mkdir -p "$bin"
exe="$bin/win_tests.exe"
# The same sources, definitions and libraries as tests/win/CMakeLists.txt, from the list that
# it includes.
list_file="$source_dir/tests/win/sources.cmake"
cmake_list() { # <name>: the entries of set(<name> ...), one a line
  sed -n "/^set($1\$/,/^)/{/^set(/d;/^)/d;s/^[[:space:]]*//;s/[[:space:]]*\$//;/^#/d;/^\$/d;p}" "$list_file"
}
mapfile -t names < <(cmake_list VORN_WIN_TESTS_SOURCES)
mapfile -t definitions < <(cmake_list VORN_WIN_TESTS_DEFINITIONS)
mapfile -t libraries < <(cmake_list VORN_WIN_TESTS_LIBRARIES)
if [ "${#names[@]}" -eq 0 ] || [ "${#libraries[@]}" -eq 0 ]; then
  echo "windows tests: 0 passed, 1 failed (no sources or libraries read from $list_file)"
  exit 1
fi
sources=()
for name in "${names[@]}"; do
  sources+=("$source_dir/$name")
done
# The program's version, as CMake's project() gives it to app/launcher.rc.in.
version=$(sed -n 's/^project(vorn_launcher VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' "$source_dir/CMakeLists.txt")
IFS=. read -r version_major version_minor version_patch <<<"$version"
flags=(-std=c++23 -Wall -Wextra -Werror -O1 -static -municode -I"$source_dir" -DVORN_VERSION="\"$version\"")
for definition in "${definitions[@]}"; do
  flags+=("-D$definition")
done
stale=0
[ -f "$exe" ] || stale=1
# Any newer source, header or resource of the folders it builds from.
if [ "$stale" = 0 ] && [ -n "$(find "$source_dir"/{tests/win,platform,update,host,app} "$source_dir/assets/icons" \
  "$source_dir/CMakeLists.txt" -newer "$exe" -print -quit)" ]; then
  stale=1
fi
if [ "$stale" = 1 ]; then
  # One compiler per file, side by side. The test includes platform_win.cpp, which is therefore
  # also checked on its own.
  rm -f "$exe"
  pids=()
  objects=()
  for file in "${sources[@]}"; do
    object="$bin/$(basename "$file" .cpp).o"
    objects+=("$object")
    "$cxx" "${flags[@]}" -c -o "$object" "$file" &
    pids+=($!)
  done
  "$cxx" "${flags[@]}" -fsyntax-only "$source_dir/platform/platform_win.cpp" &
  pids+=($!)
  # The program's resource script, filled in as CMake does, compiled with mingw's windres.
  windres=${cxx%-g++*}-windres
  sed -e "s|@PROJECT_VERSION_MAJOR@|$version_major|g" -e "s|@PROJECT_VERSION_MINOR@|$version_minor|g" \
    -e "s|@PROJECT_VERSION_PATCH@|$version_patch|g" "$source_dir/app/launcher.manifest.in" >"$bin/launcher.manifest"
  sed -e "s|@VORN_ICON_FILE@|$source_dir/assets/icons/vornhald-launcher.ico|" \
    -e "s|@VORN_MANIFEST_FILE@|$bin/launcher.manifest|" \
    -e "s|@PROJECT_VERSION_MAJOR@|$version_major|g" -e "s|@PROJECT_VERSION_MINOR@|$version_minor|g" \
    -e "s|@PROJECT_VERSION_PATCH@|$version_patch|g" -e "s|@PROJECT_VERSION@|$version|g" \
    "$source_dir/app/launcher.rc.in" >"$bin/launcher.rc"
  objects+=("$bin/launcher-rc.o")
  "$windres" -O coff -o "$bin/launcher-rc.o" "$bin/launcher.rc" &
  pids+=($!)
  built=1
  for pid in "${pids[@]}"; do
    wait "$pid" || built=0
  done
  if [ "$built" = 0 ] || ! "$cxx" -static -municode -o "$exe" "${objects[@]}" "${libraries[@]/#/-l}"; then
    echo "windows tests: 0 passed, 1 failed (build)"
    exit 1
  fi
fi

echo "note built and linked from tests/win/sources.cmake: ${#sources[@]} sources, libraries ${libraries[*]}"
[ -n "$wine" ] || skip "built and linked, but no wine64 to run it (packages wine and wine64)"

if [ -n "$prefix_pid" ]; then
  prefix_failed=0
  wait "$prefix_pid" || prefix_failed=1
  prefix_pid=""
  if [ "$prefix_failed" = 1 ]; then
    cat "$scratch/wineboot.log"
    echo "windows tests: 0 passed, 1 failed (wine prefix)"
    exit 1
  fi
  echo "note wine prefix created in $((SECONDS - prefix_started)) s"
fi

# --- runs --------------------------------------------------------------------------------------
run="$scratch/run"
rm -rf "$run"
mkdir -p "$run"
cd "$run" || exit 1
report="report.txt"
: >"$report"

run_wine() { # <name> <command...>, output on run/<name>.out
  local name=$1
  shift
  timeout 180 "$wine" "$@" </dev/null >"$name.out" 2>"$name.err" 9>&-
  local status=$?
  [ "$status" -eq 0 ] || fail "$name run exited with $status"
  return "$status"
}

polish="utf8: Zażółć gęślą jaźń"
emoji="$polish 🎮"

run_wine main "$exe" main "$report"
if tr -d '\r' <main.out | grep -qxF "$emoji"; then
  pass "a UTF-8 line with Polish letters and an emoji reaches a redirected stdout byte for byte"
else
  fail "UTF-8 line on a redirected stdout: $(od -c main.out | head -n 5)"
fi

# Copies of the executable in folders with a non-ASCII name and with a path beyond MAX_PATH.
# Wine cannot start a program there with CreateProcessW, but it can from the command line.
deep="long"
for letter in a b c d e f; do
  deep="$deep/$(printf "$letter%.0s" $(seq 50))"
done
for dir in "Zażółć gęślą jaźń" "$deep"; do
  mkdir -p "$run/$dir"
  cp "$exe" "$run/$dir/"
  min=0
  [ "$dir" = "$deep" ] && min=261
  run_wine exe-dir "$run/$dir/win_tests.exe" exe-dir "$report" "${dir//\//\\}" "$min"
done

# A pseudo-terminal gives the program a real console under wine.
if command -v script >/dev/null 2>&1 && script -qec true /dev/null </dev/null >/dev/null 2>&1; then
  console_command=$(printf '%q ' timeout 180 "$wine" "$exe" console "$report")
  script -qec "$console_command" /dev/null </dev/null >console.out 2>console.err 9>&-
  status=$?
  [ "$status" -eq 0 ] || fail "console run exited with $status"
  # The terminal shows spaces as cursor moves and wraps everything in escape sequences.
  seen=$(sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1b\][^\x07]*\x07//g' console.out | tr -d '\r ')
  if grep -qF "${polish// /}" <<<"$seen"; then
    pass "a UTF-8 line with Polish letters shows on the console"
  else
    fail "UTF-8 line on the console: $(head -c 300 <<<"$seen")"
  fi
  echo "note wine's console draws the emoji as: $(grep -F "${polish// /}" <<<"$seen" | tail -n 1)"

  script -qec "$console_command >console-redirected.out" /dev/null </dev/null >/dev/null 2>console.err 9>&-
  status=$?
  [ "$status" -eq 0 ] || fail "console run with redirected stdout exited with $status"
  if tr -d '\r' <console-redirected.out | grep -qxF "$emoji"; then
    pass "with a console, a UTF-8 line still reaches a redirected stdout byte for byte"
  else
    fail "UTF-8 line on stdout redirected from a console: $(od -c console-redirected.out | head -n 5)"
  fi
else
  echo "note no pseudo-terminal (script from util-linux): console checks not run"
fi

# --- summary -----------------------------------------------------------------------------------
while IFS= read -r line; do
  case $line in
  "ok "*) pass "${line#ok }" ;;
  "FAIL "*) fail "${line#FAIL }" ;;
  *) echo "$line" ;;
  esac
done <"$report"
[ -s main.err ] && sed 's/^/stderr: /' main.err | head -n 20

echo "windows tests: $passed passed, $failed failed ($((SECONDS - started)) s)"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
