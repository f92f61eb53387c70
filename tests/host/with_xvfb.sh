#!/usr/bin/env bash
# Runs a command on an X server of its own. Xvfb picks a free display number itself, so that
# runs side by side never meet; the server is ended by its PID afterwards. VORN_XVFB_SCREEN gives
# its screen (default 1600x1000x24); VORN_WINDOW_MANAGER names a window manager to run on it,
# ended by its PID too.
set -uo pipefail
dir=$(mktemp -d "${TMPDIR:-/tmp}/vorn-xvfb.XXXXXX")
Xvfb -displayfd 3 -screen 0 "${VORN_XVFB_SCREEN:-1600x1000x24}" -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
server=$!
for _ in $(seq 200); do
  [ -s "$dir/display" ] && break
  sleep 0.05
done
if ! [ -s "$dir/display" ]; then
  echo "with_xvfb: Xvfb did not start" >&2
  cat "$dir/log" >&2
  kill "$server" 2>/dev/null
  rm -rf "$dir"
  exit 1
fi
export DISPLAY=":$(tr -d '\n' <"$dir/display")"
wm=""
if [ -n "${VORN_WINDOW_MANAGER:-}" ]; then
  "$VORN_WINDOW_MANAGER" >"$dir/wm-log" 2>&1 &
  wm=$!
  # Ready once it names itself on the root window, as every EWMH window manager does.
  ready=false
  for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && ready=true && break
    sleep 0.05
  done
  if [ "$ready" = false ]; then
    echo "with_xvfb: the window manager $VORN_WINDOW_MANAGER did not start" >&2
    cat "$dir/wm-log" >&2
  fi
fi
if [ -z "$wm" ] || [ "$ready" = true ]; then
  "$@"
  status=$?
else
  status=1
fi
if [ -n "$wm" ]; then
  kill "$wm" 2>/dev/null
  wait "$wm" 2>/dev/null
fi
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$dir"
exit "$status"
