#pragma once
// Where GL is Mesa's software rasteriser (Xvfb, machines without a GPU),
// WebKit's GPU painting runs on llvmpipe: measured here it cost nearly twice
// the CPU of Skia's CPU painting, and its GPU worker is where the page's
// process crashed. There the page paints on the CPU. (Turning compositing
// off cost a little less still, but WebKit then takes no snapshots.)

namespace mirl::desktop::platform {

// True when a surfaceless EGL display, the kind the page's process paints
// with, is served by Mesa's software driver; false when that cannot be told.
bool software_gl();

// Asks WebKit for CPU painting on software GL, unless the person set the
// variable themselves. Call before the first web view exists.
void prefer_cpu_painting_on_software_gl();

}  // namespace mirl::desktop::platform
