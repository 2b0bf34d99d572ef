#pragma once
// How close an extracted text is to the expected one: token F1 over
// multisets of tokens. A token is a run of letters and digits in lower case,
// or one CJK character (the ones count_words counts one by one).

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mirl/reading/html_text.hpp"
#include "util/text.hpp"
#include "util/utf8_text.hpp"

namespace mirl::testing {

inline std::vector<std::string> f1_tokens(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  const auto flush = [&] {
    if (!word.empty()) out.push_back(std::move(word));
    word.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    const text::Decoded d = text::decode_at(text, i);
    i += d.len == 0 ? 1 : d.len;
    if (reading::counts_as_cjk(d.cp)) {
      flush();
      text::append_utf8(out.emplace_back(), d.cp);
    } else if (util::is_unicode_alnum(static_cast<std::int32_t>(d.cp))) {
      char32_t cp = d.cp;
      if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
      text::append_utf8(word, cp);
    } else {
      flush();
    }
  }
  flush();
  return out;
}

// 1 for equal token multisets, 0 when nothing is shared.
inline double token_f1(std::string_view got, std::string_view expected) {
  const std::vector<std::string> a = f1_tokens(got);
  const std::vector<std::string> b = f1_tokens(expected);
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  std::unordered_map<std::string, std::int64_t> want;
  for (const std::string& t : b) ++want[t];
  std::size_t shared = 0;
  for (const std::string& t : a) {
    auto it = want.find(t);
    if (it != want.end() && it->second > 0) {
      --it->second;
      ++shared;
    }
  }
  const double precision = static_cast<double>(shared) / static_cast<double>(a.size());
  const double recall = static_cast<double>(shared) / static_cast<double>(b.size());
  return precision + recall == 0.0 ? 0.0 : 2.0 * precision * recall / (precision + recall);
}

}  // namespace mirl::testing
