// Classifying one word of a task line's metadata run.

#include "mirl/parse.hpp"
#include "util/text.hpp"

namespace mirl::parse {

namespace {

// Three bytes in UTF-8, which is why the loop below compares and skips in steps of three.
constexpr std::string_view kVariationSelector = "\xEF\xB8\x8F";  // U+FE0F

std::string without_variation_selectors(std::string_view w) {
  std::string out;
  out.reserve(w.size());
  std::size_t i = 0;
  while (i < w.size()) {
    // substr clamps at the end of the word, so a tail shorter than three bytes compares unequal
    // and is copied byte by byte.
    if (w.substr(i, 3) == kVariationSelector) {
      i += 3;
    } else {
      out += w[i++];
    }
  }
  return out;
}

// Four digits, "-", two digits, "-", two digits.
bool is_date(std::string_view d) {
  if (d.size() != 10) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    if (i == 4 || i == 7) {
      if (d[i] != '-') return false;
    } else if (!text::is_ascii_digit(d[i])) {
      return false;
    }
  }
  return true;
}

bool is_id(std::string_view id) { return id.size() >= kMinStableIdLength && text::is_base36_lower(id); }

// Copies both views into owned strings, so a result may outlive the stripped copy of the word that
// classify_task_token takes its pieces from.
std::optional<TokenValue> make(TokenKind k, std::string_view value = {}, std::string_view value2 = {},
                               std::int64_t number = 0) {
  return TokenValue{k, std::string(value), std::string(value2), number};
}

// The total is the sign's length plus the ten bytes of a date: 14 fits a sign of four bytes, 13
// one of three. With any other sign length is_date would refuse the rest.
std::optional<TokenValue> dated(TokenKind k, std::string_view sign, std::size_t total, std::string_view w) {
  if (w.size() == total && w.starts_with(sign) && is_date(w.substr(sign.size()))) return make(k, w.substr(sign.size()));
  return std::nullopt;
}

}  // namespace

// The tests run in a fixed order and the first match wins; nullopt means the word is no metadata
// token. A word that matches a sign but has a bad value mostly falls through to the later tests,
// except after the stable id opener, where a bad id ends the search at once.
std::optional<TokenValue> classify_task_token(std::string_view word) {
  if (word.size() > 5 && word.starts_with(kStableIdOpen)) {
    if (word.size() > 8 && word.ends_with(kCommentClose)) {
      // Drops six bytes of opener and three of closer: a word of 25 bytes leaves an id of 16. The
      // size test above keeps the subtraction from wrapping.
      std::string_view id = word.substr(6, word.size() - 9);
      if (is_id(id)) return make(TokenKind::StableId, id);
    }
    return std::nullopt;
  }
  if (word.size() > 1 && word[0] == '#') return make(TokenKind::Tag, word.substr(1));
  if (word.size() > 1 && word[0] == '@') return make(TokenKind::Assignee, word.substr(1));

  // Most words carry no U+FE0F; only those are copied.
  const bool has_selector = word.find(kVariationSelector) != std::string_view::npos;
  // Must stay a named local, since s may point into it until the return.
  const std::string stripped = has_selector ? without_variation_selectors(word) : std::string();
  const std::string_view s = has_selector ? std::string_view(stripped) : word;

  if (auto t = dated(TokenKind::Due, kDueSign, 14, s)) return t;
  if (auto t = dated(TokenKind::DoneDate, kDoneDateSign, 13, s)) return t;
  if (word.starts_with("^")) {
    if (auto n = text::parse_i64(word.substr(1))) return make(TokenKind::Order, {}, {}, *n);
  }
  if (word.starts_with("!")) {
    auto n = text::parse_u8(word.substr(1));
    if (n && *n >= 1 && *n <= 4) return make(TokenKind::Priority, {}, {}, *n);
  }
  if (s.starts_with(kEvidenceSign)) {
    std::string_view rest = s.substr(kEvidenceSign.size());
    std::size_t dots = rest.find("..");
    // Both ends must be non-empty, and the first ".." splits: "a..b..c" gives "a" and "b..c",
    // while "..b" and "a.." are no evidence.
    if (dots != std::string_view::npos && dots > 0 && dots + 2 < rest.size()) {
      return make(TokenKind::Evidence, rest.substr(0, dots), rest.substr(dots + 2));
    }
  }
  if (s.starts_with(kDependencySign) && is_id(s.substr(kDependencySign.size()))) {
    return make(TokenKind::Dependency, s.substr(kDependencySign.size()));
  }
  if (word.starts_with(kReferenceSign)) {
    // Taken from the raw word, so a U+FE0F inside the part before the "#" is kept in the value.
    std::string_view rest = word.substr(kReferenceSign.size());
    std::size_t hash = rest.find('#');
    if (hash != std::string_view::npos && hash > 0 && is_id(rest.substr(hash + 1))) {
      return make(TokenKind::Reference, rest.substr(0, hash), rest.substr(hash + 1));
    }
  }
  if (s.starts_with(kProgressSign)) {
    auto n = text::parse_u8(s.substr(kProgressSign.size()));
    // 0 and 100 are not progress values and end up as nullopt.
    if (n && *n >= 1 && *n <= 99) return make(TokenKind::Progress, {}, {}, *n);
  }
  if (auto t = dated(TokenKind::Failed, kFailedSign, 13, s)) return t;
  return std::nullopt;
}

}  // namespace mirl::parse
