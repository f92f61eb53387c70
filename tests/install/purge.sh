#!/usr/bin/env bash
# A player's whole round: scripts/install into a scratch home, one run of the installed launcher
# on an X server (Xvfb, with the GPU path and its shader caches, unlike the offscreen platform),
# then scripts/install --uninstall --purge, all as a user who is not root; afterwards nothing
# may be left in that home. Run as root, the player is uid 65534 with the scratch home as its own.
# Usage: purge.sh <source-dir> <build-dir> <scratch-dir>. Exits 77 (skipped) for a player's
# build (the real addresses only) or there is no Xvfb.
set -uo pipefail
. "$(dirname "$0")/common.sh" "purge test" "$@"
command -v Xvfb >/dev/null 2>&1 || skip "no Xvfb"

# The player must reach the home and the uninstall, and the checkout may sit in a folder that only
# its owner can enter (a mktemp -d clone): so the run folder is one of the test's own under /tmp,
# with a copy of scripts/install for the uninstall.
run_parent=$(mktemp -d /tmp/vorn-purge.XXXXXX) || exit 2
chmod 755 "$run_parent"
make_run_folder "$run_parent"
chmod 755 "$run"
mkdir "$run/scripts" && cp "$source_dir/scripts/install" "$run/scripts/install"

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

start_standin "$run" || exit 1
# On an X server of its own, as the player: started from elsewhere, stopped once the portal has
# its script and the page is drawn (the GPU path has made its shaders by then).
VORN_XVFB_SCREEN=1366x768x24 bash "$source_dir/tests/host/with_xvfb.sh" bash -c '
  cd "$1" && shift
  "$@" >launcher.out 2>launcher.err &
  launcher=$!
  for _ in $(seq 600); do grep -qF "[VORN] JavaScript sent." launcher.out 2>/dev/null && break; sleep 0.1; done
  sleep 2
  kill -TERM $launcher
  wait $launcher' bash "$run" "${as_player[@]}" env QT_QPA_PLATFORM=xcb "$HOME/.local/lib/vornhald-launcher/vorn-launcher"
status=$?
check "the installed launcher ran on the X server as a user and ended cleanly" \
  bash -c "[ $status -eq 0 ] && grep -qxF '[VORN] JavaScript sent.' '$run/launcher.out'"
[ "$status" -eq 0 ] || { tail -n 20 "$run/launcher.out"; tail -n 20 "$run/launcher.err"; }
echo "after the run, in the home:"
home_files | grep -v '^\./\.local/share/vornhald-launcher/[^/]*/.\|^\./\.cache/vornhald-launcher/[^/]*/.\|/icons/' | sed 's/^/  /'

"${as_player[@]}" "$run/scripts/install" --uninstall --purge >"$run/purge.out" 2>&1
check "scripts/install --uninstall --purge succeeds as the user" test $? -eq 0
cat "$run/purge.out"
left=$(home_files)
check "nothing of the launcher's is left in the home (~/.cache, ~/.local or elsewhere)" test -z "$left"
[ -z "$left" ] && exit "$failed"
echo "left:"
echo "$left" | sed 's/^/  /'
exit 1
