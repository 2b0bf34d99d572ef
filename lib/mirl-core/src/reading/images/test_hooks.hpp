#pragma once
// Seam for tests only: the pause between attempts at one address, so a test
// advances its own clock instead of waiting.

#include <chrono>
#include <functional>

namespace mirl::reading::image_test_hooks {

using Pause = std::function<void(std::chrono::milliseconds)>;

void set_pause(Pause pause);  // empty: sleep for real
void reset();

void pause(std::chrono::milliseconds duration);

}  // namespace mirl::reading::image_test_hooks
