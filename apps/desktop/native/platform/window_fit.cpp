/*
 * Limits each side of a window separately: 1600x900 asked on an area of 1280x0 gives 1280x900.
 */
#include "platform/window_fit.hpp"

#include <algorithm>

namespace mirl::desktop::platform {

WindowSize fit_to_work_area(WindowSize asked, WindowSize area) {
  return {area.width > 0 ? std::min(asked.width, area.width) : asked.width,
          area.height > 0 ? std::min(asked.height, area.height) : asked.height};
}

}  // namespace mirl::desktop::platform
