#pragma once
// Several processes replace one file over and over while this process reads
// it: counts the reads that found anything but a whole text of some writer.

#include <filesystem>
#include <functional>
#include <string>

namespace mirl::desktop::testing {

struct RaceOutcome {
  int reads = 0;
  int torn = 0;          // empty, partial or otherwise not a whole text
  int failed_writers = 0;
  std::string example;   // the first torn read
};

// Forks `writers` children, each running `write(child)` `rounds` times, and
// reads `target` until they are all gone. `whole` tells a complete text.
RaceOutcome race_replacements(int writers, int rounds, const std::filesystem::path& target,
                              const std::function<bool(int child, int round)>& write,
                              const std::function<bool(const std::string&)>& whole);

}  // namespace mirl::desktop::testing
