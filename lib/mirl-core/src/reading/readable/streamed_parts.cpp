/*
 * Fills the gaps in a page whose hidden blocks arrived late. One function only scans the raw HTML
 * text for a marker; the other works on the parsed tree, pairing markers and blocks by the name in
 * their ids before it moves anything, so the tree holds still while it is walked.
 */
#include "reading/readable/streamed_parts.hpp"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/text.hpp"

namespace mirl::reading::readable {
namespace {

// The part's name in an id ("B:1f" or "S:1f" gives "1f"), or nothing.
std::string_view part_name(const Document& doc, NodeId n, char kind) {
  const std::string* id = doc.attribute(n, "id");
  if (id == nullptr || id->size() < 3 || (*id)[0] != kind || (*id)[1] != ':') return {};
  return std::string_view(*id).substr(2);
}

bool comment_says(const Document& doc, NodeId n, std::string_view what) {
  return n != kNoNode && doc.node(n).kind == NodeKind::Comment &&
         mirl::text::trim_white_space(doc.node(n).text) == what;
}

// Takes out the stand-in shown after `marker` until its part arrives.
void drop_stand_in(Document& doc, NodeId marker) {
  // Gathered first and removed after the walk, which steps along the next links of these same
  // nodes.
  std::vector<NodeId> gone;
  if (comment_says(doc, doc.node(marker).prev, "$?")) {
    // Everything up to the part's closing comment.
    for (NodeId s = doc.node(marker).next; s != kNoNode && !comment_says(doc, s, "/$"); s = doc.node(s).next) {
      gone.push_back(s);
    }
  } else {
    // Without its comments, the one element after the marker.
    NodeId s = doc.node(marker).next;
    while (s != kNoNode && doc.node(s).kind == NodeKind::Text &&
           mirl::text::trim_white_space(doc.node(s).text).empty()) {
      s = doc.node(s).next;
    }
    // Another template here may be a marker of its own, so it stays; bare text stays too.
    if (s != kNoNode && doc.node(s).kind == NodeKind::Element && !doc.is_element(s, "template")) gone.push_back(s);
  }
  for (const NodeId s : gone) doc.remove(s);
}

}  // namespace

bool streamed_in_parts(std::string_view html) {
  constexpr std::string_view kMarker = "<template id=";
  for (std::size_t at = html.find(kMarker); at != std::string_view::npos; at = html.find(kMarker, at + 1)) {
    // Only a template whose id is its first attribute counts, in either kind of quotes.
    const std::string_view rest = html.substr(at + kMarker.size());
    if (rest.starts_with("\"B:") || rest.starts_with("'B:")) return true;
  }
  return false;
}

void place_streamed_parts(Document& doc) {
  // The keys are views into the document's id strings, not copies. The first marker of a name
  // wins.
  std::unordered_map<std::string_view, NodeId> markers;
  std::vector<NodeId> parts;
  const NodeId root = doc.root();
  for (NodeId n = doc.next_in_order(root, root); n != kNoNode; n = doc.next_in_order(n, root)) {
    if (!html_element(doc.node(n))) continue;
    if (doc.node(n).name == "template") {
      if (const std::string_view name = part_name(doc, n, 'B'); !name.empty()) markers.emplace(name, n);
    } else if (doc.attribute(n, "hidden") != nullptr && !part_name(doc, n, 'S').empty()) {
      parts.push_back(n);
    }
  }
  if (markers.empty() || parts.empty()) return;
  for (const NodeId part : parts) {
    const auto at = markers.find(part_name(doc, part, 'S'));
    if (at == markers.end()) continue;
    const NodeId marker = at->second;
    const NodeId parent = doc.node(marker).parent;
    if (parent == kNoNode) continue;
    // A marker inside its own part has nowhere to take it.
    bool inside = false;
    // Climbs from the marker towards the root; meeting the part means the move would put it under
    // itself.
    for (NodeId up = parent; up != kNoNode && !inside; up = doc.node(up).parent) inside = up == part;
    if (inside) continue;
    // This comes before the insertion, because the "$?" comment is looked for right before the
    // marker, where the part will sit.
    drop_stand_in(doc, marker);
    doc.insert_before(parent, part, marker);
    doc.remove(marker);
    doc.unwrap(part);
  }
}

}  // namespace mirl::reading::readable
