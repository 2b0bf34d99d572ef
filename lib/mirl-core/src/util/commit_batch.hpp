#pragma once
// Reading the answers of `git cat-file --batch-check` to questions written
// one a line as "{revision}^{commit}".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirl::util {

// The answers in question order, as many as the output holds lines (at most
// `questions`): the commit's name when the line's second word is "commit",
// none otherwise. Words split at Unicode white space of the lossy UTF-8 text.
std::vector<std::optional<std::string>> parse_commit_answers(std::string_view output, std::size_t questions);

}  // namespace mirl::util
