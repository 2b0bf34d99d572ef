/*
 * Walks a folder tree depth first and hands each kept entry to a visitor, a folder before its
 * contents. One Walker makes the root path absolute, visits the root, loads the ignore rules that
 * apply from outside the tree, then descends. Each folder is listed in full, its own ignore files
 * go on stack_, its entries are tested and visited, and its files are popped again. Failures reach
 * the visitor as error items, and a Stop answer sets stopped_, which ends the descent.
 */
#include "util/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "util/gitignore.hpp"

namespace mirl::util {
namespace {

std::string join(const std::string& dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  if (dir != "/") out += '/';
  out += name;
  return out;
}

EntryKind kind_of_mode(mode_t m) {
  if (S_ISDIR(m)) return EntryKind::Directory;
  if (S_ISREG(m)) return EntryKind::File;
  if (S_ISLNK(m)) return EntryKind::Symlink;
  return EntryKind::Other;
}

std::string errno_text(int err) { return std::strerror(err); }

// Reads a whole small file; nullopt with errno 0 when it does not exist.
std::optional<std::string> read_if_present(const std::string& path, int& err) {
  err = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR counts as absent too: some part of the path is not a folder.
    if (errno != ENOENT && errno != ENOTDIR) err = errno;
    return std::nullopt;
  }
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      err = errno;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Copied out of the directory stream so that it can be closed before a subfolder is entered; open
// descriptors then do not add up with depth.
struct Child {
  std::string name;
  EntryKind kind;
};

// The state of one walk. Options and visitor are held by reference and must outlive it.
class Walker {
 public:
  Walker(const WalkOptions& opt, const std::function<WalkControl(const WalkItem&)>& visit)
      : opt_(opt), visit_(visit) {}

  void run() {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(opt_.root, ec);
    if (ec) {
      error(fmt::format("{}: {}", opt_.root.native(), ec.message()));
      return;
    }
    // Normalising "/srv/a/b/.." leaves "/srv/a/", so the trailing slash is dropped; a lone "/"
    // stays.
    std::string root = abs.lexically_normal().native();
    while (root.size() > 1 && root.back() == '/') root.pop_back();

    struct stat st{};
    // stat follows links, so a root that links to a folder is walked, while links found below it
    // are reported as Symlink and not entered.
    if (::stat(root.c_str(), &st) != 0) {
      error(fmt::format("{}: {}", root, errno_text(errno)));
      return;
    }
    WalkItem item;
    item.entry.path = root;
    item.entry.kind = kind_of_mode(st.st_mode);
    // The root is visited without the hidden, filter or ignore tests, and a root that is not a
    // folder ends the walk here.
    if (!emit(item) || item.entry.kind != EntryKind::Directory) return;

    std::optional<std::string> top;
    if (opt_.git_exclude || opt_.global_excludes || opt_.parent_ignores) top = find_repository_top(root);
    // Loaded before the global file because ignored() takes the first answer from tail_, so the
    // repository's exclude file wins.
    if (opt_.git_exclude && top) load_into(tail_, git_exclude_path(*top), *top);
    if (opt_.global_excludes) {
      if (auto g = global_excludes_path()) load_into(tail_, *g, top ? *top : root);
    }
    if (opt_.parent_ignores && !opt_.ignore_files.empty() && root != "/") {
      // Folders from "/" down to the root's parent. Git's own files count
      // from the repository's top down, as git reads them; the others
      // (".ignore") in every folder above.
      std::vector<std::string> chain;
      // For "/a/b/c" the chain is "/a/b", "/a", "/". It is pushed in reverse, so the nearest
      // folder ends up last and is asked first.
      std::string dir = root;
      while (dir != "/") {
        const std::size_t slash = dir.find_last_of('/');
        dir = slash == 0 ? std::string("/") : dir.substr(0, slash);
        chain.push_back(dir);
      }
      for (auto it = chain.rbegin(); it != chain.rend() && !stopped_; ++it) {
        const bool above_top = top && !relative_to(*it, *top);
        push_folder_ignores(*it, above_top);
      }
    }
    if (!stopped_) descend(root, 0);
  }

 private:
  bool emit(const WalkItem& item) {
    if (visit_(item) == WalkControl::Stop) stopped_ = true;
    return !stopped_;
  }

  void error(std::string text) {
    WalkItem item;
    item.is_error = true;
    item.error = std::move(text);
    emit(item);
  }

  void load_into(std::vector<IgnoreFile>& into, const std::string& file, const std::string& base) {
    int err = 0;
    auto text = read_if_present(file, err);
    if (err != 0) {
      error(fmt::format("{}: {}", file, errno_text(err)));
      return;
    }
    if (!text) return;
    IgnoreFile f = IgnoreFile::parse(*text, base);
    if (!f.empty()) into.push_back(std::move(f));
  }

  // Pushes the folder's own ignore files (without ".gitignore" for a folder
  // above the repository); gives how many were pushed.
  std::size_t push_folder_ignores(const std::string& dir, bool above_repository = false) {
    const std::size_t before = stack_.size();
    for (const std::string& name : opt_.ignore_files) {
      if (above_repository && name == ".gitignore") continue;
      load_into(stack_, join(dir, name), dir);
    }
    // Counted by size because missing files and files without rules push nothing.
    return stack_.size() - before;
  }

  bool ignored(const std::string& path, bool is_dir) const {
    // Searches from the deepest folder outward, and within a folder from the last name in
    // ignore_files. The first answer other than None decides, so a nearer rule overrides a farther
    // one, and tail_ is asked only when no folder rule matched.
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
      auto rel = relative_to(path, it->base());
      if (!rel) continue;
      const IgnoreMatch m = it->match(*rel, is_dir);
      if (m != IgnoreMatch::None) return m == IgnoreMatch::Ignore;
    }
    for (const IgnoreFile& f : tail_) {
      auto rel = relative_to(path, f.base());
      if (!rel) continue;
      const IgnoreMatch m = f.match(*rel, is_dir);
      if (m != IgnoreMatch::None) return m == IgnoreMatch::Ignore;
    }
    return false;
  }

  bool list(const std::string& dir, std::vector<Child>& out) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
      error(fmt::format("{}: {}", dir, errno_text(errno)));
      return false;
    }
    for (;;) {
      // readdir returns null both at the end and on failure; only a cleared errno tells them
      // apart.
      errno = 0;
      const dirent* e = ::readdir(d);
      if (!e) {
        if (errno != 0) error(fmt::format("{}: {}", dir, errno_text(errno)));
        break;
      }
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      EntryKind kind = EntryKind::Other;
      switch (e->d_type) {
        case DT_DIR: kind = EntryKind::Directory; break;
        case DT_REG: kind = EntryKind::File; break;
        case DT_LNK: kind = EntryKind::Symlink; break;
        case DT_UNKNOWN: {
          struct stat st{};
          // Some file systems leave d_type unknown. Not following links keeps the answer the same
          // as DT_LNK would give.
          if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            kind = kind_of_mode(st.st_mode);
          } else {
            error(fmt::format("{}: {}", join(dir, name), errno_text(errno)));
            continue;
          }
          break;
        }
        default: kind = EntryKind::Other; break;
      }
      out.push_back(Child{std::string(name), kind});
    }
    ::closedir(d);
    return true;
  }

  // dir may refer to the caller's item path; each level has an item of its own, so the string
  // stays unchanged during the call.
  void descend(const std::string& dir, std::size_t depth) {
    std::vector<Child> children;
    if (!list(dir, children) || stopped_) return;
    const std::size_t pushed = opt_.ignore_files.empty() ? 0 : push_folder_ignores(dir);
    if (opt_.sorted) {
      std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
    }
    WalkItem item;
    for (Child& c : children) {
      if (stopped_) break;
      if (opt_.skip_hidden && c.name.front() == '.') continue;
      item.entry.path = join(dir, c.name);
      item.entry.depth = depth + 1;
      item.entry.kind = c.kind;
      // A folder skipped by this test or its neighbours takes its whole subtree with it, since
      // descend is not reached.
      if (opt_.filter && !opt_.filter(item.entry)) continue;
      if (ignored(item.entry.path, c.kind == EntryKind::Directory)) continue;
      if (!emit(item)) break;
      if (c.kind == EntryKind::Directory) descend(item.entry.path, depth + 1);
    }
    // Drops just this folder's rules, so they do not reach its siblings.
    stack_.resize(stack_.size() - pushed);
  }

  const WalkOptions& opt_;
  const std::function<WalkControl(const WalkItem&)>& visit_;
  std::vector<IgnoreFile> stack_;  // per-folder files, shallowest first
  std::vector<IgnoreFile> tail_;   // info/exclude, then the global file
  bool stopped_ = false;
};

}  // namespace

std::string_view WalkEntry::name() const {
  const std::size_t slash = path.find_last_of('/');
  // The root "/" is its own name; otherwise the result is a view into path and lives no longer
  // than it.
  if (slash == std::string::npos || path.size() == 1) return path;
  return std::string_view(path).substr(slash + 1);
}

WalkOptions standard_walk_options(std::filesystem::path root) {
  WalkOptions o;
  o.root = std::move(root);
  // The order matters: ignored() searches from the end, so ".ignore" overrides ".gitignore" in the
  // same folder.
  o.ignore_files = {".gitignore", ".ignore"};
  o.git_exclude = true;
  o.global_excludes = true;
  o.parent_ignores = true;
  o.skip_hidden = true;
  return o;
}

void walk(const WalkOptions& options, const std::function<WalkControl(const WalkItem&)>& visit) {
  Walker(options, visit).run();
}

}  // namespace mirl::util
