// The process's environment variables and whether it runs as root: what the engine's set-up
// needs of the operating system before the engine starts and reads them.
#pragma once

#include <string>

namespace vorn::platform {

// Sets `name` to `value` for this process and the ones it starts.
void set_variable(const char* name, const std::string& value);

// Removes `name` from this process's environment.
void unset_variable(const char* name);

// Whether the process runs as root, where Chromium will not start with its sandbox. Windows:
// never, as an administrator's engine keeps its sandbox.
bool runs_as_root();

} // namespace vorn::platform
