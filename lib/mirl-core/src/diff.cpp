#include <algorithm>
#include <cmath>
#include <span>
#include <unordered_map>

#include "line_diff.hpp"
#include "mirl/history.hpp"

// The alignment is the table walk's own: at every step a pair of equal lines
// is taken, otherwise the left line is dropped unless that shortens the
// longest common subsequence. Only the table's values are found differently:
//  - lines that stand on one side only never pair, so the table is built over
//    the lines that stand on both sides, and the walk maps back to them;
//  - every alignment of the fewest changes keeps within a band of diagonals
//    as wide as the number of changes, and each value the walk asks for lies
//    on such an alignment, so the table is filled only inside that band,
//    widened until it holds an alignment of that many changes;
//  - the walk goes forward while the table fills backward, so every
//    square-root-th row is kept and the rows between are filled again when
//    the walk reaches them.
// Time grows with the lines times the changes, memory with their square root
// times the changes.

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

using Id = std::uint32_t;
using Cell = std::int32_t;  // a common-subsequence length; -1 where no alignment in the band reaches

class Hunks {
 public:
  Hunks(const std::vector<std::string_view>& left, const std::vector<std::string_view>& right, TextDiff& d)
      : left_(left), right_(right), d_(d) {}
  // 0-based line indices of the whole texts.
  void context(std::size_t i, std::size_t j) { d_.hunks.push_back(DiffHunk{i + 1, j + 1, DiffKind::Context, std::string(left_[i])}); }
  void removed(std::size_t i) {
    d_.hunks.push_back(DiffHunk{i + 1, std::nullopt, DiffKind::Removed, std::string(left_[i])});
    ++d_.removed;
  }
  void added(std::size_t j) {
    d_.hunks.push_back(DiffHunk{std::nullopt, j + 1, DiffKind::Added, std::string(right_[j])});
    ++d_.added;
  }

 private:
  const std::vector<std::string_view>& left_;
  const std::vector<std::string_view>& right_;
  TextDiff& d_;
};

// Part of the middle: line ids and where they start in the whole texts.
struct Piece {
  std::span<const Id> a, b;
  std::size_t a0 = 0, b0 = 0;
};

// L(x, y), the longest common subsequence of X[x..] and Y[y..], inside the
// diagonals y - x in [lo, lo + width).
class Band {
 public:
  Band(std::span<const Id> x, std::span<const Id> y, std::int64_t lo, std::size_t width)
      : x_(x), y_(y), lo_(lo), w_(width) {
    const std::size_t rows = x_.size() + 1;
    step_ = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(rows)))));
    slots_ = x_.size() / step_ + 2;
  }

  static std::uint64_t held_cells(std::size_t x_size, std::size_t width) {
    const std::size_t rows = x_size + 1;
    const auto step = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(rows)))));
    return static_cast<std::uint64_t>(x_size / step + 2 + step + 1) * width;
  }

  // Fills from the last row up, keeping every step-th row and the last; L(0, 0).
  Cell fill() {
    saved_.assign(slots_ * w_, -1);
    block_top_ = kNone;
    std::vector<Cell> cur(w_, -1), next(w_, -1);
    const std::size_t n = x_.size();
    row(n, nullptr, next.data());
    keep(n, next.data());
    for (std::size_t i = n; i-- > 0;) {
      row(i, next.data(), cur.data());
      keep(i, cur.data());
      std::swap(cur, next);
    }
    return next[static_cast<std::size_t>(-lo_)];
  }

  Cell at(std::size_t i, std::size_t j) {
    if (j > y_.size()) return -1;
    const std::int64_t idx = static_cast<std::int64_t>(j) - static_cast<std::int64_t>(i) - lo_;
    if (idx < 0 || idx >= static_cast<std::int64_t>(w_)) return -1;
    load(i);
    return block_[(i - block_top_) * w_ + static_cast<std::size_t>(idx)];
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Row i from row i + 1 (`below`); only cells whose column is in the table
  // are written, and only those are ever read.
  void row(std::size_t i, const Cell* below, Cell* out) const {
    const std::int64_t n = static_cast<std::int64_t>(x_.size()), m = static_cast<std::int64_t>(y_.size());
    const std::int64_t base = static_cast<std::int64_t>(i) + lo_;  // column of idx 0
    const std::int64_t first = std::max<std::int64_t>(0, -base);
    const std::int64_t last = std::min<std::int64_t>(static_cast<std::int64_t>(w_) - 1, m - base);
    for (std::int64_t idx = last; idx >= first; --idx) {
      const std::int64_t j = base + idx;
      const auto k = static_cast<std::size_t>(idx);
      if (static_cast<std::int64_t>(i) == n || j == m) {
        out[k] = 0;
      } else if (x_[i] == y_[static_cast<std::size_t>(j)]) {
        out[k] = below[k] < 0 ? -1 : below[k] + 1;
      } else {
        const Cell down = k > 0 ? below[k - 1] : -1;
        const Cell right = k + 1 < w_ ? out[k + 1] : -1;
        out[k] = std::max(down, right);
      }
    }
  }

  void keep(std::size_t i, const Cell* r) {
    if (i % step_ == 0) std::copy(r, r + w_, saved_.begin() + static_cast<std::ptrdiff_t>((i / step_) * w_));
    if (i == x_.size()) std::copy(r, r + w_, saved_.begin() + static_cast<std::ptrdiff_t>((slots_ - 1) * w_));
  }

  // The rows from i's kept row down to the next kept one.
  void load(std::size_t i) {
    const std::size_t top = (i / step_) * step_;
    if (top == block_top_) return;
    const std::size_t bottom = std::min(top + step_, x_.size());
    const std::size_t slot = bottom == x_.size() ? slots_ - 1 : bottom / step_;
    block_.assign((bottom - top + 1) * w_, -1);
    std::copy(saved_.begin() + static_cast<std::ptrdiff_t>(slot * w_),
              saved_.begin() + static_cast<std::ptrdiff_t>((slot + 1) * w_),
              block_.begin() + static_cast<std::ptrdiff_t>((bottom - top) * w_));
    for (std::size_t r = bottom; r-- > top;) row(r, &block_[(r + 1 - top) * w_], &block_[(r - top) * w_]);
    block_top_ = top;
  }

  std::span<const Id> x_, y_;
  std::int64_t lo_;
  std::size_t w_;
  std::size_t step_ = 1, slots_ = 0;
  std::vector<Cell> saved_;
  std::vector<Cell> block_;
  std::size_t block_top_ = kNone;
};

class Aligner {
 public:
  Aligner(std::size_t id_count, Hunks& out, std::uint64_t work_cells)
      : in_a_(id_count, 0), in_b_(id_count, 0), out_(out), work_left_(work_cells) {}

  void align(const Piece& p) {
    if (!exact(p)) anchored(p);
  }

 private:
  void plain(const Piece& p) {
    for (std::size_t i = 0; i < p.a.size(); ++i) out_.removed(p.a0 + i);
    for (std::size_t j = 0; j < p.b.size(); ++j) out_.added(p.b0 + j);
  }

  // The table walk over the piece; false, with nothing emitted, when it would
  // take more than the work left.
  bool exact(const Piece& p) {
    ++stamp_;
    for (Id id : p.a) in_a_[id] = stamp_;
    for (Id id : p.b) in_b_[id] = stamp_;
    std::vector<Id> A, B;
    std::vector<char> pairs_a(p.a.size()), pairs_b(p.b.size());
    for (std::size_t i = 0; i < p.a.size(); ++i) {
      pairs_a[i] = in_b_[p.a[i]] == stamp_;
      if (pairs_a[i]) A.push_back(p.a[i]);
    }
    for (std::size_t j = 0; j < p.b.size(); ++j) {
      pairs_b[j] = in_a_[p.b[j]] == stamp_;
      if (pairs_b[j]) B.push_back(p.b[j]);
    }
    if (A.empty()) {
      plain(p);
      return true;
    }

    // Rows over the shorter side: L is the same read either way round.
    const bool flip = B.size() < A.size();
    std::span<const Id> x = flip ? std::span<const Id>(B) : std::span<const Id>(A);
    std::span<const Id> y = flip ? std::span<const Id>(A) : std::span<const Id>(B);
    const std::int64_t delta = static_cast<std::int64_t>(y.size()) - static_cast<std::int64_t>(x.size());
    const std::uint64_t spread = static_cast<std::uint64_t>(delta < 0 ? -delta : delta);
    const std::uint64_t most = x.size();  // widening by this covers the whole table
    std::optional<Band> band;
    std::uint64_t pass = 0;
    for (std::uint64_t e = 0;;) {
      const std::uint64_t width = spread + 2 * e + 1;
      pass = static_cast<std::uint64_t>(x.size() + 1) * std::min<std::uint64_t>(width, y.size() + 1);
      // This fill and, at the end, the walk's fill again.
      if (2 * pass > work_left_ || Band::held_cells(x.size(), width) > detail::kDiffHeldCells) return false;
      work_left_ -= pass;
      band.emplace(x, y, std::min<std::int64_t>(0, delta) - static_cast<std::int64_t>(e), static_cast<std::size_t>(width));
      const Cell lcs = band->fill();
      // The band holds every alignment of the fewest changes once it holds one
      // whose changes fit it.
      if (lcs >= 0 && x.size() + y.size() - 2 * static_cast<std::uint64_t>(lcs) <= spread + 2 * e) break;
      if (e == most) break;  // not reached: with the whole table in the band the check above holds
      e = std::min(most, e + (width + 1) / 2);
    }
    work_left_ -= pass;  // the walk fills the rows between the kept ones once more
    auto L = [&](std::size_t ra, std::size_t rb) { return flip ? band->at(rb, ra) : band->at(ra, rb); };

    std::size_t i = 0, j = 0, ra = 0, rb = 0;
    const std::size_t n = p.a.size(), m = p.b.size();
    while (i < n && j < m) {
      if (p.a[i] == p.b[j]) {
        out_.context(p.a0 + i, p.b0 + j);
        ++i, ++j, ++ra, ++rb;
        continue;
      }
      if (!pairs_a[i]) {
        out_.removed(p.a0 + i++);
        continue;
      }
      // Dropping the left line keeps the subsequence's length: drop it.
      const bool drop = pairs_b[j] ? L(ra + 1, rb) >= L(ra, rb + 1) : L(ra + 1, rb) >= L(ra, rb);
      if (drop) {
        out_.removed(p.a0 + i++);
        ++ra;
      } else {
        if (pairs_b[j]) ++rb;
        out_.added(p.b0 + j++);
      }
    }
    for (; i < n; ++i) out_.removed(p.a0 + i);
    for (; j < m; ++j) out_.added(p.b0 + j);
    return true;
  }

  // Past the work bound: lines that occur once on each side pair up in their
  // longest rising run, and the stretches between them are aligned exactly
  // while work is left, plainly after.
  void anchored(const Piece& p) {
    std::unordered_map<Id, std::pair<std::uint32_t, std::uint32_t>> counts;  // id -> (on a, on b)
    std::unordered_map<Id, std::size_t> at_b;
    for (Id id : p.a) ++counts[id].first;
    for (std::size_t j = 0; j < p.b.size(); ++j) {
      auto& c = counts[p.b[j]];
      ++c.second;
      at_b[p.b[j]] = j;
    }
    std::vector<std::pair<std::size_t, std::size_t>> candidates;
    for (std::size_t i = 0; i < p.a.size(); ++i) {
      const auto& c = counts[p.a[i]];
      if (c.first == 1 && c.second == 1) candidates.emplace_back(i, at_b[p.a[i]]);
    }
    // Longest run rising in b, by patience piles.
    std::vector<std::size_t> tops, before(candidates.size(), static_cast<std::size_t>(-1));
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      auto pos = std::lower_bound(tops.begin(), tops.end(), candidates[k].second,
                                  [&](std::size_t t, std::size_t jb) { return candidates[t].second < jb; });
      if (pos != tops.begin()) before[k] = *(pos - 1);
      if (pos == tops.end()) {
        tops.push_back(k);
      } else {
        *pos = k;
      }
    }
    std::vector<std::pair<std::size_t, std::size_t>> anchors;
    for (std::size_t k = tops.empty() ? static_cast<std::size_t>(-1) : tops.back(); k != static_cast<std::size_t>(-1);
         k = before[k]) {
      anchors.push_back(candidates[k]);
    }
    std::reverse(anchors.begin(), anchors.end());

    std::size_t ia = 0, jb = 0;
    auto gap = [&](std::size_t i_end, std::size_t j_end) {
      Piece g{p.a.subspan(ia, i_end - ia), p.b.subspan(jb, j_end - jb), p.a0 + ia, p.b0 + jb};
      if (!exact(g)) plain(g);
    };
    for (const auto& [i, j] : anchors) {
      gap(i, j);
      out_.context(p.a0 + i, p.b0 + j);
      ia = i + 1;
      jb = j + 1;
    }
    gap(p.a.size(), p.b.size());
  }

  std::vector<std::uint32_t> in_a_, in_b_;
  std::uint32_t stamp_ = 0;
  Hunks& out_;
  std::uint64_t work_left_;
};

}  // namespace

namespace detail {

namespace {

void push_hunk(TextDiff& d, DiffKind kind, std::optional<std::uint64_t> l, std::optional<std::uint64_t> r,
          std::string_view text) {
  d.hunks.push_back(DiffHunk{l, r, kind, std::string(text)});
  if (kind == DiffKind::Added) ++d.added;
  if (kind == DiffKind::Removed) ++d.removed;
}

}  // namespace

namespace {

struct CommonEnds {
  std::size_t head = 0;  // lines equal at the start
  std::size_t tail = 0;  // then at the end, never overlapping the start
};

CommonEnds common_ends(const std::vector<std::string_view>& left, const std::vector<std::string_view>& right) {
  CommonEnds e;
  while (e.head < left.size() && e.head < right.size() && left[e.head] == right[e.head]) ++e.head;
  while (e.tail < left.size() - e.head && e.tail < right.size() - e.head &&
         left[left.size() - 1 - e.tail] == right[right.size() - 1 - e.tail]) {
    ++e.tail;
  }
  return e;
}

}  // namespace

// Kept as it ran before the aligned diff: the reference of its tests.
Result<TextDiff> table_diff_lines(std::string_view left_text, std::string_view right_text) {
  const std::vector<std::string_view> left = split_lines(left_text);
  const std::vector<std::string_view> right = split_lines(right_text);

  const auto [head, tail] = common_ends(left, right);
  const std::size_t n = left.size() - head - tail;
  const std::size_t m = right.size() - head - tail;

  std::uint64_t cells = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(n) + 1, static_cast<std::uint64_t>(m) + 1, &cells) ||
      cells >= kDiffCellBudget) {
    return std::unexpected(invalid_line_error(kDiffBudgetExceeded));
  }

  TextDiff d;
  d.hunks.reserve(left.size() + right.size() - head - tail);
  for (std::size_t k = 0; k < head; ++k) push_hunk(d, DiffKind::Context, k + 1, k + 1, left[k]);

  std::unordered_map<std::string_view, std::uint32_t> ids;
  auto id_of = [&](std::string_view s) {
    return ids.emplace(s, static_cast<std::uint32_t>(ids.size())).first->second;
  };
  std::vector<std::uint32_t> a(n), b(m);
  for (std::size_t i = 0; i < n; ++i) a[i] = id_of(left[head + i]);
  for (std::size_t j = 0; j < m; ++j) b[j] = id_of(right[head + j]);

  // L[i][j]: length of the longest common subsequence of a[i..] and b[j..].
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
      push_hunk(d, DiffKind::Context, head + i + 1, head + j + 1, left[head + i]);
      ++i;
      ++j;
    } else if (L[(i + 1) * w + j] < L[i * w + j + 1]) {
      push_hunk(d, DiffKind::Added, std::nullopt, head + j + 1, right[head + j]);
      ++j;
    } else {
      push_hunk(d, DiffKind::Removed, head + i + 1, std::nullopt, left[head + i]);
      ++i;
    }
  }
  for (; i < n; ++i) push_hunk(d, DiffKind::Removed, head + i + 1, std::nullopt, left[head + i]);
  for (; j < m; ++j) push_hunk(d, DiffKind::Added, std::nullopt, head + j + 1, right[head + j]);

  for (std::size_t k = 0; k < tail; ++k) {
    push_hunk(d, DiffKind::Context, head + n + k + 1, head + m + k + 1, left[head + n + k]);
  }
  return d;
}

TextDiff diff_lines_within(std::string_view left_text, std::string_view right_text, std::uint64_t work_cells) {
  const std::vector<std::string_view> left = split_lines(left_text);
  const std::vector<std::string_view> right = split_lines(right_text);

  const auto [head, tail] = common_ends(left, right);
  const std::size_t n = left.size() - head - tail;
  const std::size_t m = right.size() - head - tail;

  TextDiff d;
  d.hunks.reserve(left.size() + right.size() - head - tail);
  Hunks out(left, right, d);
  for (std::size_t k = 0; k < head; ++k) out.context(k, k);

  std::unordered_map<std::string_view, Id> ids;
  auto id_of = [&](std::string_view s) { return ids.emplace(s, static_cast<Id>(ids.size())).first->second; };
  std::vector<Id> a(n), b(m);
  for (std::size_t i = 0; i < n; ++i) a[i] = id_of(left[head + i]);
  for (std::size_t j = 0; j < m; ++j) b[j] = id_of(right[head + j]);
  Aligner(ids.size(), out, work_cells).align(Piece{a, b, head, head});

  for (std::size_t k = 0; k < tail; ++k) out.context(head + n + k, head + m + k);
  return d;
}

}  // namespace detail

Result<TextDiff> diff_lines(std::string_view left, std::string_view right) {
  return detail::diff_lines_within(left, right, detail::kDiffWorkCells);
}

}  // namespace mirl::history
