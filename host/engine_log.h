// Keeps the engine's own log lines off the player's console: its start-up dump, its info lines,
// the warnings that only say a fall-back was taken, the pages' console messages and the
// Chromium log lines below fatal.
#pragma once

#include <string>

namespace vorn {

// Call before the QApplication. A QT_LOGGING_RULES of the player's own still shows what it asks
// for; the pages' console messages then show under the "js" category when it asks for that.
void quiet_engine_log();
// The engine's flags for its own log: only fatal lines, unless the player has set logging rules.
// Chromium writes these lines straight to the error stream, past Qt's message handler.
std::string engine_log_flags();

} // namespace vorn
