// The process set-up that the browser engine needs before it starts: an environment cleared of
// the engine's own variables, its sandbox, its Chromium switches and where its caches go.
#pragma once

namespace vorn {

// Prepares the process for the browser engine; call before anything else starts threads. No
// engine setting comes from the environment, but for accessibility and the GPU thread.
void prepare_browser_process();

// Whether the engine's sandbox is off: only as root, where Chromium will not start with it, and
// where prepare_browser_process turns it off.
bool browser_sandbox_off();

} // namespace vorn
