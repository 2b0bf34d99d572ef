#include "mirl/knowledge.hpp"
#include "util/text.hpp"

namespace mirl::knowledge {

std::vector<char32_t> collect_chars(std::string_view text) {
  std::vector<char32_t> chars;
  chars.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const text::Decoded d = text::decode_at(text, i);
    chars.push_back(d.cp);
    i += d.len;
  }
  return chars;
}

}  // namespace mirl::knowledge
