#!/usr/bin/env bash
# The players' Debian package, made with CPack from the given build: its control fields and its
# files (the program, its starter, the icons, the launcher entry, the AppStream metadata), that
# its dependencies are run-time ones only and that apt can meet them here, and a run of the
# packaged launcher: unpacked by dpkg into a scratch root, which a mount namespace lays over /usr,
# started offscreen against the stand-in as the entry starts it.
# Usage: deb.sh <source-dir> <build-dir> <scratch-dir>. Exits 77 (skipped) without dpkg, or for a
# player's build (the real addresses only).
set -uo pipefail
. "$(dirname "$0")/common.sh" "package tests" "$@"
for tool in cpack dpkg dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null 2>&1 || skip "no $tool"
done

make_run_folder
mkdir -p "$run/out"

# --- the package -------------------------------------------------------------------------------
(cd "$build_dir" && cpack -G DEB -B "$run/out") >"$run/cpack.out" 2>&1
check "cpack makes the package" test $? -eq 0
deb=$(ls "$run"/out/vornhald-launcher_*_amd64.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { cat "$run/cpack.out"; echo "package tests: no package made"; exit 1; }
dpkg-deb --info "$deb"
field() { dpkg-deb --field "$deb" "$1"; }
depends=$(field Depends)
check "it is vornhald-launcher, for amd64, in games" \
  bash -c "[ '$(field Package)' = vornhald-launcher ] && [ '$(field Architecture)' = amd64 ] && [ '$(field Section)' = games ]"
names=$(echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | sort -u)
for wanted in libqt6webenginewidgets6 libqt6webenginecore6 libqt6webenginecore6-bin libqt6webchannel6 libcurl4 xdg-utils; do
  check "Depends names $wanted" grep -qx "$wanted" <<<"$names"
done
build_tools=$(grep -E -- '-dev$|^build-essential$|^cmake|^ninja|^g\+\+|^gcc|^clang|^nodejs$|^npm$|^node-|^pkg-config$|^make$' <<<"$names")
check "no build tool or development package in Depends" test -z "$build_tools"
[ -z "$build_tools" ] || echo "$build_tools"

contents=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
expected="./usr/bin/vornhald-launcher
./usr/lib/vornhald-launcher/vorn-launcher
./usr/share/applications/vornhald-launcher.desktop
./usr/share/icons/hicolor/128x128/apps/vornhald-launcher.png
./usr/share/icons/hicolor/16x16/apps/vornhald-launcher.png
./usr/share/icons/hicolor/24x24/apps/vornhald-launcher.png
./usr/share/icons/hicolor/256x256/apps/vornhald-launcher.png
./usr/share/icons/hicolor/32x32/apps/vornhald-launcher.png
./usr/share/icons/hicolor/48x48/apps/vornhald-launcher.png
./usr/share/icons/hicolor/64x64/apps/vornhald-launcher.png
./usr/share/icons/hicolor/scalable/apps/vornhald-launcher.svg
./usr/share/metainfo/com.vornhald_launcher.launcher.metainfo.xml"
check "exactly the program, its starter, the icons, the entry and the metadata" test "$contents" = "$expected"
[ "$contents" = "$expected" ] || diff <(echo "$expected") <(echo "$contents")
if command -v apt-get >/dev/null 2>&1; then
  apt-get install --simulate -qq "$deb" >"$run/apt.out" 2>&1
  check "apt can meet its dependencies here (apt-get install --simulate)" test $? -eq 0
  [ $? -eq 0 ] || cat "$run/apt.out"
fi

# --- installed into a scratch root -------------------------------------------------------------
root="$run/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --force-not-root --log=/dev/null -i "$deb" >"$run/dpkg.out" 2>&1
check "dpkg installs it into a scratch root" test $? -eq 0
[ -f "$root/usr/lib/vornhald-launcher/vorn-launcher" ] || cat "$run/dpkg.out"
entry="$root/usr/share/applications/vornhald-launcher.desktop"
if command -v desktop-file-validate >/dev/null 2>&1; then
  check "desktop-file-validate passes on the packaged entry" desktop-file-validate "$entry"
fi
if command -v appstreamcli >/dev/null 2>&1; then
  check "appstreamcli validate --no-net passes on the packaged metadata" \
    appstreamcli validate --no-net "$root/usr/share/metainfo/com.vornhald_launcher.launcher.metainfo.xml"
fi
check "the entry starts the packaged starter" grep -qxF 'Exec="/usr/bin/vornhald-launcher"' "$entry"

as=()
[ "$(id -u)" -eq 0 ] || as=(--user --map-root-user)
if ! unshare "${as[@]}" --mount --propagation private \
  mount -t overlay overlay -o "lowerdir=$root/usr/lib:/usr/lib" /usr/lib 2>/dev/null; then
  echo "package tests: the packaged launcher is not run here (no mount namespace with overlays)"
else
  start_standin "$run" || exit 1
  # As the menu starts it: /usr/bin/vornhald-launcher, from elsewhere, stopped once the portal
  # has its script. The package's folders lie over the system's only in this namespace.
  (cd "$run" && HOME="$run/home" XDG_RUNTIME_DIR="$run/runtime" QT_QPA_PLATFORM=offscreen \
    timeout -s TERM 120 unshare "${as[@]}" --mount --propagation private bash -c '
    for dir in bin lib share; do
      mount -t overlay overlay -o "lowerdir=$1/usr/$dir:/usr/$dir" "/usr/$dir" || exit 3
    done
    /usr/bin/vornhald-launcher >"$2/launcher.out" 2>"$2/launcher.err" &
    launcher=$!
    for _ in $(seq 600); do grep -qF "[VORN] JavaScript sent." "$2/launcher.out" && break; sleep 0.1; done
    kill -TERM $launcher
    wait $launcher' bash "$root" "$run")
  status=$?
  own="$run/home/.local/share/vornhald-launcher/program"
  check "the packaged launcher starts, loads the portal and ends cleanly" \
    bash -c "[ $status -eq 0 ] && grep -qxF '[VORN] JavaScript sent.' '$run/launcher.out' && grep -qxF '[VORN] WebView finished.' '$run/launcher.out'"
  [ "$status" -eq 0 ] || { tail -n 20 "$run/launcher.out"; tail -n 20 "$run/launcher.err"; }
  check "it runs as the player's own copy, which keeps client.swf beside itself" \
    bash -c "cmp -s '$root/usr/lib/vornhald-launcher/vorn-launcher' '$own/vorn-launcher' && [ \$(stat -c %s '$own/client.swf') -eq 4096 ]"
fi

echo "package tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
