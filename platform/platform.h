// The few things start-up needs from the operating system, kept free of Qt so that the
// Windows versions can be built and tried on their own.
#pragma once

#include <filesystem>

namespace vorn::platform {

// Makes the console safe to write UTF-8 lines to. Windows: switches the console's input and
// output code pages to UTF-8 where a console exists. POSIX: ignores SIGPIPE and points any
// closed standard descriptor at the null device, so a later file never takes its number.
void setup_console();

// Whether the standard output is a terminal (on Windows: a console).
bool output_is_terminal();

// Columns of the terminal (console window) that the standard output shows on; 0 when unknown.
int output_columns();

// Drops relative paths from the XDG_* variables of the process's environment, as the XDG rules
// say; a variable left with none is unset, so that its default applies. Otherwise a relative
// XDG_DATA_HOME would put the profile, and the login, under whatever folder the launcher was
// started in. Call before anything reads them (the profile's place, xdg-open). Windows: nothing.
void ignore_relative_xdg_paths();

// Absolute directory of the running executable (not the working directory).
std::filesystem::path executable_dir();

// Calls `request_stop` from a thread of its own whenever the user asks the program to stop:
// SIGINT, SIGTERM and SIGHUP on POSIX; Ctrl+C, Ctrl+Break and the console's close, log-off and
// shut-down events on Windows. `request_stop` must only post work to the main thread.
void watch_stop_requests(void (*request_stop)());

// Keeps the heap from holding on to freed large blocks, which the browser engine frees and
// allocates again for every page it draws. Call before any thread starts. glibc: blocks of 1 MiB
// and more always get mappings of their own, returned when freed (its default raises that bound
// as such blocks are freed, and the heap then grew by about 1 MiB per reload with a notice; a
// bound of 128 KiB stopped that too but slowed the start). Windows: nothing to do.
void keep_heap_small();

// Called by main once the program has cleaned up, just before it returns, so that a Windows
// console close event, which ends the process as soon as its handler returns, waits for that.
void stop_finished();

} // namespace vorn::platform
