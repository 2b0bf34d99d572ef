/*
 * Makes what an article export needs: a random id, a cleaned file name part, a path not yet taken
 * and the head of a Markdown file. A name part loses refused characters first, then blanks on one
 * side, then its excess length. The path step uses its stem as given and adds a number only when
 * the name is taken. The functions share no state.
 */
#include "mirl/reading/export_helpers.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "util/text.hpp"

namespace mirl::reading {
namespace {

constexpr std::string_view kIdAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kMaxPartChars = 40;

// As long as a dot ends it: the dot and the white space before it.
std::string_view drop_trailing_dots(std::string_view s) {
  while (!s.empty() && s.back() == '.') s = text::trim_white_space_end(s.substr(0, s.size() - 1));
  return s;
}

bool entry_exists(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

bool is_dropped_file_name_char(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return false;
  }
}

Result<std::string> new_article_id(const io::RandomFill& fill) {
  std::array<std::uint8_t, 8> bytes{};
  MIRL_TRY_VOID(fill(bytes));
  std::uint64_t n = 0;
  // Byte 0 is the lowest, whatever the machine's byte order. If it is 37 and the rest are zero, n
  // is 37 and the id is "r110000000000": the lowest digit comes first.
  for (std::size_t i = 0; i < bytes.size(); ++i) n |= std::uint64_t{bytes[i]} << (8 * i);
  std::string id = "r";
  for (int i = 0; i < 12; ++i) {
    id += kIdAlphabet[n % 36];
    n /= 36;
  }
  return id;
}

std::string clean_file_name_part(std::string_view text, bool is_suffix) {
  std::string kept;
  kept.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto d = text::decode_at(text, i);
    if (!is_dropped_file_name_char(d.cp)) kept.append(text.substr(i, d.len));
    i += d.len;
  }
  std::string_view s = kept;
  // Only one side is trimmed, so a prefix keeps its closing blank and a suffix its opening one.
  // The suffix "a. ." loses dot, blank and dot in turn and becomes "a".
  s = is_suffix ? drop_trailing_dots(text::trim_white_space_end(s)) : text::trim_white_space_start(s);
  std::size_t end = 0;
  // Steps by whole characters, so the cut cannot split a UTF-8 sequence.
  for (std::size_t n = 0; end < s.size() && n < kMaxPartChars; ++n) end += text::decode_at(s, end).len;
  if (end < s.size()) {
    s = s.substr(0, end);
    // A cut suffix may end in a dot again; a blank it ends in stays.
    if (is_suffix) s = drop_trailing_dots(s);
  }
  return std::string(s);
}

std::filesystem::path unique_export_path(const std::filesystem::path& folder, std::string_view stem,
                                         std::string_view extension) {
  // lstat, not stat: a dangling link is taken too, or the export would be
  // written through it.
  auto candidate = folder / fmt::format("{}.{}", stem, extension);
  // With "a.md" taken, "a-2.md" is tried next. Nothing is created here: until the caller writes
  // the file, a second call returns the same path.
  for (std::uint64_t n = 2; entry_exists(candidate); ++n) {
    candidate = folder / fmt::format("{}-{}.{}", stem, n, extension);
  }
  return candidate;
}

std::string render_markdown_header(const ArticleHeaderFields& article, const std::optional<std::string>& body) {
  std::string out = fmt::format("# {}\n\n", article.title);
  if (article.byline) out += fmt::format("- 作者：{}\n", *article.byline);
  out += fmt::format("- 来源：{}\n", article.site_name);
  out += fmt::format("- 原始链接：{}\n\n", article.url);
  if (body) {
    const auto trimmed = text::trim_white_space(*body);
    if (!trimmed.empty()) {
      out += trimmed;
      out += '\n';
    }
  }
  return out;
}

std::string default_article_kind() { return "article"; }
std::string default_parse_status() { return "ok"; }
std::string default_revisit_type() { return "NONE"; }

}  // namespace mirl::reading
