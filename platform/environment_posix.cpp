// POSIX side of the environment: setenv, unsetenv and the effective user.
#include "platform/environment.h"

#include <cstdlib>
#include <unistd.h>

namespace vorn::platform {

void set_variable(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
}

void unset_variable(const char* name) {
    unsetenv(name);
}

bool runs_as_root() {
    return geteuid() == 0;
}

} // namespace vorn::platform
