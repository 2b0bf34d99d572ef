#include "reading/readable/story_runs.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reading/readable/block_names.hpp"
#include "reading/readable/clean.hpp"
#include "util/text.hpp"

namespace mirl::reading::readable {
namespace {

constexpr std::uint32_t kTeaserText = 600;  // characters of one other story's block at the most
constexpr std::size_t kTeasers = 3;
constexpr std::uint32_t kRunHeadingText = 60;  // characters of the run's own heading at the most
constexpr std::uint32_t kLedeText = 40;        // characters of a lede beside its heading at the least
constexpr std::uint32_t kTitleText = 150;      // characters of a story's title at the most

// A host without its "www.".
std::string_view bare_host(std::string_view host) {
  if (host.starts_with("www.")) host.remove_prefix(4);
  return host;
}

// Whether a link goes to another page of this site (`host`): a relative
// address, or one on the same host or a host of the same site. Another
// story of the site is one; a shop or a maker that the story names is not.
bool links_within_site(const Document& doc, NodeId a, std::string_view host) {
  const std::string* raw = doc.attribute(a, "href");
  if (raw == nullptr) return false;
  const std::string href = lower(mirl::text::trim_white_space(*raw));
  if (href.empty() || href.front() == '#') return false;
  std::size_t start = 0;
  if (href.starts_with("//")) {
    start = 2;
  } else if (href.starts_with("http://") || href.starts_with("https://")) {
    start = href.find("//") + 2;
  } else {
    // Relative, unless another scheme ("mailto:", "tel:").
    const std::size_t colon = href.find(':');
    const std::size_t slash = href.find('/');
    return colon == std::string::npos || (slash != std::string::npos && slash < colon);
  }
  std::size_t end = href.find_first_of("/?#:", start);
  if (end == std::string::npos) end = href.size();
  const std::string_view to = bare_host(std::string_view(href).substr(start, end - start));
  const std::string own = lower(bare_host(host));
  if (to.empty() || own.empty()) return false;
  if (to == own) return true;
  // "news.example.test" and "example.test", each a part of the other's site.
  const auto under = [](std::string_view a, std::string_view b) {
    return a.size() > b.size() && a.ends_with(b) && a[a.size() - b.size() - 1] == '.' &&
           b.find('.') != std::string_view::npos;
  };
  return under(to, own) || under(own, to);
}

}  // namespace

void drop_teaser_runs(Document& doc, NodeId container, std::string_view host) {
  const std::vector<NodeId> order = order_below(doc, container);
  // The heading that names another story links to it.
  HeadingLinks m;
  m.compute(doc, order, [&](NodeId a) { return links_within_site(doc, a, host); });
  const auto& text = m.text;
  const auto& away = m.away;
  const auto& in_heading = m.in_heading;
  const auto& linked = m.linked;
  const auto& unlinked = m.unlinked;
  const auto& in_link = m.in_link;
  std::vector<std::uint32_t> before(doc.arena_size(), 0);  // text met before each node, in page order
  std::uint32_t seen = 0;
  for (const NodeId n : order) {
    before[n] = seen;
    if (doc.node(n).kind == NodeKind::Text) seen += text[n];
  }
  const std::uint32_t total = text[container];
  // One other story: its linked heading (and perhaps its section's) and a
  // lede of a line or two beside it.
  // Or a card without headings that opens with its title as a link of a
  // line of its own (the link fills its block or holds one), the lede after it.
  const auto titled = [&](NodeId c) {
    if (linked[c] != 0 || unlinked[c] != 0) return false;
    NodeId x = c;
    for (;;) {
      NodeId y = doc.node(x).first_child;
      while (y != kNoNode && text[y] == 0) y = doc.node(y).next;
      if (y == kNoNode || !html_element(doc.node(y))) return false;
      if (in_link[y]) {
        if (doc.node(y).name != "a" || text[y] > kTitleText) return false;
        bool holds_block = false;
        for (NodeId k = doc.node(y).first_child; k != kNoNode && !holds_block; k = doc.node(k).next) {
          holds_block = html_element(doc.node(k)) && is_block_name(doc.node(k).name) && text[k] == text[y];
        }
        const bool own_line = x != c && is_block_name(doc.node(x).name) && text[x] == text[y];
        return (holds_block || own_line) && away[c] == text[y] && text[c] >= text[y] + kLedeText;
      }
      x = y;
    }
  };
  const auto teaser = [&](NodeId c) {
    if (!html_element(doc.node(c)) || text[c] == 0 || text[c] > kTeaserText) return false;
    return (linked[c] >= 1 && linked[c] <= 2 && unlinked[c] == 0 && text[c] >= in_heading[c] + kLedeText) ||
           titled(c);
  };
  struct Run {
    NodeId parent;
    std::vector<NodeId> blocks;
    std::uint32_t text = 0;
  };
  std::vector<Run> runs;
  for (const NodeId n : order) {
    const Node& node = doc.node(n);
    if (!html_element(node) || text[n] == 0) continue;
    Run run{n, {}, 0};
    const auto flush = [&] {
      if (run.blocks.size() >= kTeasers) runs.push_back(run);
      run.blocks.clear();
      run.text = 0;
    };
    for (NodeId c = node.first_child; c != kNoNode; c = doc.node(c).next) {
      // Rules, empty boxes and pictures between the stories do not end the run.
      if (text[c] == 0) continue;
      if (teaser(c)) {
        run.blocks.push_back(c);
        run.text += text[c];
      } else {
        flush();
      }
    }
    flush();
  }
  // In page order: the story before a run is the text before it that no
  // earlier run holds (a page of such runs is a listing, not a story).
  std::sort(runs.begin(), runs.end(),
            [&](const Run& a, const Run& b) { return before[a.blocks.front()] < before[b.blocks.front()]; });
  std::vector<NodeId> drop;
  std::uint32_t in_runs = 0, run_end = 0;
  for (const Run& run : runs) {
    const NodeId first = run.blocks.front();
    if (before[first] < run_end) continue;  // inside a run met already
    const std::uint32_t story = before[first] - in_runs;
    const std::uint32_t after = total - before[first] - run.text;
    in_runs += run.text;
    run_end = before[first] + run.text;
    if (run.text * 2 > total || story < run.text || after > run.text) continue;
    drop.insert(drop.end(), run.blocks.begin(), run.blocks.end());
    // The run's heading ("More stories"): just before it, or before the
    // blocks that hold the run and nothing else.
    NodeId top = first;
    for (NodeId up = run.parent; up != kNoNode && up != container && text[up] == run.text; up = doc.node(up).parent) {
      top = up;
    }
    for (NodeId h = doc.node(top).prev; h != kNoNode; h = doc.node(h).prev) {
      if (text[h] == 0) continue;
      if (html_element(doc.node(h)) && text[h] <= kRunHeadingText && away[h] == 0 &&
          (is_heading_name(doc.node(h).name) || doc.node(h).first_child == doc.node(h).last_child)) {
        drop.push_back(h);
      }
      break;
    }
  }
  for (const NodeId n : drop) {
    if (doc.node(n).parent != kNoNode) doc.remove(n);
  }
}

}  // namespace mirl::reading::readable
