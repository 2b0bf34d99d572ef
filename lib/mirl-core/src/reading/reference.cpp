/*
 * Writes saved readings as Markdown. export_reference_note turns one article into a note with YAML
 * front matter, and export_project_reading_index lists a project's articles in two sections split
 * by reading progress. Both take the article's context from get_article_detail and put a
 * placeholder where a text is empty. yaml_scalar keeps the front matter readable by leaving a
 * value plain only when yaml_plain_ok finds nothing in it that YAML would read differently.
 */
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "mirl/reading/db.hpp"
#include "mirl/reading/export.hpp"
#include "reading/db_internal.hpp"
#include "util/sqlite.hpp"
#include "util/text.hpp"

namespace mirl::reading {
namespace {

constexpr std::string_view kUnfilled = "（未填写）";
constexpr std::string_view kNoneListed = "（无）";

// The result may point into the field, so it must be used while that string is alive.
std::string_view reference_or_unfilled(const std::string& field) {
  return field.empty() ? kUnfilled : std::string_view(field);
}

// Control characters, the Unicode line and paragraph separators and the byte order mark. The test
// serves twice: yaml_plain_ok refuses the plain form on it, and yaml_scalar picks the characters
// to escape by it.
bool yaml_breaks_plain(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFEFF;
}

// Compares the whole value, ignoring ASCII case: "Yes" is reserved, while "yes please" can stay
// plain.
bool yaml_reserved_word(std::string_view v) {
  const std::string lower = text::ascii_lowered(v);
  for (std::string_view w : {"true", "false", "null", "~", "yes", "no", "on", "off"}) {
    if (lower == w) return true;
  }
  return false;
}

// Anything a YAML reader might take for a number: a digit first, or a sign
// or full stop before a digit or another full stop (".5", "+1", ".inf").
bool yaml_number_like(std::string_view v) {
  // front() needs a non-empty view; yaml_plain_ok has turned away empty values by then.
  const char c = v.front();
  if (text::is_ascii_digit(c)) return true;
  // A leading "-" does not reach this point, because yaml_plain_ok refuses it with the other
  // indicators.
  return c == '+' || c == '.';
}

bool yaml_plain_ok(std::string_view v) {
  // An empty plain scalar reads as null, and white space at either end would be lost on reading.
  if (v.empty() || text::trim_white_space(v).size() != v.size()) return false;
  if (v.find(": ") != std::string_view::npos || v.find(" #") != std::string_view::npos || v.back() == ':') {
    return false;
  }
  // These characters have a meaning to YAML only at the start of a value here, so just the first
  // one is tested.
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(v.front()) != std::string_view::npos) return false;
  if (yaml_reserved_word(v) || yaml_number_like(v)) return false;
  // Steps by whole characters, since U+2028 and the like take several bytes in UTF-8.
  for (std::size_t i = 0; i < v.size();) {
    const auto d = text::decode_at(v, i);
    if (yaml_breaks_plain(d.cp)) return false;
    i += d.len;
  }
  return true;
}

// Ends with a blank line, so blocks can be appended one after another.
void append_reading_block(std::string& out, std::string_view title, std::string_view url, const std::string& reason,
                          std::string_view id) {
  out += fmt::format("### {}\n\n- URL: {}\n- 收藏原因：{}\n- Bresk: reading://{}\n\n", title, url,
                     reference_or_unfilled(reason), id);
}

}  // namespace

// Falls back to a double-quoted scalar, the YAML style that has escapes: yes becomes "yes", and a
// value with a line break stays on one line as \n.
std::string yaml_scalar(std::string_view value) {
  if (yaml_plain_ok(value)) return std::string(value);
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size();) {
    const auto d = text::decode_at(value, i);
    switch (d.cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (yaml_breaks_plain(d.cp)) {
          out += fmt::format("\\u{:04X}", static_cast<std::uint32_t>(d.cp));
        } else {
          // Copies the original bytes of the character instead of encoding it again.
          out.append(value.substr(i, d.len));
        }
    }
    i += d.len;
  }
  out += '"';
  return out;
}

Result<std::string> export_reference_note(const ReadingStore& store, std::string_view id) {
  MIRL_TRY(ReadingArticleDetail detail, get_article_detail(store, id));
  const ReadingArticle& a = detail.article;
  const ReadingContext& c = detail.context;
  std::string out = "---\ntype: reading\n";
  out += fmt::format("title: {}\n", yaml_scalar(a.title));
  out += fmt::format("url: {}\n", yaml_scalar(a.url));
  out += fmt::format("parse_status: {}\n", yaml_scalar(c.parse_status));
  // Written without yaml_scalar, so a YAML reader sees a number and not a string.
  out += fmt::format("captured_at: {}\n---\n\n", a.added_at);
  out += fmt::format("# {}\n\n", a.title);
  if (a.byline) out += fmt::format("- 作者：{}\n", *a.byline);
  out += fmt::format("- 来源：{}\n", a.site_name);
  out += fmt::format("- 原始链接：{}\n", a.url);
  out += "\n# 收藏原因\n\n";
  out += reference_or_unfilled(c.saved_reason);
  out += "\n\n# 未来关注点\n\n";
  out += reference_or_unfilled(c.focus_questions);
  out += "\n\n# 复访条件\n\n";
  out += reference_or_unfilled(c.revisit_condition);
  out += "\n\n# 阅读笔记\n\n";
  out += reference_or_unfilled(c.personal_notes);
  // The link sections are left out when there are no links, unlike the four text sections above,
  // which keep their heading and show a placeholder.
  if (!c.project_links.empty()) {
    out += "\n# 关联项目\n\n";
    for (const ReadingLink& l : c.project_links) {
      out += "- " + l.reference;
      if (!l.label.empty()) out += "（" + l.label + "）";
      out += '\n';
    }
  }
  if (!c.task_links.empty()) {
    out += "\n# 关联任务\n\n";
    for (const ReadingLink& l : c.task_links) out += "- " + l.reference + "\n";
  }
  return out;
}

Result<std::string> export_project_reading_index(const ReadingStore& store, std::string_view project_ref) {
  struct Row {
    std::string id, title, url;
    std::uint32_t percent = 0;
  };
  std::vector<Row> rows;
  {
    MIRL_TRY(sqlite::Database db, open_reading_db(store));
    // Newest first; the loop below appends in row order, so both sections keep that order.
    READING_TRY(sqlite::Statement q,
                db.prepare("SELECT a.id, a.title, a.url, a.progress_percent FROM article_project_links l "
                           "JOIN articles a ON a.id = l.article_id WHERE l.project_ref = ?1 "
                           "ORDER BY a.added_at DESC"));
    READING_TRY_VOID(q.bind_text(1, project_ref));
    for (;;) {
      READING_TRY(bool more, q.step());
      if (!more) break;
      Row r;
      READING_TRY(r.id, q.column_text(0));
      READING_TRY(r.title, q.column_text(1));
      READING_TRY(r.url, q.column_text(2));
      READING_TRY(std::int64_t progress, q.column_int64(3));
      // The stored 32-bit number read unsigned: a negative one counts as read.
      r.percent = static_cast<std::uint32_t>(static_cast<std::int32_t>(progress));
      rows.push_back(std::move(r));
    }
  }
  // The details open connections of their own, so the query is done first.
  std::string to_read;
  std::string read;
  for (const Row& r : rows) {
    // An article whose details cannot be loaded ends the whole export with that error instead of
    // being skipped.
    MIRL_TRY(ReadingArticleDetail detail, get_article_detail(store, r.id));
    // 0 to 99 percent goes under the unread heading, 100 and above under the read one.
    append_reading_block(r.percent <= 99 ? to_read : read, r.title, r.url, detail.context.saved_reason, r.id);
  }
  std::string out = "# Reading References\n\n## 待阅读\n\n";
  // This placeholder takes a blank line after it because another heading follows; the last one
  // needs only its line end.
  out += to_read.empty() ? fmt::format("{}\n\n", kNoneListed) : to_read;
  out += "## 已阅读\n\n";
  out += read.empty() ? fmt::format("{}\n", kNoneListed) : read;
  return out;
}

}  // namespace mirl::reading
