// Windows side of the environment: the C runtime's own copy, which the engine reads, and no root.
#include "platform/environment.h"

#include <cstdlib>

namespace vorn::platform {

void set_variable(const char* name, const std::string& value) {
    _putenv_s(name, value.c_str());
}

// An empty value removes the variable.
void unset_variable(const char* name) {
    _putenv_s(name, "");
}

bool runs_as_root() {
    return false;
}

} // namespace vorn::platform
