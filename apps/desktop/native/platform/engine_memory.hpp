#pragma once
// The page's script engine lets its heap grow, on a machine of 16 GB or more,
// to about three times what the last full collection kept before it collects
// again. A big board keeps some 60 MB alive and every write brings a new
// snapshot of that size, so on such a machine the page's process climbed by
// several hundred MB of old snapshots between collections. Letting the heap
// grow by half instead kept it within about 150 MB of the board it shows,
// for a full collection of some 30 ms every few writes.

namespace mirl::desktop::platform {

// The engine's variable and the value the program gives it.
inline constexpr const char* kHeapGrowthVariable = "JSC_heapGrowthMaxIncrease";
inline constexpr const char* kHeapGrowth = "0.5";

// Sets the growth for the page's processes, which inherit the environment,
// unless the person set it themselves. Call before the first web view exists.
void bound_page_heap_growth();

}  // namespace mirl::desktop::platform
