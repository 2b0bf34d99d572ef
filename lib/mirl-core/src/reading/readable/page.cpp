#include "reading/readable/page.hpp"

#include "mirl/reading/html_text.hpp"

namespace mirl::reading::readable {
namespace {

std::size_t char_count(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::optional<std::string> short_text(const Document& doc, NodeId id, std::size_t limit) {
  std::string raw;
  std::size_t visited = 0;
  for (NodeId n = doc.next_in_order(id, id); n != kNoNode; n = doc.next_in_order(n, id)) {
    // A short text has few nodes; a big subtree is no byline or short paragraph.
    if (++visited > limit * 8) return std::nullopt;
    if (doc.node(n).kind != NodeKind::Text) continue;
    raw += doc.node(n).text;
    if (raw.size() > limit * 4 + 64) return std::nullopt;
  }
  std::string text = collapse_whitespace(raw);
  if (char_count(text) > limit) return std::nullopt;
  return text;
}

}  // namespace mirl::reading::readable
