#pragma once
// Where GL is Mesa's software rasteriser (Xvfb, machines without a GPU),
// WebKit's accelerated painting runs on llvmpipe: measured here it cost about
// twice the CPU of painting without compositing, and its GPU worker is where
// the page's process crashed. There the page is painted without it.

namespace mirl::desktop::platform {

// True when a surfaceless EGL display, the kind the page's process paints
// with, is served by Mesa's software driver; false when that cannot be told.
bool software_gl();

// Turns WebKit's accelerated compositing off on software GL, unless the
// person set the variable themselves. Call before the first web view exists.
void avoid_compositing_on_software_gl();

}  // namespace mirl::desktop::platform
