#pragma once
// Discovery's gathering of candidate task files, fed one walk item at a time,
// so that another walk of the same root (the repository scan's) can serve it.

#include <filesystem>
#include <string>
#include <vector>

#include "mirl/project.hpp"
#include "util/walk.hpp"

namespace mirl::project::detail {

// Takes the items of a sorted walk of `root` with the standard settings, with
// or without discovery's folder filter: entries under a folder discovery
// never enters are passed over here. After the limits are reached every item
// is passed over.
class CandidateGatherer {
 public:
  explicit CandidateGatherer(std::filesystem::path root) : root_(std::move(root)) {}

  // Stop once discovery would stop its own walk; the item was a candidate
  // when `accepted()` grew.
  util::WalkControl visit(const util::WalkItem& item);

  const std::vector<std::string>& accepted() const { return accepted_; }
  // The discovery of the gathered candidates, as discover_sources(root) gives it.
  SourceDiscovery finish() &&;

 private:
  std::filesystem::path root_;
  std::vector<std::string> accepted_;
  std::vector<std::string> warnings_;
  std::string dropped_;  // the folder being passed over, with a trailing "/"
  std::size_t counted_ = 0;
  bool done_ = false;
};

}  // namespace mirl::project::detail
