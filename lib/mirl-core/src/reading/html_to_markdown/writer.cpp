/*
 * Builds Markdown in two stages: inline content gathers in block_, and ending the block writes it
 * to out_ line by line behind the prefixes of the open quotes and list items. Separators, spaces,
 * hard breaks and inline openers are held as pending state and written only once content follows,
 * so empty elements leave no stray marks. Inside a table cell, ending a block only asks for a
 * space, and the text stays in block_ until end_cell() returns it. Callers must pair each open
 * with its close, and finish() comes last because it moves the output out.
 */
#include "reading/html_to_markdown/writer.hpp"

#include <algorithm>

namespace mirl::reading::markdown_out {
namespace {

// The floor limits the stripping to the prefix just added, so earlier output is left alone.
void rstrip_spaces(std::string& s, std::size_t floor) {
  while (s.size() > floor && s.back() == ' ') s.pop_back();
}

bool all_same(std::string_view word, char c) {
  return std::all_of(word.begin(), word.end(), [c](char x) { return x == c; });
}

}  // namespace

void escape_text(std::string_view text, bool pipe, std::string& out) {
  for (const char c : text) {
    switch (c) {
      case '\\': case '`': case '*': case '_': case '[': case ']': case '<': case '>': case '&': case '~':
        out += '\\';
        break;
      case '|':
        if (pipe) out += '\\';
        break;
      default: break;
    }
    out += c;
  }
}

std::string link_destination(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (const char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    // "(" becomes "%28". A "%" passes through, so addresses already encoded are not encoded twice,
    // and so do bytes from 0x80 up.
    if (c <= 0x20 || c == 0x7F || c == '(' || c == ')' || c == '<' || c == '>') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

// ---- containers ----

void Writer::open_quote() {
  // The text so far is written before the container is added, or it would get the new prefix.
  end_block();
  if (cell_ > 0) return;
  if (containers_.size() < kMaxPrefixDepth) {
    containers_.push_back({"> ", "> ", false});
  } else {
    ++hidden_depth_;
  }
}

void Writer::open_item(std::string_view marker) {
  end_block();
  if (cell_ > 0) return;
  if (containers_.size() < kMaxPrefixDepth) {
    // The marker is due on the first line only; after "3. " the following lines are indented by
    // three spaces.
    containers_.push_back({std::string(marker), std::string(marker.size(), ' '), true});
  } else {
    ++hidden_depth_;
  }
}

void Writer::close_container() {
  end_block();
  if (cell_ > 0) return;
  // Levels past the limit are the innermost ones, so they are closed before any real container.
  if (hidden_depth_ > 0) {
    --hidden_depth_;
  } else if (!containers_.empty()) {
    containers_.pop_back();
  }
  sep_ = Sep::Blank;
}

void Writer::tight_item_start() {
  if (sep_ == Sep::Blank) sep_ = Sep::Newline;
}

// ---- lines ----

void Writer::write_separator() {
  // A Newline separator needs nothing here, because write_line() starts with a line break itself.
  if (!out_.empty() && sep_ == Sep::Blank) {
    out_ += '\n';
    const std::size_t floor = out_.size();
    // Only the containers that already hold lines: a quote or item that
    // starts after the blank line must not start before it.
    for (const Container& c : containers_) {
      if (!c.started) break;
      out_ += c.continuation;
    }
    rstrip_spaces(out_, floor);
  }
  sep_ = Sep::None;
}

void Writer::write_line(std::string_view line) {
  // The break goes before each line rather than after it, so the output does not end in one.
  if (!out_.empty()) out_ += '\n';
  const std::size_t floor = out_.size();
  for (Container& c : containers_) {
    out_ += c.marker_pending ? c.marker : c.continuation;
    c.marker_pending = false;
    c.started = true;
  }
  if (line.empty()) rstrip_spaces(out_, floor);
  out_ += line;
}

void Writer::write_lines(std::string_view text) {
  // The separator belongs before the first line only; empty lines within the text still get their
  // prefixes.
  write_separator();
  while (true) {
    const std::size_t nl = text.find('\n');
    write_line(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// ---- blocks ----

void Writer::flush_block() {
  // Inlines still open are closed innermost first and marked unwritten, so the next block opens
  // them again: a "b" around two paragraphs gives "**a**" and "**b**".
  for (auto it = inlines_.rbegin(); it != inlines_.rend(); ++it) {
    if (it->written) {
      block_ += it->close;
      it->written = false;
    }
  }
  if (!block_.empty()) {
    if (heading_ > 0) {
      // A closing run of # would be read as the heading's end marker.
      if (block_.back() == '#') block_.insert(block_.find_last_not_of('#') + 1, 1, '\\');
      std::string line(static_cast<std::size_t>(heading_), '#');
      line += ' ';
      line += block_;
      write_lines(line);
    } else {
      write_lines(block_);
    }
    // Set only when something was written, so an empty block does not change the separator already
    // requested.
    sep_ = Sep::Blank;
  }
  block_.clear();
  heading_ = 0;
  pending_space_ = pending_break_ = false;
}

void Writer::end_block() {
  if (cell_ > 0) {
    pending_space_ = true;
    return;
  }
  flush_block();
}

void Writer::begin_heading(int level) {
  end_block();
  // Set after end_block(), because flushing resets the level to 0.
  if (cell_ == 0) heading_ = std::clamp(level, 1, 6);
}

void Writer::rule() {
  end_block();
  if (cell_ > 0) return;
  write_separator();
  write_line("---");
  sep_ = Sep::Blank;
}

void Writer::code_block(std::string_view language, std::string_view code) {
  end_block();
  std::size_t longest = 0;
  for (std::size_t i = 0; i < code.size();) {
    if (code[i] != '`') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < code.size() && code[i] == '`') ++i;
    longest = std::max(longest, i - start);
  }
  // At least three backticks and one more than the longest run in the code; code containing "```"
  // gets a fence of four.
  const std::string fence(std::max<std::size_t>(3, longest + 1), '`');
  write_separator();
  write_line(fence + std::string(language));
  // The separator was already used up above, so no blank line appears after the opening fence.
  write_lines(code);
  write_line(fence);
  sep_ = Sep::Blank;
}

void Writer::table(const std::vector<std::vector<std::string>>& rows) {
  end_block();
  std::size_t columns = 0;
  for (const auto& r : rows) columns = std::max(columns, r.size());
  // Without any cell nothing is written; past this point rows.front() exists.
  if (columns == 0) return;
  write_separator();
  // Only the header and the delimiter row need every column; shorter body
  // rows are filled in by the reader.
  const auto row_line = [](const std::vector<std::string>& cells, std::size_t width) {
    std::string line = "|";
    for (std::size_t i = 0; i < std::max(width, cells.size()); ++i) {
      line += ' ';
      if (i < cells.size()) line += cells[i];
      line += " |";
    }
    return line;
  };
  // The header is padded to the widest row: one cell of three gives "| a |  |  |".
  write_line(row_line(rows.front(), columns));
  std::string delimiter = "|";
  for (std::size_t i = 0; i < columns; ++i) delimiter += " --- |";
  write_line(delimiter);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    if (!rows[r].empty()) write_line(row_line(rows[r], 0));
  }
  sep_ = Sep::Blank;
}

// ---- cells ----

void Writer::begin_cell() {
  // Must run before the count rises, so text ahead of the cell is written out and does not end up
  // in it.
  end_block();
  ++cell_;
}

std::string Writer::end_cell() {
  for (auto it = inlines_.rbegin(); it != inlines_.rend(); ++it) {
    if (it->written) {
      block_ += it->close;
      it->written = false;
    }
  }
  std::string cell = std::move(block_);
  block_.clear();
  pending_space_ = pending_break_ = false;
  if (cell_ > 0) --cell_;
  return cell;
}

// ---- inline ----

void Writer::emit_pending() {
  // A break wins over a space, and both are dropped at the start of a line. In a heading or cell,
  // which must stay on one line, the break becomes a space.
  if (pending_break_ && !at_line_start()) {
    if (heading_ > 0 || cell_ > 0) {
      block_ += ' ';
    } else {
      block_ += "\\\n";
    }
  } else if (pending_space_ && !at_line_start()) {
    block_ += ' ';
  }
  pending_space_ = pending_break_ = false;
  // Openers follow the pending space, outermost first, so the space stays outside the delimiters:
  // "a<b> b</b>" gives "a **b**".
  for (Inline& i : inlines_) {
    if (!i.written) {
      // "!" right before a link would make it an image.
      if (i.open.front() == '[' && !block_.empty() && block_.back() == '!') block_.insert(block_.size() - 1, 1, '\\');
      block_ += i.open;
      i.written = true;
    }
  }
}

void Writer::text(std::string_view raw) {
  std::size_t i = 0;
  const std::size_t n = raw.size();
  while (i < n) {
    if (is_html_space(raw[i])) {
      pending_space_ = true;
      while (i < n && is_html_space(raw[i])) ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && !is_html_space(raw[j])) ++j;
    const std::string_view word = raw.substr(i, j - i);
    i = j;
    emit_pending();
    if (at_line_start() && heading_ == 0 && cell_ == 0) {
      // A word that would open a block when it starts a line.
      const char c = word.front();
      if (c == '#') {
        const std::size_t hashes = word.find_first_not_of('#');
        // Up to six "#" standing alone would make a heading; "#tag" needs no escape.
        if (hashes == std::string_view::npos && word.size() <= 6) block_ += '\\';
      } else if ((c == '+' || c == '-' || c == '=') && all_same(word, c)) {
        block_ += '\\';
      } else if (c >= '0' && c <= '9') {
        const std::size_t digits = word.find_first_not_of("0123456789");
        // "12." becomes "12\." so it does not start a list, while "1.5" stays because more follows
        // the dot.
        if (digits != std::string_view::npos && digits <= 9 && digits + 1 == word.size() &&
            (word[digits] == '.' || word[digits] == ')')) {
          block_ += word.substr(0, digits);
          block_ += '\\';
          block_ += word[digits];
          continue;
        }
      }
    }
    escape_text(word, cell_ > 0, block_);
  }
}

void Writer::raw(std::string_view markdown) {
  emit_pending();
  block_ += markdown;
}

void Writer::open_inline(std::string open, std::string close) {
  inlines_.push_back({std::move(open), std::move(close), false});
}

void Writer::close_inline() {
  if (inlines_.empty()) return;
  // An inline that never had content is removed without a trace.
  if (inlines_.back().written) block_ += inlines_.back().close;
  inlines_.pop_back();
}

// A cell still open is dropped with its text, then the last block is written.
std::string Writer::finish() {
  while (cell_ > 0) end_cell();
  flush_block();
  return std::move(out_);
}

}  // namespace mirl::reading::markdown_out
