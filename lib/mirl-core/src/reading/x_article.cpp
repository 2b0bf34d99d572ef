// Long-form X articles: rich-text blocks with character-indexed marks and an
// entity table, written as one HTML fragment.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mirl/json.hpp"
#include "mirl/knowledge.hpp"
#include "mirl/reading/html_text.hpp"
#include "mirl/reading/x_post.hpp"
#include "util/text.hpp"

namespace mirl::reading {
namespace {

using json::find_last;
using json::string_at;
using json::pointer;
using json::Value;

// So 3 and "3" are the same key.
std::string key_text(const Value& v) {
  // The raw string is returned because serialised JSON would carry quotes, and an entity keyed 3
  // could then not be found by a range that writes "3".
  if (const std::string* s = v.get_string()) return *s;
  return json::to_string(v);
}


// A non-negative JSON integer; anything else counts as 0.
std::size_t position_of(const Value* v) {
  // Null is accepted so that a lookup result can be passed straight in, and a missing member then
  // reads as 0.
  if (v == nullptr || !v->is_integer()) return 0;
  const auto u = v->get_u64();
  if (!u) return 0;
  // Where size_t is narrower than 64 bits a huge number is held at its maximum rather than
  // wrapping to a small, plausible position.
  return static_cast<std::size_t>(std::min<std::uint64_t>(*u, SIZE_MAX));
}

enum class MarkKind : std::uint8_t { Bold, Italic, Link };

// One mark over the characters [start, end) of a block. Positions count code points, not bytes,
// and target is filled only for links.
struct InlineMark {
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
  MarkKind kind = MarkKind::Bold;
  std::string target;
};

// Lookups built once per article and shared by all its blocks, both keyed through key_text. They
// hold copies, so entity_for can hand out pointers that stay good as long as the tables do.
struct Tables {
  std::map<std::string, Value> entities;
  std::map<std::string, std::string> media;
};

// A missing or wrongly typed member just leaves its table empty, so marks and figures that depend
// on it drop out while the text is still written.
Tables build_tables(const Value& article) {
  Tables t;
  if (const Value* map = pointer(article, "/content/entityMap"); map && map->is_array()) {
    for (const Value& e : map->as_array()) {
      const Value* key = find_last(e, "key");
      const Value* value = find_last(e, "value");
      // Assignment through the index lets a later entry with the same key replace the earlier one.
      if (key && value) t.entities[key_text(*key)] = *value;
    }
  }
  if (const Value* media = find_last(article, "media_entities"); media && media->is_array()) {
    for (const Value& m : media->as_array()) {
      const Value* id = find_last(m, "media_id");
      const std::string* url = string_at(pointer(m, "/media_info/original_img_url"));
      if (id && url) t.media[key_text(*id)] = *url;
    }
  }
  return t;
}

const Value* entity_for(const Tables& t, const Value* key) {
  if (key == nullptr) return nullptr;
  const auto it = t.entities.find(key_text(*key));
  return it == t.entities.end() ? nullptr : &it->second;
}

// [start, start + len) clipped to n characters; nothing when empty.
std::optional<std::pair<std::size_t, std::size_t>> clipped_range(const Value& range, std::size_t n) {
  const std::size_t start = position_of(find_last(range, "offset"));
  std::size_t len = position_of(find_last(range, "length"));
  // The length is cut against what is left of the text, so start + len cannot overflow, and the
  // test on start keeps n - start from wrapping below zero. With n = 10, offset 7 and length 5,
  // the length becomes 3 and the range is [7, 10).
  len = std::min(len, start >= n ? 0 : n - start);
  if (len == 0) return std::nullopt;
  return std::pair{start, start + len};
}

// Collects links first and styles second, then sorts. The returned marks are non-empty, lie within
// n and are ordered by start, which inner_html relies on to open them with a single forward index.
std::vector<InlineMark> marks_of(const Value& block, const Tables& t, std::size_t n) {
  std::vector<InlineMark> marks;
  if (const Value* ranges = find_last(block, "entityRanges"); ranges && ranges->is_array()) {
    for (const Value& r : ranges->as_array()) {
      if (!r.is_object()) continue;
      const auto span = clipped_range(r, n);
      if (!span) continue;
      const Value* entity = entity_for(t, find_last(r, "key"));
      if (entity == nullptr) continue;
      const Value* data = find_last(*entity, "data");
      if (data == nullptr || !data->is_object()) continue;
      const std::string* url = string_at(find_last(*data, "url"));
      // A link without an address is dropped as a mark only; the characters it covers are still
      // written as plain text.
      if (url == nullptr || url->empty()) continue;
      marks.push_back({span->first, span->second, MarkKind::Link, *url});
    }
  }
  if (const Value* ranges = find_last(block, "inlineStyleRanges"); ranges && ranges->is_array()) {
    for (const Value& r : ranges->as_array()) {
      if (!r.is_object()) continue;
      const auto span = clipped_range(r, n);
      if (!span) continue;
      const std::string* style = string_at(find_last(r, "style"));
      if (style == nullptr) continue;
      if (*style == "Bold") {
        marks.push_back({span->first, span->second, MarkKind::Bold, {}});
      } else if (*style == "Italic") {
        marks.push_back({span->first, span->second, MarkKind::Italic, {}});
      }
    }
  }
  // Of marks that start together the longer comes first and so becomes the outer tag: a link over
  // [0, 9) opens before bold over [0, 5), and bold can close without disturbing it. Stability
  // keeps a link outside a style with exactly the same range.
  std::stable_sort(marks.begin(), marks.end(), [](const InlineMark& a, const InlineMark& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.end > b.end;
  });
  return marks;
}

void open_tag(std::string& out, const InlineMark& m) {
  switch (m.kind) {
    case MarkKind::Bold: out += "<strong>"; break;
    case MarkKind::Italic: out += "<em>"; break;
    case MarkKind::Link: out += "<a href=\"" + escape_html_attr(m.target) + "\">"; break;
  }
}

void close_tag(std::string& out, const InlineMark& m) {
  switch (m.kind) {
    case MarkKind::Bold: out += "</strong>"; break;
    case MarkKind::Italic: out += "</em>"; break;
    case MarkKind::Link: out += "</a>"; break;
  }
}

// Walks the positions between characters and at each one closes marks, opens marks, then writes
// the character. For "abcd" with bold over [0, 3) and italic over [1, 4), position 3 closes italic
// and bold and reopens italic, so "d" is italic alone.
std::string inner_html(const Value& block, const Tables& t) {
  const std::string* text = string_at(find_last(block, "text"));
  // Offsets in the JSON count characters, so the UTF-8 text is split into code points before
  // anything is indexed.
  const std::vector<char32_t> chars = knowledge::collect_chars(text ? *text : std::string());
  const std::size_t n = chars.size();
  const std::vector<InlineMark> marks = marks_of(block, t, n);

  std::string out;
  // Open marks, outermost first. The pointers lead into marks, which must not change while they
  // are held.
  std::vector<const InlineMark*> stack;
  std::size_t next = 0;
  // The extra round at p == n writes no character; it closes the marks that run to the end of the
  // text. Ends are clipped to n, so none is left open afterwards.
  for (std::size_t p = 0; p <= n; ++p) {
    // A mark ending under others (crossing marks) closes those above it and
    // reopens the ones that go on, so every tag balances.
    const auto first_ending =
        std::find_if(stack.begin(), stack.end(), [p](const InlineMark* m) { return m->end == p; });
    if (first_ending != stack.end()) {
      std::vector<const InlineMark*> going_on;
      while (stack.end() != first_ending) {
        close_tag(out, *stack.back());
        if (stack.back()->end != p) going_on.push_back(stack.back());
        stack.pop_back();
      }
      // The marks were gathered from the innermost outwards, so walking them backwards restores
      // their former nesting.
      for (auto it = going_on.rbegin(); it != going_on.rend(); ++it) {
        open_tag(out, **it);
        stack.push_back(*it);
      }
    }
    // Opening comes after closing, so a mark that starts where another ends becomes its neighbour
    // and is not nested in it.
    while (next < marks.size() && marks[next].start == p) {
      open_tag(out, marks[next]);
      stack.push_back(&marks[next]);
      ++next;
    }
    if (p < n) {
      switch (chars[p]) {
        case U'&': out += "&amp;"; break;
        case U'<': out += "&lt;"; break;
        case U'>': out += "&gt;"; break;
        default: text::append_utf8(out, chars[p]); break;
      }
    }
  }
  return out;
}

std::string figure(std::string_view address) { return "<figure><img src=\"" + escape_html_attr(address) + "\"></figure>"; }

// Turns a block that stands for an embedded object into HTML, judged by its first entity range
// alone. An unknown type or a missing piece gives an empty string, and the article goes on without
// it.
std::string atomic_html(const Value& block, const Tables& t) {
  const Value* entity = entity_for(t, pointer(block, "/entityRanges/0/key"));
  if (entity == nullptr || !entity->is_object()) return {};
  const std::string* type = string_at(find_last(*entity, "type"));
  const Value* data = find_last(*entity, "data");
  if (type == nullptr || data == nullptr) return {};
  if (*type == "MARKDOWN") {
    const std::string* md = string_at(find_last(*data, "markdown"));
    if (md == nullptr) return {};
    // The Markdown is shown as source, not rendered, so it is escaped like any other text.
    return "<pre><code>" + escape_html_text(text::trim_white_space(*md)) + "</code></pre>";
  }
  if (*type == "IMAGE") {
    const Value* src = find_last(*data, "src");
    // The url member is read only when src is absent; a src of the wrong type does not fall back
    // to it.
    const std::string* address = string_at(src ? src : find_last(*data, "url"));
    return address ? figure(*address) : std::string();
  }
  if (*type == "MEDIA") {
    // Only the first media item is looked at. If its ID is not in the media table, the address
    // held in the entity's own data is tried next.
    if (const std::string* id = string_at(pointer(*data, "/mediaItems/0/mediaId"))) {
      if (const auto it = t.media.find(*id); it != t.media.end()) return figure(it->second);
    }
    const std::string* address = string_at(pointer(*data, "/media_info/original_img_url"));
    return address ? figure(*address) : std::string();
  }
  return {};
}

}  // namespace

// Writes the blocks in order and gathers neighbouring list items under one list element, since the
// source has no element for the list itself. Without a block array the result is empty.
std::string x_article_blocks_to_html(const Value& article) {
  const Tables tables = build_tables(article);
  const Value* blocks = pointer(article, "/content/blocks");
  if (blocks == nullptr || !blocks->is_array()) return {};

  std::string out;
  std::string_view open_list;  // "", "ul" or "ol"
  const auto close_list = [&] {
    if (open_list.empty()) return;
    out += "</";
    out += open_list;
    out += ">";
    open_list = {};
  };
  // Stands in for array elements that are not objects: such an element reads as an unstyled block
  // without text, which writes nothing but still ends an open list.
  const Value no_block = Value::object();
  for (const Value& element : blocks->as_array()) {
    const Value& block = element.is_object() ? element : no_block;
    const std::string* type_text = string_at(find_last(block, "type"));
    const std::string_view type = type_text ? std::string_view(*type_text) : "unstyled";

    if (type == "unordered-list-item" || type == "ordered-list-item") {
      const std::string_view list = type == "unordered-list-item" ? "ul" : "ol";
      // Items of the same kind continue the open list. Two unordered items followed by an ordered
      // one give one list of two and then a new list of one.
      if (open_list != list) {
        close_list();
        out += "<";
        out += list;
        out += ">";
        open_list = list;
      }
      out += "<li>" + inner_html(block, tables) + "</li>";
      continue;
    }
    close_list();
    if (type == "atomic") {
      out += atomic_html(block, tables);
      continue;
    }
    const std::string inner = inner_html(block, tables);
    if (type == "header-one") {
      out += "<h1>" + inner + "</h1>";
    } else if (type == "header-two") {
      out += "<h2>" + inner + "</h2>";
    } else if (type == "header-three") {
      out += "<h3>" + inner + "</h3>";
    } else if (type == "blockquote") {
      out += "<blockquote><p>" + inner + "</p></blockquote>";
    } else if (!text::trim_white_space(inner).empty()) {
      // Unstyled and unknown types end up here. A paragraph of white space alone is dropped,
      // whereas the headings and quotes above are written even when empty.
      out += "<p>" + inner + "</p>";
    }
  }
  // Needed when the last block is a list item, as no later block would close the list.
  close_list();
  return out;
}

}  // namespace mirl::reading
