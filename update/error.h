// What a failed step reports: the kind of failure and its message, as the console shows them.
#pragma once

#include <string>

namespace vorn {

struct Error {
    std::string kind;
    std::string message;

    // Kind('message'), as in "[VORN] SWF check error: ..."
    std::string call_form() const { return kind + "('" + message + "')"; }
    // Kind: message, as in "[VORN] Download error: ..."
    std::string colon_form() const { return kind + ": " + message; }
};

} // namespace vorn
