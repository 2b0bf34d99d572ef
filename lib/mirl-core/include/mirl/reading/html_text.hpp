#pragma once
// Text operations on HTML held as text: escaping, the common entities, white
// space, tags, attributes, meta elements, cuts and word counts. No HTML tree
// is built; every function is pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirl::reading {

// "&", "<" and ">" escaped.
std::string escape_html_text(std::string_view text);

// "&", "<", ">" and the double quote escaped; safe inside double quotes only.
std::string escape_html_attr(std::string_view text);

// &amp; &lt; &gt; &quot; &#39; &nbsp; replaced, one pass each in this order.
std::string decode_html_entities(std::string_view text);

// The words (split at Unicode white space) joined by single spaces.
std::string collapse_whitespace(std::string_view text);

// Tags replaced by spaces, entities decoded, white space collapsed.
std::string strip_html_tags(std::string_view html);

// The decoded double-quoted value of `name` in a tag's attribute text; the
// name is part of the pattern as it stands.
std::optional<std::string> html_attr_value(std::string_view attrs, std::string_view name);

// The decoded, collapsed content of the meta element whose property or name
// is `key`; absent when not found or empty.
std::optional<std::string> meta_content(std::string_view html, std::string_view key);

// The decoded content of the first og:image or twitter:image meta element.
std::optional<std::string> og_image_url(std::string_view html);

// The text, or its first `max_chars` characters and "…".
std::string truncate_chars(std::string_view text, std::size_t max_chars);

struct WordCount {
  std::uint32_t word_count = 0;
  std::uint32_t reading_minutes = 0;
  bool operator==(const WordCount&) const = default;
};

// The characters count_words counts one by one.
bool counts_as_cjk(char32_t c);

// CJK characters count one each (400 a minute), other words one each (230 a
// minute).
WordCount count_words(std::string_view text);

}  // namespace mirl::reading
