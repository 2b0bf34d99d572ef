/*
 * Decides which paths the project may read and write. Reading starts from a relative text that is
 * checked for form, walked for symlinks, made canonical and compared with the root. Writing also
 * needs the lock file and the metadata folder beside the source to be free of symlinks, within a
 * bound on the entries examined. Failures come back as errors, except in the writability query,
 * which folds them all into false.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "mirl/project.hpp"
#include "util/sys_error.hpp"
#include "util/text.hpp"

namespace mirl::project {
namespace fs = std::filesystem;

namespace {

bool valid_relative_text(std::string_view text) {
  if (text.empty() || text.find('\\') != std::string_view::npos || text.find('\0') != std::string_view::npos) {
    return false;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = text.find('/', start);
    const std::string_view seg = text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // The empty segment covers three forms at once: "/a" (absolute), "a//b" and "a/". A plain
    // "a/b.md" yields "a" and "b.md" and passes.
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// `path` lies under `root`, component by component.
bool is_under(const fs::path& root, const fs::path& path) {
  // Comparing whole names keeps root "/w" from covering "/wide/a.md", as a text prefix would.
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing "/" of the root
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

// Journal files that do not count towards the traversal limit (they are still
// checked for links): the index, its lock and the numbered snapshots.
bool is_journal_file(std::string_view name) {
  if (name == "index.jsonl" || name == ".index.jsonl.lock") return true;
  if (!name.starts_with('v') || !name.ends_with(".snap")) return false;
  // Drops the "v" and the five characters of ".snap": "v12.snap" has 8, leaving 8 - 1 - 5 = 2,
  // "12". The two tests above guarantee at least 6 characters, so the subtraction cannot wrap;
  // "v.snap" leaves 0 and is refused.
  const std::string_view digits = name.substr(1, name.size() - 1 - 5);
  if (digits.empty()) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

CoreError traversal_limit() { return invalid_line_error("write metadata traversal limit exceeded"); }
CoreError symlink_in_metadata() { return invalid_line_error("symlink in write metadata path"); }

// One write bit of owner, group or others is enough: 0644 passes, 0444 does not. A path that
// cannot be queried counts as not writable.
bool has_write_bit(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return false;
  return (st.st_mode & 0222) != 0;
}

}  // namespace

Result<fs::path> resolve_source_path(const std::optional<fs::path>& root, std::string_view relative) {
  if (!valid_relative_text(relative)) return std::unexpected(invalid_line_error("invalid relative source path"));
  if (!root) return std::unexpected(CoreError::simple(ErrorKind::NoProject));
  const fs::path joined = *root / fs::path(std::string(relative));
  // Must run before fs::canonical, which resolves links and would leave none to find.
  MIRL_TRY_VOID(check_no_symlink_components(joined));
  std::error_code ec;
  fs::path canonical = fs::canonical(joined, ec);
  if (ec) return std::unexpected(CoreError::io(joined, ec));
  struct stat st{};
  // The canonical path is compared with the root as given, so the root must already be absolute
  // and canonical: "/w/../w" would match nothing.
  if (!is_under(*root, canonical) || ::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(invalid_line_error("source escapes project or is not a regular file"));
  }
  return canonical;
}

// Compares names without touching the disk and returns the rest joined with "/": root "/w" and
// path "/w/a/b.md" give "a/b.md". A path equal to the root gives an empty string, not an error.
Result<std::string> check_within_root(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r) {
    if (r->empty()) continue;
    if (p == path.end() || *r != *p) return std::unexpected(invalid_line_error("source escapes root"));
    ++p;
  }
  std::string out;
  for (; p != path.end(); ++p) {
    if (p->empty()) continue;
    const std::string& part = p->native();
    if (!text::is_valid_utf8(part)) return std::unexpected(invalid_line_error("non-UTF-8 source path"));
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// Tests each prefix in turn: "/", "/w", "/w/a.md". A relative path is made absolute first, so the
// components of the current folder are tested too. A missing component is an error, so the whole
// path must exist.
Result<void> check_no_symlink_components(const fs::path& path) {
  fs::path abs = path;
  if (abs.is_relative()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return std::unexpected(CoreError::io(path, ec));
    abs = cwd / path;
  }
  fs::path prefix;
  for (const fs::path& part : abs) {
    if (part.empty()) continue;
    prefix /= part;
    struct stat st{};
    if (::lstat(prefix.c_str(), &st) != 0) return std::unexpected(CoreError::io(prefix, util::last_error()));
    if (S_ISLNK(st.st_mode)) return std::unexpected(invalid_line_error("symlink components are not allowed"));
  }
  return {};
}

// For "/w/t.md" the walk starts from "/w/.mirl" and "/w/.t.md.lock" and goes down with a stack
// instead of recursion. The source file itself is not examined here.
Result<void> safe_write_path(const fs::path& source) {
  const fs::path parent = source.parent_path();
  if (parent.empty()) return std::unexpected(invalid_line_error("missing source parent"));
  const std::string name = source.filename().native();
  if (name.empty() || !text::is_valid_utf8(name)) return std::unexpected(invalid_line_error("invalid filename"));

  const fs::path mirl_dir = parent / ".mirl";
  const fs::path history_dir = mirl_dir / "history";
  std::vector<fs::path> pending = {mirl_dir, parent / ("." + name + ".lock")};
  std::size_t examined = 0;
  while (!pending.empty()) {
    if (examined == kWriteMetadataLimit) return std::unexpected(traversal_limit());
    const fs::path p = std::move(pending.back());
    pending.pop_back();
    ++examined;
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) {
      // Metadata that does not exist yet is fine; it holds no link.
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return std::unexpected(CoreError::io(p, util::last_error()));
    }
    if (S_ISLNK(st.st_mode)) return std::unexpected(symlink_in_metadata());
    if (!S_ISDIR(st.st_mode)) continue;

    DIR* d = ::opendir(p.c_str());
    if (!d) return std::unexpected(CoreError::io(p, util::last_error()));
    // Only direct children of .mirl/history may skip the count; a "v1.snap" elsewhere is queued
    // like any entry.
    const bool in_history = p == history_dir;
    for (;;) {
      // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
      // them apart.
      errno = 0;
      const dirent* e = ::readdir(d);
      if (!e) {
        if (errno != 0) {
          // Saved before closedir, which may overwrite errno.
          const std::error_code ec = util::last_error();
          ::closedir(d);
          return std::unexpected(CoreError::io(p, ec));
        }
        break;
      }
      const std::string_view entry(e->d_name);
      if (entry == "." || entry == "..") continue;
      if (in_history && is_journal_file(entry)) {
        unsigned char type = e->d_type;
        // Some filesystems do not report the entry type, so it is asked for without following a
        // link.
        if (type == DT_UNKNOWN) {
          struct stat est{};
          if (::fstatat(::dirfd(d), e->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) {
            const std::error_code ec = util::last_error();
            ::closedir(d);
            return std::unexpected(CoreError::io(p / e->d_name, ec));
          }
          type = S_ISLNK(est.st_mode) ? DT_LNK : S_ISDIR(est.st_mode) ? DT_DIR : DT_REG;
        }
        if (type == DT_LNK) {
          ::closedir(d);
          return std::unexpected(symlink_in_metadata());
        }
        // A folder under a journal name is examined like any other entry.
        if (type != DT_DIR) continue;
      }
      pending.push_back(p / e->d_name);
      // Queued entries count as well, so a huge folder is stopped while it is being listed. A
      // total of exactly the limit still passes.
      if (examined + pending.size() > kWriteMetadataLimit) {
        ::closedir(d);
        return std::unexpected(traversal_limit());
      }
    }
    ::closedir(d);
  }
  return {};
}

// The parent needs a write bit too, because the lock and the metadata folder sit in it. Any error
// of the walk, even a failed query, reads as not writable.
bool is_source_writable(const fs::path& source) {
  if (!safe_write_path(source)) return false;
  return has_write_bit(source) && has_write_bit(source.parent_path());
}

}  // namespace mirl::project
