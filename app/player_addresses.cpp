// The player's build: the compiled-in addresses alone, and nothing outside can change them.
#include "app/addresses.h"

namespace vorn {

const Addresses& addresses() {
    static const Addresses compiled = compiled_addresses();
    return compiled;
}

} // namespace vorn
