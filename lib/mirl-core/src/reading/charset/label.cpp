// Which label a fetched page names: the Content-Type rule, then the sniff of
// the body's first bytes, then the Encoding Standard's table.

#include <algorithm>
#include <string>
#include <unordered_map>

#include "mirl/reading/charset.hpp"
#include "reading/charset/labels.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "util/utf8_text.hpp"

namespace mirl::reading {
namespace {

}  // namespace

std::optional<std::string> charset_label_from_content_type(std::optional<std::string_view> content_type) {
  if (!content_type) return std::nullopt;
  const bool visible = std::all_of(content_type->begin(), content_type->end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b <= 0x7E) || b == '\t';
  });
  if (!visible) return std::nullopt;
  std::string_view rest = *content_type;
  for (;;) {
    const auto semi = rest.find(';');
    const std::string_view piece = text::trim_white_space(rest.substr(0, semi));
    // Only the lower-case spelling counts.
    if (piece.starts_with("charset=")) {
      std::string_view value = piece.substr(8);
      while (!value.empty() && value.front() == '"') value.remove_prefix(1);
      while (!value.empty() && value.back() == '"') value.remove_suffix(1);
      std::string label(value);
      text::ascii_lower(label);
      return label;
    }
    if (semi == std::string_view::npos) return std::nullopt;
    rest = rest.substr(semi + 1);
  }
}

std::optional<std::string> sniff_charset_label(std::string_view body) {
  std::string head = util::utf8_lossy(body.substr(0, std::min(body.size(), kCharsetSniffBytes)));
  text::ascii_lower(head);
  // Compiled at each call: cheap beside the download it follows.
  const util::Regex declaration(R"re(charset\s*=\s*["']?\s*([a-z0-9_\-]+))re");
  if (!declaration.valid()) return std::nullopt;
  const auto m = declaration.find(head);
  if (!m || !m->groups[1]) return std::nullopt;
  return std::string(*m->groups[1]);
}

std::optional<std::string_view> encoding_for_label(std::string_view label) {
  static const std::unordered_map<std::string_view, std::string_view> index = [] {
    std::unordered_map<std::string_view, std::string_view> map;
    for (const auto& group : charset::label_table()) {
      for (std::string_view l : group.labels) map.emplace(l, group.encoding);
    }
    return map;
  }();
  std::string key(text::trim_ascii_ws(label));
  text::ascii_lower(key);
  const auto it = index.find(key);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

}  // namespace mirl::reading
