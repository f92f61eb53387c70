# Shared by scripts/test, scripts/demo and the benchmarks: configures and builds a test build of
# the launcher (the "local" preset), pointed by default at the stand-in on two loopback ports,
# which the demo and the benchmarks serve; the tests give each run its own free ports instead
# (the VORN_TEST_* variables that a test build reads). Sets build_dir, update_port, portal_port.
configure_local_build() {
  build_dir=$1
  local cached_update="" cached_portal=""
  if [ -f "$build_dir/CMakeCache.txt" ]; then
    cached_update=$(sed -n 's|^VORN_UPDATE_SITE:STRING=http://127.0.0.1:\([0-9]*\)$|\1|p' "$build_dir/CMakeCache.txt")
    cached_portal=$(sed -n 's|^VORN_GAME_URL:STRING=http://127.0.0.1:\([0-9]*\)/$|\1|p' "$build_dir/CMakeCache.txt")
  fi
  read -r update_port portal_port < <(python3 scripts/ports "$cached_update" "$cached_portal")
  # The "local" preset of CMakePresets.json, in the given folder and with the ports.
  cmake --preset local -B "$build_dir" \
    -DVORN_UPDATE_SITE="http://127.0.0.1:$update_port" \
    -DVORN_GAME_URL="http://127.0.0.1:$portal_port/" \
    -DVORN_DEFAULT_BASE_URI="http://127.0.0.1:$portal_port" "${@:2}" >/dev/null
  cmake --build "$build_dir" -j "$(nproc)"
}
