#pragma once

namespace mirl::desktop {

// The whole program: start-up, the windows and the event loop. Returns the
// process status when the last window is gone.
int run_desktop(int argc, char** argv);

}  // namespace mirl::desktop
