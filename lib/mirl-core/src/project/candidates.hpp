#pragma once
// Discovery's gathering of candidate task files, fed one walk item at a time,
// so that another walk of the same root (the repository scan's) can serve it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
  // With `defer_sniff`, a Markdown file whose frontmatter would decide is
  // left for finish, which asks `sniffed` first.
  explicit CandidateGatherer(std::filesystem::path root, bool defer_sniff = false)
      : root_(std::move(root)), defer_sniff_(defer_sniff) {}

  // Stop once discovery would stop its own walk.
  util::WalkControl visit(const util::WalkItem& item);

  // Whether the item just visited may be one of the sources.
  bool may_be_source() const { return last_held_; }

  // What the caller found the head of a file to say (frontmatter_names_spec
  // of its first bytes), or none to have it read here.
  using SniffedHead = std::function<std::optional<bool>(const std::string& path)>;
  // The discovery of the gathered candidates, as discover_sources(root) gives it.
  SourceDiscovery finish(const SniffedHead& sniffed = {}) &&;

 private:
  // What a visit found, in walk order: a candidate, a Markdown file whose
  // head decides, or a warning.
  struct Step {
    enum class Kind : std::uint8_t { Candidate, Unsniffed, Warning };
    Kind kind;
    std::string text;  // the entry's path, or the warning
  };

  std::filesystem::path root_;
  bool defer_sniff_ = false;
  std::vector<Step> steps_;
  std::string dropped_;  // the folder being passed over, with a trailing "/"
  std::size_t counted_ = 0;
  std::size_t sure_candidates_ = 0;  // candidates within the root, without deferral
  bool done_ = false;
  bool last_held_ = false;
};

// Whether the first bytes of a file open a frontmatter that names "mirl-spec"
// (only the first kFrontmatterSniffBytes count).
bool frontmatter_names_spec(std::string_view head);

}  // namespace mirl::project::detail
