/*
 * Cuts git's batch output into lines and keeps the first word of a line whose second word is
 * "commit". An answer's position is its sole link to its question, so a line without a commit
 * still takes a slot.
 */
#include "util/commit_batch.hpp"

#include "util/text.hpp"
#include "util/utf8_text.hpp"

namespace mirl::util {

std::vector<std::optional<std::string>> parse_commit_answers(std::string_view output, std::size_t questions) {
  // The views below point into this copy, so it has to outlive the loop.
  const std::string out = utf8_lossy(output);
  std::vector<std::optional<std::string>> answers;
  std::string_view rest = out;
  while (answers.size() < questions && !rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // "<hash> commit <size>"; anything else names no commit.
    std::vector<std::string_view> words;
    std::string_view w = text::trim_white_space(line);
    // Two words settle the answer, so the rest of the line is left unread.
    while (!w.empty() && words.size() < 2) {
      std::size_t k = 0;
      while (k < w.size()) {
        const text::Decoded d = text::decode_at(w, k);
        if (d.len == 0 || text::is_white_space(d.cp)) break;
        k += d.len;
      }
      words.push_back(w.substr(0, k));
      w = text::trim_white_space_start(w.substr(k));
    }
    if (words.size() >= 2 && words[1] == "commit") {
      answers.emplace_back(std::string(words[0]));
    } else {
      answers.emplace_back(std::nullopt);
    }
  }
  return answers;
}

}  // namespace mirl::util
