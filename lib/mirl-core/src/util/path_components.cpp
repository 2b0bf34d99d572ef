#include "util/path_components.hpp"

namespace mirl::text {

namespace {

// The components of one path in order: "/" for the root, then each name.
class Components {
 public:
  explicit Components(std::string_view s) : s_(s), root_(!s.empty() && s.front() == '/') {}

  // The next component; empty when none is left.
  std::string_view next() {
    if (root_) {
      root_ = false;
      return "/";
    }
    for (;;) {
      while (i_ < s_.size() && s_[i_] == '/') ++i_;
      const std::size_t start = i_;
      while (i_ < s_.size() && s_[i_] != '/') ++i_;
      const std::string_view c = s_.substr(start, i_ - start);
      if (c != ".") return c;
    }
  }

 private:
  std::string_view s_;
  bool root_;
  std::size_t i_ = 0;
};

}  // namespace

bool path_within(std::string_view path, std::string_view folder) {
  Components have(path), want(folder);
  for (;;) {
    const auto w = want.next();
    if (w.empty()) return true;
    if (have.next() != w) return false;
  }
}

}  // namespace mirl::text
