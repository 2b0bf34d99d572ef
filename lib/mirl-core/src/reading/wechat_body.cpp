#include "reading/wechat_body.hpp"

#include <algorithm>
#include <string>

#include "mirl/reading/html_text.hpp"
#include "util/text.hpp"

namespace mirl::reading {
namespace {

constexpr std::size_t npos = std::string_view::npos;

std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// One search from `from`, its cost counted.
template <class Needle>
std::size_t find_counted(std::string_view s, Needle needle, std::size_t from, std::size_t* scanned) {
  const std::size_t hit = s.find(needle, from);
  if (scanned != nullptr && from < s.size()) *scanned += (hit == npos ? s.size() : hit) - from;
  return hit;
}

// Whether the tag name found at `at` (length `len`) ends right there.
bool tag_name_ends(std::string_view s, std::size_t at, std::size_t len) {
  if (at == npos || at + len >= s.size()) return false;
  const char c = s[at + len];
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '/' || c == '>';
}

// The next occurrence of a needle at or after a position that only grows:
// searched again only once the position has passed the last one found, so
// the text is walked once whatever the page holds.
class NextHit {
 public:
  NextHit(std::string_view s, std::string_view needle, std::size_t* scanned)
      : s_(s), needle_(needle), scanned_(scanned) {}

  std::size_t at_or_after(std::size_t pos) {
    if (!searched_ || (hit_ != npos && hit_ < pos)) {
      hit_ = find_counted(s_, needle_, pos, scanned_);
      searched_ = true;
    }
    return hit_;
  }

 private:
  std::string_view s_;
  std::string_view needle_;
  std::size_t* scanned_;
  std::size_t hit_ = npos;
  bool searched_ = false;
};

}  // namespace

std::optional<std::string_view> wechat_body(std::string_view s, std::size_t* scanned) {
  std::size_t pos = 0;
  std::size_t inner = 0;
  while (true) {
    const std::size_t open = find_counted(s, "<div", pos, scanned);
    if (open == npos) return std::nullopt;
    const std::size_t gt = find_counted(s, '>', open, scanned);
    if (gt == npos) return std::nullopt;
    const std::string_view tag = s.substr(open, gt + 1 - open);
    if (tag.find("id=\"js_content\"") != npos || tag.find("id='js_content'") != npos ||
        tag.find("rich_media_content") != npos) {
      inner = gt + 1;
      break;
    }
    pos = gt + 1;
  }
  std::size_t depth = 1;
  pos = inner;
  std::size_t end = s.size();
  NextHit opens(s, "<div", scanned);
  NextHit closes(s, "</div", scanned);
  while (true) {
    const std::size_t open = opens.at_or_after(pos);
    const std::size_t close = closes.at_or_after(pos);
    const bool open_counts = tag_name_ends(s, open, 4);
    const bool close_counts = tag_name_ends(s, close, 5);
    if (open_counts && (!close_counts || open < close)) {
      const std::size_t gt = find_counted(s, '>', open, scanned);
      if (gt == npos) return std::nullopt;
      ++depth;
      pos = gt + 1;
    } else if (close_counts) {
      if (depth == 1) {
        end = close;
        break;
      }
      const std::size_t gt = find_counted(s, '>', close, scanned);
      if (gt == npos) return std::nullopt;
      --depth;
      pos = gt + 1;
    } else if (open != npos || close != npos) {
      // Only tags such as <divider> or </divider> ahead: step over the first
      // of them rather than taking the rest of the page.
      pos = std::min(open, close) + 4;
    } else {
      break;  // no closing tag: runs to the end of the page
    }
  }
  const std::string_view body = text::trim_white_space(s.substr(inner, end - inner));
  if (scalar_count(strip_html_tags(body)) < 20) return std::nullopt;
  return body;
}

}  // namespace mirl::reading
