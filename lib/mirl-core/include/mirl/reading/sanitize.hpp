#pragma once
// The allow-list sanitiser every shown article, imported page, note and
// knowledge document passes, and the rendering of notes written in Markdown.

#include <cstdint>
#include <string>
#include <string_view>

namespace mirl::reading {

// Parses html as the content of a div, keeps what the library allow-list
// allows and returns it serialised. Never fails.
std::string build_html_sanitizer(std::string_view html);

// A style attribute's value reduced to its acceptable declarations, joined
// with "; ".
std::string filter_style_value(std::string_view value);
bool is_safe_style_declaration(std::string_view declaration);

struct RenderedNote {
  std::string title;
  std::string excerpt;       // first 120 characters of the plain text
  std::string content_html;  // sanitised with the note allow-list
  std::uint32_t word_count = 0;       // characters of the Markdown text
  std::uint32_t reading_minutes = 1;  // word_count / 400 rounded up, at least 1
};

RenderedNote render_note(std::string_view markdown);
// The note's text without block markup, on one line.
std::string note_plain_text(std::string_view markdown);
// plain: note_plain_text of the same Markdown.
std::string note_title(std::string_view markdown, std::string_view plain);

}  // namespace mirl::reading
