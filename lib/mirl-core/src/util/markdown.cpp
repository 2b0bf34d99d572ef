/*
 * Turns markdown into byte offsets of its headings, list items and task boxes, and separately
 * renders it to HTML, both through cmark-gfm. A scan splits the text into lines the way cmark
 * does, parses it, then walks the node tree once and converts cmark's 1-based line and column
 * positions into offsets. Where those positions are missing or too loose, as for task boxes and
 * setext underlines, the source bytes are read again. Offsets stay relative to the scanned text
 * during the walk and gain the caller's base before they are returned.
 */
#include "util/markdown.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace mirl::markdown {

// Breaks leave no space behind: the pieces "Foo", a soft break and "bar" join to "Foobar".
std::string Heading::plain_text() const {
  std::string out;
  for (const auto& p : pieces) {
    if (p.kind == PieceKind::Text || p.kind == PieceKind::Code) out += p.text;
  }
  return out;
}

namespace {

struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterDeleter {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

// Lines as cmark counts them: "\n", "\r\n" and a lone "\r" each end a line.
struct CmarkLines {
  // Both vectors hold one entry per line, and the gap between a content end and the next start is
  // the line ending. "a\r\nb" gives starts 0, 3 and content ends 1, 4. Text ending in a newline
  // gets a last empty line and empty text has one line, so neither vector is ever empty.
  std::vector<std::size_t> starts;
  std::vector<std::size_t> content_ends;

  explicit CmarkLines(std::string_view s) {
    std::size_t i = 0;
    starts.push_back(0);
    while (i < s.size()) {
      char c = s[i];
      if (c == '\n' || c == '\r') {
        content_ends.push_back(i);
        i += (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
        starts.push_back(i);
      } else {
        ++i;
      }
    }
    content_ends.push_back(s.size());
  }

  std::size_t count() const { return starts.size(); }

  // Offset of a 1-based (line, column); column 0 is the end of the line before.
  std::size_t start_offset(int line, int col) const {
    if (line < 1) return 0;
    // A line past the end falls back to the last one, which keeps the index in range.
    std::size_t l = std::min<std::size_t>(static_cast<std::size_t>(line), count()) - 1;
    if (col < 1) return starts[l];
    return std::min(starts[l] + static_cast<std::size_t>(col - 1), content_ends[l]);
  }

  // Exclusive end offset of an inclusive (line, column).
  std::size_t end_offset(int line, int col) const {
    if (line < 1) return 0;
    std::size_t l = std::min<std::size_t>(static_cast<std::size_t>(line), count()) - 1;
    if (col < 1) return l == 0 ? 0 : content_ends[l - 1];
    // An inclusive 1-based column equals the exclusive 0-based end: on a line starting at 6,
    // columns 1 to 3 are bytes 6 to 8 and the result is 9.
    return std::min(starts[l] + static_cast<std::size_t>(col), content_ends[l]);
  }

  std::string_view line_text(std::string_view s, std::size_t l) const {
    return s.substr(starts[l], content_ends[l] - starts[l]);
  }
};

// Works backwards: drops trailing blanks, takes the run of one repeated "=" or "-", then allows
// nothing before it but blanks and the ">" of block quotes. "> ---" passes with its run starting
// at index 2; "- ---" fails on the bullet.
bool is_setext_underline(std::string_view line) {
  std::size_t n = line.size();
  while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\t')) --n;
  if (n == 0) return false;
  char c = line[n - 1];
  if (c != '=' && c != '-') return false;
  std::size_t i = n;
  while (i > 0 && line[i - 1] == c) --i;
  for (std::size_t k = 0; k < i; ++k) {
    if (line[k] != ' ' && line[k] != '\t' && line[k] != '>') return false;
  }
  return true;
}

// The "[", box, "]" of a task-list item: right after its bullet or number
// and the padding, or (an item whose first line is empty) the first "[" of
// the item. cmark-gfm does not report it.
bool find_marker(std::string_view s, std::size_t item_start, std::size_t item_end, TaskMarker& out) {
  // Writes to `out` only on a full match, so a failed try leaves it untouched. For "- [x] a" with
  // the item at 0, p is 2 and the marker spans 2 to 5 with box 'x'.
  auto check = [&](std::size_t p) {
    if (p + 3 > s.size()) return false;
    char b = s[p + 1];
    if (s[p] != '[' || s[p + 2] != ']' || (b != ' ' && b != 'x' && b != 'X')) return false;
    out.start = p;
    out.end = p + 3;
    out.box = b;
    out.checked = b != ' ';
    return true;
  };
  std::size_t p = item_start;
  if (p < s.size() && (s[p] == '-' || s[p] == '+' || s[p] == '*')) {
    ++p;
  } else {
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    if (p < s.size() && (s[p] == '.' || s[p] == ')')) ++p;
  }
  std::size_t q = p;
  while (q < s.size() && (s[q] == ' ' || s[q] == '\t')) ++q;
  if (check(q)) return true;
  std::size_t limit = std::min(item_end, s.size());
  // Only the first "[" is tried: if it opens something else, such as a link, the item yields no
  // marker.
  for (std::size_t r = p; r < limit; ++r) {
    if (s[r] == '[') return check(r);
  }
  return false;
}

cmark_syntax_extension* tasklist_extension() { return gfm_extension("tasklist"); }

}  // namespace

cmark_syntax_extension* gfm_extension(const char* name) {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
  return cmark_find_syntax_extension(name);
}

std::string render_html(std::string_view markdown, int options, std::initializer_list<const char*> extensions) {
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(options));
  for (const char* name : extensions) {
    // Extensions have to be attached before text is fed; names that cmark does not know are passed
    // over.
    if (cmark_syntax_extension* ext = gfm_extension(name)) cmark_parser_attach_syntax_extension(parser.get(), ext);
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, NodeDeleter> doc(cmark_parser_finish(parser.get()));
  if (!doc) return {};
  // The renderer is handed the parser's own extension list, so the parser has to stay alive until
  // here.
  char* rendered = cmark_render_html(doc.get(), options, cmark_parser_get_syntax_extensions(parser.get()));
  std::string out = rendered != nullptr ? rendered : "";
  std::free(rendered);
  return out;
}

Scan scan(std::string_view text, std::size_t base) {
  Scan out;
  // cmark turns NUL into U+FFFD (three bytes), which would shift every later
  // column on that line; a one-byte stand-in keeps columns equal to offsets.
  std::string copy;
  std::string_view input = text;
  if (text.find('\0') != std::string_view::npos) {
    copy.assign(text);
    std::replace(copy.begin(), copy.end(), '\0', '\x01');
    // `input` now views `copy`, which therefore has to live as long as the scan. The lengths are
    // equal, so offsets found in one hold in the other.
    input = copy;
  }
  CmarkLines lines(input);

  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_SOURCEPOS));
  if (cmark_syntax_extension* ext = tasklist_extension()) cmark_parser_attach_syntax_extension(parser.get(), ext);
  cmark_parser_feed(parser.get(), input.data(), input.size());
  std::unique_ptr<cmark_node, NodeDeleter> doc(cmark_parser_finish(parser.get()));
  if (!doc) return out;

  std::unique_ptr<cmark_iter, IterDeleter> it(cmark_iter_new(doc.get()));
  // Points into `out.headings`, whose elements may move when it grows. Headings cannot nest, so
  // the exit event clears the pointer before the next heading is pushed.
  Heading* open_heading = nullptr;
  cmark_event_type ev;
  while ((ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE) {
    cmark_node* node = cmark_iter_get_node(it.get());
    cmark_node_type type = cmark_node_get_type(node);
    if (type == CMARK_NODE_HEADING) {
      if (ev == CMARK_EVENT_ENTER) {
        Heading h;
        h.level = cmark_node_get_heading_level(node);
        int sl = cmark_node_get_start_line(node);
        h.start = lines.start_offset(sl, cmark_node_get_start_column(node));
        std::size_t first = static_cast<std::size_t>(std::max(sl, 1)) - 1;
        std::size_t last = first;
        std::string_view first_line = lines.line_text(input, std::min(first, lines.count() - 1));
        std::size_t col = h.start - lines.starts[std::min(first, lines.count() - 1)];
        std::size_t hashes = 0;
        while (col + hashes < first_line.size() && first_line[col + hashes] == '#') ++hashes;
        // ATX needs one to six "#" followed by a blank or the line end: "## a" counts 2 and
        // passes, while "#tag" can only be the text of a setext heading.
        bool atx = hashes >= 1 && hashes <= 6 &&
                   (col + hashes == first_line.size() || first_line[col + hashes] == ' ' ||
                    first_line[col + hashes] == '\t');
        if (!atx) {
          // cmark's end of a setext heading may run into the next line; the
          // underline is the first underline-shaped line after the start.
          h.setext = true;
          int el = cmark_node_get_end_line(node);
          std::size_t bound = std::min<std::size_t>(static_cast<std::size_t>(std::max(el, sl)), lines.count());
          for (std::size_t l = first + 1; l < bound; ++l) {
            if (is_setext_underline(lines.line_text(input, l))) {
              last = l;
              break;
            }
          }
        }
        h.end = lines.content_ends[std::min(last, lines.count() - 1)];
        out.headings.push_back(std::move(h));
        open_heading = &out.headings.back();
      } else {
        open_heading = nullptr;
      }
      continue;
    }
    if (ev != CMARK_EVENT_ENTER) continue;
    // Containers such as emphasis add no piece themselves, but the walk still enters their
    // children, so "*a*" contributes the text "a".
    if (open_heading) {
      switch (type) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE: {
          const char* lit = cmark_node_get_literal(node);
          std::string piece = lit ? lit : "";
          std::replace(piece.begin(), piece.end(), '\x01', '\0');
          open_heading->pieces.push_back({type == CMARK_NODE_TEXT ? PieceKind::Text : PieceKind::Code, piece});
          break;
        }
        case CMARK_NODE_SOFTBREAK: open_heading->pieces.push_back({PieceKind::SoftBreak, {}}); break;
        case CMARK_NODE_LINEBREAK: open_heading->pieces.push_back({PieceKind::HardBreak, {}}); break;
        default: break;
      }
      continue;
    }
    if (type == CMARK_NODE_ITEM) {
      ListItem item;
      item.start = lines.start_offset(cmark_node_get_start_line(node), cmark_node_get_start_column(node));
      item.end = lines.end_offset(cmark_node_get_end_line(node), cmark_node_get_end_column(node));
      // Keeps the range from turning negative when the reported end lies before the start.
      item.end = std::max(item.end, item.start);
      const char* ts = cmark_node_get_type_string(node);
      item.task = ts && std::strcmp(ts, "tasklist") == 0;
      if (item.task) {
        TaskMarker m;
        // Searched before `base` is added, because find_marker indexes into `input`. An item whose
        // box is not found stays a task but adds no marker.
        if (find_marker(input, item.start, item.end, m)) {
          m.start += base;
          m.end += base;
          out.markers.push_back(m);
        }
      }
      item.start += base;
      item.end += base;
      out.items.push_back(item);
    }
  }
  for (auto& h : out.headings) {
    h.start += base;
    h.end += base;
  }
  std::stable_sort(out.markers.begin(), out.markers.end(),
                   [](const TaskMarker& a, const TaskMarker& b) { return a.start < b.start; });
  return out;
}

}  // namespace mirl::markdown
