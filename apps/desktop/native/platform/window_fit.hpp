#pragma once
// A window's size on the screen it opens on: what was asked, within the
// screen's work area (the part panels and docks leave free).

namespace mirl::desktop::platform {

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

// `asked` shrunk to fit `area` side by side; an area with a side of zero or
// less (no monitor known) leaves that side as asked.
WindowSize fit_to_work_area(WindowSize asked, WindowSize area);

}  // namespace mirl::desktop::platform
