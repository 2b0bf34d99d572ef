#include <unordered_map>

#include "mirl/history.hpp"

namespace mirl::history {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

namespace {

void push(TextDiff& d, DiffKind kind, std::optional<std::uint64_t> l, std::optional<std::uint64_t> r,
          std::string_view text) {
  d.hunks.push_back(DiffHunk{l, r, kind, std::string(text)});
  if (kind == DiffKind::Added) ++d.added;
  if (kind == DiffKind::Removed) ++d.removed;
}

}  // namespace

Result<TextDiff> diff_lines(std::string_view left_text, std::string_view right_text) {
  const std::vector<std::string_view> left = split_lines(left_text);
  const std::vector<std::string_view> right = split_lines(right_text);

  // Equal leading lines pair up exactly as the full table would pair them;
  // equal trailing lines are aligned at the end, which only moves where
  // repeated lines meet. Either way a small change in a long file stays cheap.
  std::size_t head = 0;
  while (head < left.size() && head < right.size() && left[head] == right[head]) ++head;
  std::size_t tail = 0;
  while (tail < left.size() - head && tail < right.size() - head &&
         left[left.size() - 1 - tail] == right[right.size() - 1 - tail]) {
    ++tail;
  }
  const std::size_t n = left.size() - head - tail;
  const std::size_t m = right.size() - head - tail;

  std::uint64_t cells = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(n) + 1, static_cast<std::uint64_t>(m) + 1, &cells) ||
      cells >= kDiffCellBudget) {
    return std::unexpected(invalid_line_error(kDiffBudgetExceeded));
  }

  TextDiff d;
  d.hunks.reserve(left.size() + right.size() - head - tail);
  for (std::size_t k = 0; k < head; ++k) push(d, DiffKind::Context, k + 1, k + 1, left[k]);

  // Lines as small numbers, so the table compares integers.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  auto id_of = [&](std::string_view s) {
    return ids.emplace(s, static_cast<std::uint32_t>(ids.size())).first->second;
  };
  std::vector<std::uint32_t> a(n), b(m);
  for (std::size_t i = 0; i < n; ++i) a[i] = id_of(left[head + i]);
  for (std::size_t j = 0; j < m; ++j) b[j] = id_of(right[head + j]);

  // L[i][j]: length of the longest common subsequence of a[i..] and b[j..].
  // Below the budget every value fits 32 bits.
  const std::size_t w = m + 1;
  std::vector<std::uint32_t> L(static_cast<std::size_t>(cells), 0);
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      L[i * w + j] = a[i] == b[j] ? L[(i + 1) * w + j + 1] + 1 : std::max(L[(i + 1) * w + j], L[i * w + j + 1]);
    }
  }

  std::size_t i = 0, j = 0;
  while (i < n && j < m) {
    if (a[i] == b[j]) {
      push(d, DiffKind::Context, head + i + 1, head + j + 1, left[head + i]);
      ++i;
      ++j;
    } else if (L[(i + 1) * w + j] < L[i * w + j + 1]) {
      push(d, DiffKind::Added, std::nullopt, head + j + 1, right[head + j]);
      ++j;
    } else {
      push(d, DiffKind::Removed, head + i + 1, std::nullopt, left[head + i]);
      ++i;
    }
  }
  for (; i < n; ++i) push(d, DiffKind::Removed, head + i + 1, std::nullopt, left[head + i]);
  for (; j < m; ++j) push(d, DiffKind::Added, std::nullopt, head + j + 1, right[head + j]);

  for (std::size_t k = 0; k < tail; ++k) {
    push(d, DiffKind::Context, head + n + k + 1, head + m + k + 1, left[head + n + k]);
  }
  return d;
}

}  // namespace mirl::history
