#pragma once
// Byte positions of the blocks the task file cares about, read with
// cmark-gfm (CommonMark + the task-list extension, nothing else).

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

struct cmark_syntax_extension;

namespace mirl::markdown {

// One of cmark-gfm's own extensions ("table", "strikethrough", "tasklist"),
// registered once per process; null when unknown.
cmark_syntax_extension* gfm_extension(const char* name);

// cmark-gfm's HTML of `markdown`, parsed and written with these CMARK_OPT_*
// options and the named extensions attached.
std::string render_html(std::string_view markdown, int options, std::initializer_list<const char*> extensions);

enum class PieceKind { Text, Code, SoftBreak, HardBreak };

struct HeadingPiece {
  PieceKind kind = PieceKind::Text;
  std::string text;  // empty for breaks
  bool operator==(const HeadingPiece&) const = default;
};

struct Heading {
  int level = 0;
  bool setext = false;
  std::size_t start = 0;  // first byte of the heading's first line content
  std::size_t end = 0;    // content end of its last line (the underline for setext)
  std::vector<HeadingPiece> pieces;

  // Text and code pieces joined; breaks dropped.
  std::string plain_text() const;
  bool operator==(const Heading&) const = default;
};

struct TaskMarker {
  std::size_t start = 0;  // the "["
  std::size_t end = 0;    // just after the "]"
  char box = ' ';
  bool checked = false;
  bool operator==(const TaskMarker&) const = default;
};

struct ListItem {
  std::size_t start = 0;  // the bullet or number
  std::size_t end = 0;    // end of the item's last content byte
  bool task = false;
  bool operator==(const ListItem&) const = default;
};

struct Scan {
  std::vector<Heading> headings;
  std::vector<TaskMarker> markers;
  std::vector<ListItem> items;
};

// Scans `text`; every offset is into `text` plus `base`.
Scan scan(std::string_view text, std::size_t base = 0);

}  // namespace mirl::markdown
