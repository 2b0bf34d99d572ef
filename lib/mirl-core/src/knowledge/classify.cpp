// What kind of document a path is, its title, its id, the CJK spacing of
// the full-text copy and where that copy's row lives.

#include <fmt/format.h>

#include <charconv>
#include <initializer_list>

#include "knowledge/fts_rowid.hpp"
#include "mirl/knowledge.hpp"
#include "mirl/text_hash.hpp"
#include "util/utf8_text.hpp"

namespace mirl::knowledge {

namespace {

bool is_one_of(std::string_view s, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (s == n) return true;
  }
  return false;
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> parts) {
  for (std::string_view p : parts) {
    if (s.find(p) != std::string_view::npos) return true;
  }
  return false;
}

// Removes repeats as well: a.md.md becomes a, and a bare .md becomes empty. The suffix must not be
// empty, or the loop would not end.
void strip_suffix_runs(std::string& s, std::string_view suffix) {
  while (s.ends_with(suffix)) s.resize(s.size() - suffix.size());
}

}  // namespace

// Lowercasing comes first, so Docs/Plan.MD gives plan. The suffix order shows in mixed names:
// x.markdown.md becomes x, while x.md.markdown becomes x.md.
std::string knowledge_file_stem(std::string_view relative_path) {
  std::string lower = util::to_lower_full(relative_path);
  const std::size_t slash = lower.rfind('/');
  std::string stem = slash == std::string::npos ? std::move(lower) : lower.substr(slash + 1);
  strip_suffix_runs(stem, ".md");
  strip_suffix_runs(stem, ".markdown");
  return stem;
}

// The first match wins, so the order of the tests is part of the result:
// docs/architecture/readme.md is a brief, because its stem is tested before the path.
std::string_view classify_knowledge_document(std::string_view relative_path) {
  const std::string stem = knowledge_file_stem(relative_path);
  const std::string path = util::to_lower_full(relative_path);
  if (is_one_of(stem, {"mirl", "tasks", "待办"})) return "tasks";
  if (is_one_of(stem, {"readme", "project", "项目介绍"})) return "brief";
  if (is_one_of(stem, {"progress", "进度"}) || stem.starts_with("changelog")) return "progress";
  if (is_one_of(stem, {"architecture", "设计方案"}) || path.find("architecture") != std::string::npos) {
    return "architecture";
  }
  if (is_one_of(stem, {"environment", "开发环境"})) return "environment";
  if (is_one_of(stem, {"runbook", "部署手册"})) return "runbook";
  if (is_one_of(stem, {"agents", "claude"})) return "agent_instructions";
  // From here on the whole path is searched for substrings, so a folder name is enough.
  // docs/adr/0001-plan.md is a decision although it also contains plan.
  if (contains_any(path, {"adr", "decision", "决策"})) return "decision";
  if (contains_any(path, {"implementation", "plan", "实施方案"})) return "implementation";
  if (contains_any(path, {"reference", "research", "资料"})) return "reference";
  return "general";
}

std::string knowledge_title(std::string_view content, std::string_view stem) {
  std::size_t start = 0;
  // The bound is inclusive so that empty content still makes one pass; the last line sets start to
  // size + 1, which ends the loop.
  while (start <= content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    const std::string_view line = util::trim_unicode_space(content.substr(start, end - start));
    // Trimming came first, so an indented heading counts, while a lone # has lost its space and
    // does not. ## Part fails too, its second character being another #.
    if (line.starts_with("# ")) {
      const std::string_view rest = util::trim_unicode_space(line.substr(2));
      if (!rest.empty()) return std::string(rest);
    }
    start = end + 1;
  }
  return std::string(stem);
}

std::string knowledge_document_id(std::string_view project_id, std::string_view relative_path) {
  std::string bytes;
  bytes.reserve(project_id.size() + relative_path.size() + 2);
  bytes.append(project_id);
  // 0xFF occurs nowhere in UTF-8, so the pairs ab, c and a, bc hash different bytes. The id
  // depends on project and path alone: an edit keeps it, a rename changes it.
  bytes.push_back('\xFF');
  bytes.append(relative_path);
  bytes.push_back('\xFF');
  // Zero padding keeps the id at 16 digits, the form fts_id_bits reads back.
  return fmt::format("kdoc{:016x}", siphash13(0, 0, bytes));
}

bool is_cjk_char(char32_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

std::string space_cjk_text(std::string_view text) {
  std::string out;
  // Every character in the CJK ranges takes three UTF-8 bytes and gains at most one space, so half
  // as much again is enough.
  out.reserve(text.size() + text.size() / 2);
  bool previous_cjk = false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 0;
    const std::int32_t cp = util::decode_utf8(text, i, len);
    const bool cjk = cp >= 0 && is_cjk_char(static_cast<char32_t>(cp));
    // Only a boundary between two CJK characters gets a space: AB中文字c becomes AB中 文 字c. An
    // ordinary space resets the flag, so spaced text is not spaced twice.
    if (cjk && previous_cjk) out.push_back(' ');
    // Bytes that do not decode are copied unchanged and count as non-CJK.
    out.append(text.substr(i, len));
    previous_cjk = cjk;
    i += len;
  }
  return out;
}

// ---- Full-text rowids ------------------------------------------------------------------

namespace {

constexpr std::uint64_t kFtsSlotMask = (std::uint64_t{1} << kFtsSlotBits) - 1;
constexpr std::uint64_t kFtsCheckMask = (std::uint64_t{1} << kFtsCheckBits) - 1;
// 63 - 33 - 18 leaves 12 bits, so the band fills bits 51 to 62, the slot bits 18 to 50 and the
// check bits 0 to 17.
constexpr int kFtsBandBits = 63 - kFtsSlotBits - kFtsCheckBits;
constexpr int kFtsBandShift = kFtsSlotBits + kFtsCheckBits;

std::uint64_t fts_band_of(std::string_view project_id) {
  return siphash13(0, 0, project_id) >> (64 - kFtsBandBits);
}

std::uint64_t fts_check_of(std::uint64_t band, std::uint64_t slot) {
  // A 64-bit finaliser: neighbouring slots get unrelated check bits.
  std::uint64_t z = (band << kFtsSlotBits) | slot;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  // Rowids already stored carry this result, so a change to the mixing would make those rows look
  // unplaced.
  return (z ^ (z >> 31)) & kFtsCheckMask;
}

// Band, slot and check bits below the sign bit, which is set.
std::int64_t make_fts_rowid(std::uint64_t band, std::uint64_t slot) {
  // Callers pass a full 64-bit hash or a slot plus one; without the mask the excess would spill
  // into the band bits.
  slot &= kFtsSlotMask;
  const std::uint64_t bits =
      (std::uint64_t{1} << 63) | (band << kFtsBandShift) | (slot << kFtsCheckBits) | fts_check_of(band, slot);
  return static_cast<std::int64_t>(bits);
}

// The 64 bits an id of the form kdoc + 16 hexadecimal digits carries; a hash
// of the text for any other id.
std::uint64_t fts_id_bits(std::string_view doc_id) {
  constexpr std::string_view kPrefix = "kdoc";
  if (doc_id.size() == kPrefix.size() + 16 && doc_id.starts_with(kPrefix)) {
    std::uint64_t v = 0;
    const char* first = doc_id.data() + kPrefix.size();
    const char* last = doc_id.data() + doc_id.size();
    const auto [end, ec] = std::from_chars(first, last, v, 16);
    // from_chars stops at the first character that is not a hexadecimal digit, so end must reach
    // last; otherwise the id is hashed as text. Sixteen digits cannot overflow v.
    if (ec == std::errc{} && end == last) return v;
  }
  return siphash13(0, 0, doc_id);
}

}  // namespace

FtsRowRange fts_row_range(std::string_view project_id) {
  const std::uint64_t band = fts_band_of(project_id);
  const std::uint64_t low = (std::uint64_t{1} << 63) | (band << kFtsBandShift);
  const std::uint64_t high = low | ((std::uint64_t{1} << kFtsBandShift) - 1);
  // Both ends have the sign bit set, so they keep their order as signed numbers and first stays
  // below last.
  return FtsRowRange{static_cast<std::int64_t>(low), static_cast<std::int64_t>(high)};
}

std::int64_t fts_home_rowid(std::string_view project_id, std::string_view doc_id) {
  return make_fts_rowid(fts_band_of(project_id), fts_id_bits(doc_id));
}

// The band comes from the rowid itself, so no project id is needed. Slot 2^33 - 1 plus one is
// masked back to slot 0 of the same band, with fresh check bits.
std::int64_t fts_next_rowid(std::int64_t rowid) {
  const auto bits = static_cast<std::uint64_t>(rowid);
  const std::uint64_t band = (bits >> kFtsBandShift) & ((std::uint64_t{1} << kFtsBandBits) - 1);
  return make_fts_rowid(band, ((bits >> kFtsCheckBits) & kFtsSlotMask) + 1);
}

bool fts_rowid_is_placed(std::int64_t rowid) {
  if (rowid >= 0) return false;
  const auto bits = static_cast<std::uint64_t>(rowid);
  const std::uint64_t band = (bits >> kFtsBandShift) & ((std::uint64_t{1} << kFtsBandBits) - 1);
  // One above a placed rowid usually has the same band and slot but check bits off by one, so it
  // fails. An arbitrary negative rowid passes by chance about once in 2^18, or 262,144.
  return (bits & kFtsCheckMask) == fts_check_of(band, (bits >> kFtsCheckBits) & kFtsSlotMask);
}

}  // namespace mirl::knowledge
