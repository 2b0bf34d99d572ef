/*
 * Brings text to a plain form for comparison and recognises English months and dates at a given
 * offset. Folding chains the white space, quote, case and dash steps, while the date check leans
 * on the month check for either order of day and month. No function keeps state between calls.
 */
#include "reading/readable/text_marks.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "mirl/reading/html_text.hpp"
#include "util/html/dom.hpp"
#include "util/text.hpp"

namespace mirl::reading::readable {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kCurlyQuotes = {
    {{"\u2018", "'"}, {"\u2019", "'"}, {"\u201c", "\""}, {"\u201d", "\""}}};

template <std::size_t N>
void replace_each(std::string& s, const std::array<std::pair<std::string_view, std::string_view>, N>& pairs) {
  for (const auto& [from, to] : pairs) {
    // The search resumes after the text just put in, so a replacement is not scanned again.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
      s.replace(at, from.size(), to);
    }
  }
}

}  // namespace

std::optional<std::string> nonblank(std::string_view s) {
  std::string c = collapse_whitespace(s);
  if (c.empty()) return std::nullopt;
  return c;
}

std::size_t count_title_words(std::string_view s) { return count_words(s).word_count; }

std::string straight_quotes(std::string s) {
  replace_each(s, kCurlyQuotes);
  return s;
}

// Folding can shorten the text, so an offset found in the result does not fit the original.
std::string folded(std::string_view s) {
  std::string out = straight_quotes(collapse_whitespace(s));
  html::ascii_lower(out);
  // Typographic quotes and dashes compare as their plain forms.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kDashes = {
      {{"\u2013", "-"}, {"\u2014", "-"}}};
  replace_each(out, kDashes);
  return out;
}

bool has_curly_quote(std::string_view s) {
  return std::any_of(kCurlyQuotes.begin(), kCurlyQuotes.end(),
                     [&](const auto& q) { return s.find(q.first) != std::string_view::npos; });
}

// `at` may equal the size but not pass it, or compare throws. Case counts, so folded text such as
// "june" gives 0.
std::size_t month_at(std::string_view s, std::size_t at) {
  static constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March", "April", "May", "June",
                                                               "July", "August", "September", "October",
                                                               "November", "December"};
  const auto ends_word = [&](std::size_t end) { return end >= s.size() || !text::is_ascii_alpha(s[end]); };
  for (std::string_view m : kMonths) {
    if (s.compare(at, m.size(), m) == 0 && ends_word(at + m.size())) return m.size();
  }
  for (std::string_view m : kMonths) {
    // "Mar 27" gives 3 and "Mar. 27" gives 4, but "Sept" gives 0 because a letter follows "Sep".
    if (s.compare(at, 3, m.substr(0, 3)) == 0 && ends_word(at + 3)) return at + 3 < s.size() && s[at + 3] == '.' ? 4 : 3;
  }
  return 0;
}

bool date_at(std::string_view s, std::size_t at) {
  const auto digits_from = [&](std::size_t j) {
    std::size_t k = j;
    while (k < s.size() && text::is_ascii_digit(s[k])) ++k;
    return k - j;
  };
  // "June 3, 2021" has its month end at 4 and a digit at 5, so it passes; "June" alone does not.
  if (const std::size_t m = month_at(s, at)) {
    std::size_t j = at + m;
    while (j < s.size() && s[j] == ' ') ++j;
    return digits_from(j) > 0;
  }
  const std::size_t n = digits_from(at);
  if (n == 0) return false;
  const std::size_t end = at + n;
  // "4 August 2010" has one digit, then a space, so the month is tried at 2.
  if (n <= 2 && end + 1 < s.size() && s[end] == ' ') return month_at(s, end + 1) > 0;
  const bool year = n == 4 && (s.compare(at, 2, "19") == 0 || s.compare(at, 2, "20") == 0);
  // "2025 Price Guide" passes, as only a letter right after the year rules it out, as in "2010s".
  return year && (end == s.size() || !text::is_ascii_alpha(s[end]));
}

}  // namespace mirl::reading::readable
