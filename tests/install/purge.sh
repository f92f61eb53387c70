#!/usr/bin/env bash
# A player's whole round: scripts/install into a scratch home, one run of the installed launcher
# on an X server (Xvfb, with the GPU path and its shader caches, unlike the offscreen platform),
# then scripts/install --uninstall --purge, all as a user who is not root; afterwards nothing
# may be left in that home. Run as root, the player is uid 65534 with the scratch home as its own.
# Usage: purge.sh <source-dir> <build-dir> <scratch-dir>. Exits 77 (skipped) when the build is
# for the real addresses or there is no Xvfb.
set -uo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 <source-dir> <build-dir> <scratch-dir>" >&2
  exit 2
fi
source_dir=$(cd "$1" && pwd) || exit 2
build_dir=$(cd "$2" && pwd) || exit 2
mkdir -p "$3" && scratch=$(cd "$3" && pwd) || exit 2

skip() {
  echo "purge test: skipped: $1"
  exit 77
}
command -v Xvfb >/dev/null 2>&1 || skip "no Xvfb"
update_port=$(sed -n 's|^VORN_UPDATE_SITE:STRING=http://127.0.0.1:\([0-9]*\)$|\1|p' "$build_dir/CMakeCache.txt")
portal_port=$(sed -n 's|^VORN_GAME_URL:STRING=http://127.0.0.1:\([0-9]*\)/$|\1|p' "$build_dir/CMakeCache.txt")
[ -n "$update_port" ] && [ -n "$portal_port" ] || skip "the build is for the real addresses"

failed=0
check() { # <name> <command...>
  local name=$1
  shift
  if "$@"; then
    echo "ok $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
  fi
}

run="$scratch/run-$$"
rm -rf "$run"
mkdir -p "$run/home" "$run/runtime"
chmod 755 "$run"
chmod 700 "$run/runtime"
standin_pid=""
xvfb_pid=""
launcher_pid=""
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$run"
}
trap cleanup EXIT

export HOME="$run/home" XDG_RUNTIME_DIR="$run/runtime"
unset XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME XDG_STATE_HOME MESA_SHADER_CACHE_DIR MESA_GLSL_CACHE_DIR
unset QT_QPA_PLATFORM QTWEBENGINE_CHROMIUM_FLAGS
home_files() { (cd "$HOME" && find . -mindepth 1 | sort); }

# The install writes into the build folder too (its manifest), so it runs as the caller; the
# home is then handed to the player.
"$source_dir/scripts/install" --from "$build_dir" >"$run/install.out" 2>&1
check "scripts/install --from a build succeeds" test $? -eq 0
as_player=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R 65534:65534 "$run/home" "$run/runtime"
  as_player=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

python3 "$source_dir/tests/standin/standin.py" --update-port "$update_port" --portal-port "$portal_port" \
  >"$run/standin.out" 2>&1 &
standin_pid=$!
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$run/display" 2>"$run/xvfb.err" &
xvfb_pid=$!
for _ in $(seq 300); do [ -s "$run/display" ] && grep -q portal "$run/standin.out" 2>/dev/null && break; sleep 0.1; done
[ -s "$run/display" ] || { cat "$run/xvfb.err"; skip "Xvfb did not start"; }
display=":$(head -n 1 "$run/display")"

(cd "$run" && exec "${as_player[@]}" env DISPLAY="$display" QT_QPA_PLATFORM=xcb \
  "$HOME/.local/lib/vornhald-launcher/vorn-launcher" >"$run/launcher.out" 2>"$run/launcher.err") &
launcher_pid=$!
for _ in $(seq 600); do grep -qF "[VORN] JavaScript sent." "$run/launcher.out" 2>/dev/null && break; sleep 0.1; done
sleep 2 # the page is drawn, and the GPU path has made its shaders
kill -TERM "$launcher_pid" 2>/dev/null
wait "$launcher_pid"
status=$?
launcher_pid=""
check "the installed launcher ran on the X server as a user and ended cleanly" \
  bash -c "[ $status -eq 0 ] && grep -qxF '[VORN] JavaScript sent.' '$run/launcher.out'"
[ "$status" -eq 0 ] || { tail -n 20 "$run/launcher.out"; tail -n 20 "$run/launcher.err"; }
echo "after the run, in the home:"
home_files | grep -v '^\./\.local/share/vornhald-launcher/[^/]*/.\|^\./\.cache/vornhald-launcher/[^/]*/.\|/icons/' | sed 's/^/  /'

"${as_player[@]}" "$source_dir/scripts/install" --uninstall --purge >"$run/purge.out" 2>&1
check "scripts/install --uninstall --purge succeeds as the user" test $? -eq 0
cat "$run/purge.out"
left=$(home_files)
check "nothing of the launcher's is left in the home (~/.cache, ~/.local or elsewhere)" test -z "$left"
[ -z "$left" ] && exit "$failed"
echo "left:"
echo "$left" | sed 's/^/  /'
exit 1
