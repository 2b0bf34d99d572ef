#pragma once
// The one regular-expression engine of the core (RE2: linear time, no
// backtracking), with the text rules the core's patterns are written for:
// `\s` and `\S` mean Unicode White_Space (RE2's are ASCII), `$` only at the
// very end, leftmost-first alternation. `\b` stays ASCII.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace mirl::util {

struct RegexMatch {
  // groups[0] is the whole match; a group that took no part is absent.
  std::vector<std::optional<std::string_view>> groups;
  std::size_t begin = 0;  // byte offsets of the whole match in the text
  std::size_t end = 0;
};

class Regex {
 public:
  // A pattern that does not compile matches nothing.
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  bool valid() const { return re_ != nullptr; }

  // The leftmost match that starts at or after `from`.
  std::optional<RegexMatch> find(std::string_view text, std::size_t from = 0) const;
  bool matches_in(std::string_view text) const { return find(text).has_value(); }

  // Every match, left to right without overlap, replaced by `with` as it
  // stands (no group references).
  std::string replace_all(std::string_view text, std::string_view with) const;

 private:
  std::unique_ptr<re2::RE2> re_;
};

// `literal` escaped so that it matches itself.
std::string regex_quote(std::string_view literal);

// The pattern with `\s` and `\S` (also inside classes) written as the 25
// White_Space code points.
std::string with_unicode_white_space(std::string_view pattern);

}  // namespace mirl::util
