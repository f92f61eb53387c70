// What of Qt's and the engine's log reaches the player's console, and how: Qt's messages as
// console lines, without the engine's own noise (its start-up dump, its info lines, the warnings
// that only say a fall-back was taken, the pages' console messages, Chromium's lines below fatal).
#pragma once

#include <string>

namespace vorn {

// Qt's messages carry outside input too (the engine reports pages' console output through them),
// so they reach the standard error as every console line does: text, never controls. Call before
// quiet_engine_log.
void show_qt_messages_as_console_lines();
// Call before the QApplication. A QT_LOGGING_RULES of the player's own still shows what it asks
// for; the pages' console messages then show under the "js" category when it asks for that.
void quiet_engine_log();
// The engine's flags for its own log: only fatal lines, unless the player has set logging rules.
// Chromium writes these lines straight to the error stream, past Qt's message handler.
std::string engine_log_flags();

} // namespace vorn
