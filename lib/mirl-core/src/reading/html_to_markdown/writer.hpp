#pragma once
// The Markdown text under construction: the open quotes and list items whose
// prefixes start every line, the inline text of the block being built, and
// the separators between blocks. Every operation costs at most the text it
// adds plus a bounded prefix, so the output stays linear in the input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirl::reading::markdown_out {

// Quote and list prefixes stop growing past this many levels; deeper
// content is written at the deepest level kept.
inline constexpr std::size_t kMaxPrefixDepth = 64;

// The white space HTML collapses in running text.
inline bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// `\`, `` ` ``, `*`, `_`, `[`, `]`, `<`, `>`, `&`, `~` escaped (and `|` when
// `pipe`); a backslash is added to `out`.
void escape_text(std::string_view text, bool pipe, std::string& out);

// An address as a link destination: space, parentheses, angle brackets and
// control characters percent-encoded.
std::string link_destination(std::string_view url);

class Writer {
 public:
  // ---- containers ----
  void open_quote();
  // marker: "- " or "3. "; continuation lines are indented by its width.
  void open_item(std::string_view marker);
  void close_container();
  // The next list item follows its sibling without a blank line.
  void tight_item_start();
  // Whether the innermost container has written a line.
  bool item_started() const { return hidden_depth_ > 0 || (!containers_.empty() && containers_.back().started); }

  // ---- blocks ----
  // Ends the block being built (its text is written out) and asks for a
  // blank line before the next one.
  void end_block();
  void begin_heading(int level);
  void rule();
  void code_block(std::string_view language, std::string_view code);
  // Rows of cells already escaped; the first row is the header.
  void table(const std::vector<std::vector<std::string>>& rows);

  // ---- table cells: blocks inside collapse to spaces ----
  void begin_cell();
  std::string end_cell();
  bool in_cell() const { return cell_ > 0; }

  // ---- inline ----
  // Text as HTML shows it: white space runs collapse to one space.
  void text(std::string_view raw);
  // Markdown written as it stands, after any pending space and openers.
  void raw(std::string_view markdown);
  void space() { pending_space_ = true; }
  void hard_break() { pending_break_ = true; }
  // Delimiters written only when content arrives before the matching close.
  void open_inline(std::string open, std::string close);
  void close_inline();
  // Whether the innermost open inline has had content.
  bool inline_written() const { return !inlines_.empty() && inlines_.back().written; }

  // Bytes written out so far (blocks already ended).
  std::size_t written() const { return out_.size(); }
  std::string finish();

 private:
  struct Container {
    std::string marker;        // first line of a list item
    std::string continuation;  // every other line
    bool marker_pending = false;
    bool started = false;  // has written a line
  };
  struct Inline {
    std::string open;
    std::string close;
    bool written = false;
  };
  enum class Sep : std::uint8_t { None, Newline, Blank };

  bool at_line_start() const { return block_.empty() || block_.back() == '\n'; }
  void emit_pending();
  void flush_block();
  void write_separator();
  void write_line(std::string_view line);
  void write_lines(std::string_view text);

  std::string out_;
  std::vector<Container> containers_;  // at most kMaxPrefixDepth
  std::size_t hidden_depth_ = 0;       // containers past the limit
  std::string block_;
  int heading_ = 0;
  Sep sep_ = Sep::None;
  bool pending_space_ = false;
  bool pending_break_ = false;
  std::vector<Inline> inlines_;
  int cell_ = 0;
};

}  // namespace mirl::reading::markdown_out
