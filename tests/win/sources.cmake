# What the Windows platform checks are built from: read by tests/win/CMakeLists.txt (MSVC on a
# Windows runner) and by run.sh (mingw-w64 on Linux), so the two builds cannot drift apart.
# run.sh reads this file line by line: one path (relative to the source folder) or one name per
# line, between a set( line and its closing ).
set(VORN_WIN_TESTS_SOURCES
  tests/win/win_tests.cpp
  update/file_io_win.cpp
  update/file_io.cpp
  host/opener_win.cpp
  host/profile_lock_win.cpp
  host/instance_channel_win.cpp
  platform/windows_text.cpp
  platform/environment_win.cpp
  update/proxy.cpp
  update/proxy_win.cpp
)
set(VORN_WIN_TESTS_DEFINITIONS
  UNICODE
  _UNICODE
)
set(VORN_WIN_TESTS_LIBRARIES
  shell32
  ole32
  advapi32
  version
  winhttp
  wininet
)
