#!/usr/bin/env bash
# Installs a launcher built against the stand-in with scripts/install into a scratch home,
# validates the launcher entry and the AppStream metadata, runs the installed program against
# the stand-in, and uninstalls it again.
# Usage: run.sh <source-dir> <build-dir> <scratch-dir>. Exits 77 (skipped) for a player's
# build (the real addresses only) or the validators are missing.
set -uo pipefail
. "$(dirname "$0")/common.sh" "install tests" "$@"
for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null 2>&1 || skip "no $tool (packages desktop-file-utils, appstream)"
done

make_run_folder

# A scratch home with the platform's default places under it.
export HOME="$run/home" XDG_RUNTIME_DIR="$run/runtime"
unset XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME XDG_STATE_HOME
home_files() { (cd "$HOME" && find . -type f -o -type l | sort); }

# --- install -----------------------------------------------------------------------------------
"$source_dir/scripts/install" --from "$build_dir" >"$run/install.out" 2>&1
check "scripts/install --from a build succeeds" test $? -eq 0
cat "$run/install.out"
app_dir="$HOME/.local/lib/vornhald-launcher"
entry="$HOME/.local/share/applications/vornhald-launcher.desktop"
metainfo="$HOME/.local/share/metainfo/com.vornhald_launcher.launcher.metainfo.xml"
expected_files="./.local/lib/vornhald-launcher/installed-files.txt
./.local/lib/vornhald-launcher/vorn-launcher
./.local/share/applications/vornhald-launcher.desktop
./.local/share/icons/hicolor/128x128/apps/vornhald-launcher.png
./.local/share/icons/hicolor/16x16/apps/vornhald-launcher.png
./.local/share/icons/hicolor/24x24/apps/vornhald-launcher.png
./.local/share/icons/hicolor/256x256/apps/vornhald-launcher.png
./.local/share/icons/hicolor/32x32/apps/vornhald-launcher.png
./.local/share/icons/hicolor/48x48/apps/vornhald-launcher.png
./.local/share/icons/hicolor/64x64/apps/vornhald-launcher.png
./.local/share/icons/hicolor/scalable/apps/vornhald-launcher.svg
./.local/share/metainfo/com.vornhald_launcher.launcher.metainfo.xml"
installed=$(home_files)
check "exactly the program, the entry, the icons and the metadata are installed" test "$installed" = "$expected_files"
[ "$installed" = "$expected_files" ] || diff <(echo "$expected_files") <(echo "$installed")

check "desktop-file-validate passes" desktop-file-validate "$entry"
check "appstreamcli validate --no-net passes" appstreamcli validate --no-net "$metainfo"
check "the entry starts the installed program, with no arguments" \
  grep -qxF "Exec=\"$app_dir/vorn-launcher\"" "$entry"
check "the entry is a game with the launcher's icon" \
  bash -c "grep -qx 'Categories=Game;' '$entry' && grep -qx 'Icon=vornhald-launcher' '$entry' && ! grep -q '%' '$entry'"
check "the metadata names the entry" grep -qF "<launchable type=\"desktop-id\">vornhald-launcher.desktop</launchable>" "$metainfo"

# --- run ---------------------------------------------------------------------------------------
start_standin "$run" || exit 1
# Started from elsewhere: client.swf must land beside the program, not in the working folder.
(cd "$run" && exec env QT_QPA_PLATFORM=offscreen QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu \
  "$app_dir/vorn-launcher" >"$run/launcher.out" 2>"$run/launcher.err") &
launcher_pid=$!
for _ in $(seq 300); do grep -qF "[VORN] JavaScript sent." "$run/launcher.out" 2>/dev/null && break; sleep 0.1; done
kill -TERM "$launcher_pid" 2>/dev/null
wait "$launcher_pid"
status=$?
launcher_pid=""
check "the installed program runs against the stand-in and ends cleanly" \
  bash -c "[ $status -eq 0 ] && grep -qxF '[VORN] JavaScript sent.' '$run/launcher.out' && grep -qxF '[VORN] WebView finished.' '$run/launcher.out'"
check "it stores client.swf beside itself" \
  bash -c "grep -qxF '[VORN] client.swf downloaded (4096 bytes).' '$run/launcher.out' && [ \$(stat -c %s '$app_dir/client.swf') -eq 4096 ] && ! [ -e '$run/client.swf' ]"
[ "$status" -eq 0 ] || { tail -n 20 "$run/launcher.out"; tail -n 20 "$run/launcher.err"; }
kill "$standin_pid" 2>/dev/null
wait "$standin_pid" 2>/dev/null
standin_pid=""

# --- uninstall ---------------------------------------------------------------------------------
before=$(home_files)
"$source_dir/scripts/install" --uninstall >"$run/uninstall.out" 2>&1
check "scripts/install --uninstall succeeds" test $? -eq 0
cat "$run/uninstall.out"
after=$(home_files)
expected_after=$(comm -23 <(echo "$before") <(printf '%s\n' "$expected_files" ./.local/lib/vornhald-launcher/client.swf | sort))
check "uninstall removes every installed file and client.swf, and nothing else" test "$after" = "$expected_after"
[ "$after" = "$expected_after" ] || diff <(echo "$expected_after") <(echo "$after")
check "the program's folder is gone" test ! -e "$app_dir"
check "the profile stays, and uninstall says where it and the cache are" \
  bash -c "[ -d '$HOME/.local/share/vornhald-launcher/profile' ] &&
           grep -qF '$HOME/.local/share/vornhald-launcher/profile' '$run/uninstall.out' &&
           grep -qF '$HOME/.cache/vornhald-launcher/profile' '$run/uninstall.out'"
"$source_dir/scripts/install" --uninstall >"$run/again.out" 2>&1
check "a second uninstall finds nothing and succeeds" \
  bash -c "[ $? -eq 0 ] && grep -qF 'not installed' '$run/again.out'"

# --- purge -------------------------------------------------------------------------------------
"$source_dir/scripts/install" --uninstall --purge >"$run/purge.out" 2>&1
check "scripts/install --uninstall --purge succeeds" test $? -eq 0
cat "$run/purge.out"
left=$(home_files)
check "--purge removes the profile, the cache and the engine's other files: the home is empty again" test -z "$left"
[ -z "$left" ] || echo "$left"

echo "install tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
