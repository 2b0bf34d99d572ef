#include "history_line.hpp"

#include <array>
#include <charconv>

#include "mirl/json.hpp"

namespace mirl::history::detail {

namespace {

constexpr std::array<std::string_view, 6> kKeys = {"version", "at", "file", "op", "bytes", "blob"};

// Stores `v` in field `f` when it has the field's type: a JSON integer within
// 64 unsigned bits for version and bytes, a string for the others.
bool assign(HistoryEntry& e, std::size_t f, const json::Value& v) {
  if (f == 0 || f == 4) {
    if (v.kind() != json::Kind::UInt) return false;
    (f == 0 ? e.version : e.bytes) = v.as_uint();
    return true;
  }
  if (!v.is_string()) return false;
  std::string& field = f == 1 ? e.at : f == 2 ? e.file : f == 3 ? e.op : e.blob;
  field = v.as_string();
  return true;
}

bool take(std::string_view& s, std::string_view literal) {
  if (!s.starts_with(literal)) return false;
  s.remove_prefix(literal.size());
  return true;
}

// A JSON integer within 64 unsigned bits: digits, no leading zero.
bool take_uint(std::string_view& s, std::uint64_t& v) {
  if (s.empty() || (s[0] == '0' && s.size() > 1 && s[1] >= '0' && s[1] <= '9')) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{}) return false;
  s.remove_prefix(static_cast<std::size_t>(end - s.data()));
  return true;
}

// The rest of a string after its opening quote, when it has no escape and no
// control character; the valid UTF-8 of the line does the rest.
bool take_plain_string(std::string_view& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\' || c < 0x20) return false;
  }
  return false;
}

}  // namespace

std::optional<std::uint64_t> history_line_version(std::string_view line) {
  std::string_view s = line;
  std::uint64_t version = 0;
  std::uint64_t bytes = 0;
  if (take(s, "{\"version\":") && take_uint(s, version) && take(s, ",\"at\":\"") && take_plain_string(s) &&
      take(s, ",\"file\":\"") && take_plain_string(s) && take(s, ",\"op\":\"") && take_plain_string(s) &&
      take(s, ",\"bytes\":") && take_uint(s, bytes) && take(s, ",\"blob\":\"") && take_plain_string(s) &&
      s == "}") {
    return version;
  }
  auto entry = parse_history_line(line);
  if (!entry) return std::nullopt;
  return entry->version;
}

std::optional<HistoryEntry> parse_history_line(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed) return std::nullopt;
  HistoryEntry e;
  if (parsed->is_array()) {
    const auto& items = parsed->as_array();
    if (items.size() != kKeys.size()) return std::nullopt;
    for (std::size_t f = 0; f < kKeys.size(); ++f) {
      if (!assign(e, f, items[f])) return std::nullopt;
    }
    return e;
  }
  if (!parsed->is_object()) return std::nullopt;
  std::array<bool, kKeys.size()> seen{};
  for (const auto& [key, value] : parsed->members()) {
    for (std::size_t f = 0; f < kKeys.size(); ++f) {
      if (key != kKeys[f]) continue;
      if (seen[f] || !assign(e, f, value)) return std::nullopt;  // twice, or of the wrong type
      seen[f] = true;
    }
  }
  for (bool s : seen) {
    if (!s) return std::nullopt;
  }
  return e;
}

}  // namespace mirl::history::detail
