#pragma once
// A range of git commits given as evidence for a task: FROM..TO.

#include <string>

namespace mirl {

struct EvidenceRange {
  std::string from;
  std::string to;
  bool operator==(const EvidenceRange&) const = default;
};

}  // namespace mirl
