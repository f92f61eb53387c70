/*
 * Turns the exception being handled into a kind and a message, and writes them as one console line
 * without letting a second failure out.
 */
#include "platform/boundary.h"

#include "platform/console.h"

#include <exception>
#include <new>
#include <system_error>

namespace vorn {

CaughtError caught_error() noexcept {
    try {
        try {
            // Rethrows the current exception to sort it by type; the derived types are caught
            // before std::exception, so a std::filesystem::filesystem_error, for instance, becomes
            // an "OSError".
            throw;
        } catch (const std::bad_alloc& error) {
            return {"MemoryError", error.what()};
        } catch (const std::system_error& error) {
            return {"OSError", error.what()};
        } catch (const std::exception& error) {
            return {"RuntimeError", error.what()};
        } catch (...) {
            return {"UnknownError", "an exception that is not a standard one"};
        }
    } catch (...) {
        // No room even for the message.
        return {};
    }
}

void report_caught(std::string_view operation) noexcept {
    try {
        const CaughtError error = caught_error();
        console::line("[VORN] Error in " + std::string(operation) + ": " + error.kind + "('" + error.message + "')");
    } catch (...) {
        // The console line itself failed (no memory): the boundary holds regardless.
    }
}

} // namespace vorn
