// Keeps the engine's own log lines off the player's console: its start-up dump, its info lines
// and the warnings that only say a fall-back was taken.
#pragma once

namespace vorn {

// Call before the QApplication. A QT_LOGGING_RULES of the player's own still shows what it asks for.
void quiet_engine_log();

} // namespace vorn
