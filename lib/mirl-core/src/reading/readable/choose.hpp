#pragma once
// Score and choose: each try scores the page's paragraphs and their
// ancestors, or takes its main region whole; the best try is the article.

#include <cstddef>
#include <optional>

#include "reading/readable/page.hpp"

namespace mirl::reading::readable {

struct Candidate {
  Document doc;
  NodeId container = kNoNode;
  std::size_t text_length = 0;
  bool usable = false;
  bool cleaned_conditionally = false;  // a block went by the clutter rules
  bool links_only = false;             // kept only because nothing else was
  std::vector<NodeId> tops;            // the page's nodes the content was copied from
};

// The best of the tries, or nothing when none found an article.
std::optional<Candidate> best_candidate(const Page& page);

}  // namespace mirl::reading::readable
