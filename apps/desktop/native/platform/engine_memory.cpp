/*
 * Puts one variable into the process environment; setenv's final 0 keeps a value already there.
 */
#include "platform/engine_memory.hpp"

#include <cstdlib>

namespace mirl::desktop::platform {

void bound_page_heap_growth() { ::setenv(kHeapGrowthVariable, kHeapGrowth, 0); }

}  // namespace mirl::desktop::platform
