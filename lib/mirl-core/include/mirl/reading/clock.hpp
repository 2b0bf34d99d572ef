#pragma once
// The time the reading library stamps its rows with: one process-wide clock,
// the system's unless a test puts a settable one in its place.

#include <cstdint>
#include <memory>

#include "mirl/clock.hpp"

namespace mirl::reading {

std::shared_ptr<const Clock> reading_clock();
// Null puts the system clock back.
void set_reading_clock(std::shared_ptr<const Clock> clock);

// Unix milliseconds of the reading clock.
std::int64_t now_ms();

}  // namespace mirl::reading
