/*
 * Turns raw inotify events into FsReport values, keeping one watch per folder. create opens the
 * descriptor and registers the root and, when recursive, its subtree; drain then reads the queue,
 * maps each watch descriptor back to a folder path, and extends or trims the watches as folders
 * appear or move away. The maps paths_ and wds_ mirror each other and must change together: drain
 * looks up folders by descriptor, the tree functions look up descriptors by folder. Nothing here
 * locks them, so drain must not run on two threads at once.
 */
#include "watch/inotify_watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace mirl::desktop::watch {
namespace fs = std::filesystem;

namespace {

// No IN_CLOSE_NOWRITE: a file closed without writing never counts, and a
// scan of the tree would queue one such event per file it reads.
constexpr std::uint32_t kMask = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                                IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// Adds a slash only where one is missing, so "/" and "a" give "/a". An empty name gives the folder
// with a trailing slash, the form forget_tree needs as a prefix.
std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string add_error_text(const std::string& dir, int err) {
  if (err == ENOSPC) return fmt::format("cannot watch {}: inotify watch limit reached", dir);
  return fmt::format("cannot watch {}: {}", dir, std::strerror(err));
}

FsReport event_report(EventKind kind, fs::path path) {
  FsReport r;
  r.event.kind = kind;
  r.event.paths.push_back(std::move(path));
  return r;
}

}  // namespace

std::expected<std::unique_ptr<InotifyWatcher>, std::string> InotifyWatcher::create(const fs::path& dir,
                                                                                   bool recursive) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("inotify_init1: {}", std::strerror(errno)));
  // From here w owns the descriptor, so the early returns below close it through the destructor.
  std::unique_ptr<InotifyWatcher> w(new InotifyWatcher(fd, dir, recursive));
  // The target itself is followed if it is a link; folders below it are not.
  if (auto err = w->add_one(dir.native(), true, true)) return std::unexpected(*err);
  if (recursive) {
    // The root is already in wds_, so this call only scans it, and the null argument keeps
    // existing entries from being reported as created. An error from any subfolder fails the whole
    // creation.
    if (auto err = w->add_tree(dir.native(), true, nullptr)) return std::unexpected(*err);
  }
  return w;
}

InotifyWatcher::~InotifyWatcher() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> InotifyWatcher::add_one(const std::string& dir, bool follow, bool required) {
  const int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask | (follow ? 0 : IN_DONT_FOLLOW));
  if (wd < 0) {
    // A folder below the target that is gone or became a file meanwhile
    // leaves nothing to watch.
    if (!required && (errno == ENOENT || errno == ENOTDIR)) return std::nullopt;
    return add_error_text(dir, errno);
  }
  // inotify hands back the same descriptor for a folder it already watches. If that folder is now
  // known by another path, the old path must leave wds_ or the maps would disagree.
  if (auto old = paths_.find(wd); old != paths_.end() && old->second != dir) wds_.erase(old->second);
  paths_[wd] = dir;
  wds_[dir] = wd;
  return std::nullopt;
}

// The watch is set before the folder is read, so an entry created in between is not lost; it can
// instead be reported twice, by the scan and by its own event.
std::optional<std::string> InotifyWatcher::add_tree(const std::string& dir, bool follow, std::vector<FsReport>* found) {
  if (!wds_.contains(dir)) {
    if (auto err = add_one(dir, follow)) return err;
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;  // vanished or unreadable: its own events still come
  std::vector<std::string> subdirs;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    // Some file systems do not fill in the entry type, so it is looked up without following links.
    // An entry that vanished meanwhile is skipped.
    if (type == DT_UNKNOWN) {
      struct stat st{};
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    const std::string path = join(dir, name);
    if (found) found->push_back(event_report(type == DT_DIR ? EventKind::CreateFolder : EventKind::CreateFile, path));
    // Subfolders are collected first and visited after the folder is closed, so a deep tree does
    // not hold one open descriptor per level.
    if (type == DT_DIR && !is_ignored_folder_name(name)) subdirs.push_back(path);
  }
  ::closedir(d);
  std::optional<std::string> first_error;
  for (const std::string& sub : subdirs) {
    // A failing subfolder does not stop its siblings; only the first error is kept.
    auto err = add_tree(sub, false, found);
    if (err && !first_error) first_error = std::move(err);
  }
  return first_error;
}

void InotifyWatcher::forget_tree(const std::string& dir) {
  // The trailing slash keeps neighbours apart: forgetting "/p/a" matches "/p/a/x" but not "/p/ab".
  const std::string prefix = join(dir, "");
  for (auto it = wds_.begin(); it != wds_.end();) {
    if (it->first == dir || it->first.starts_with(prefix)) {
      ::inotify_rm_watch(fd_, it->second);
      paths_.erase(it->second);
      it = wds_.erase(it);
    } else {
      ++it;
    }
  }
}

void InotifyWatcher::drain(std::vector<FsReport>& out) {
  // The buffer is read through inotify_event pointers, hence the alignment. It must hold at least
  // one event with the longest file name, or read fails.
  alignas(inotify_event) char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) {
        FsReport r;
        r.is_error = true;
        r.error = fmt::format("inotify read: {}", std::strerror(errno));
        out.push_back(std::move(r));
      }
      return;
    }
    if (n == 0) return;
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      // The overflow event belongs to no watch (its descriptor is -1), so it has to be handled
      // before the lookup below would discard it.
      if (ev->mask & IN_Q_OVERFLOW) {
        FsReport r;
        r.event.kind = EventKind::Other;
        r.event.rescan = true;
        out.push_back(std::move(r));
        continue;
      }
      auto where = paths_.find(ev->wd);
      // Events queued before forget_tree removed a watch still arrive, and so does the IN_IGNORED
      // that the removal causes.
      if (where == paths_.end()) continue;
      // A copy, because the branches below erase from or add to the map that holds the original.
      const std::string dir = where->second;
      if (ev->mask & IN_IGNORED) {
        wds_.erase(dir);
        paths_.erase(where);
        continue;
      }
      const bool is_dir = (ev->mask & IN_ISDIR) != 0;
      const std::string_view name = ev->len > 0 ? std::string_view(ev->name) : std::string_view();
      const std::string path = name.empty() ? dir : join(dir, name);
      const bool is_root = dir == root_.native();

      if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        // Below the root the parent's own event already said it.
        if (is_root && name.empty()) {
          out.push_back(event_report(ev->mask & IN_DELETE_SELF ? EventKind::RemoveFolder : EventKind::ModifyName, path));
        }
        // A moved folder keeps its watch, so its recorded path and those below it would be stale.
        // A deleted one needs nothing here: the kernel sends IN_IGNORED, which clears both maps.
        if (ev->mask & IN_MOVE_SELF) forget_tree(dir);
        continue;
      }
      EventKind kind = EventKind::Other;
      if (ev->mask & IN_CLOSE_WRITE) {
        kind = EventKind::AccessCloseWrite;
      } else if (ev->mask & IN_MODIFY) {
        kind = EventKind::ModifyData;
      } else if (ev->mask & IN_ATTRIB) {
        kind = EventKind::ModifyMetadata;
      } else if (ev->mask & (IN_MOVED_FROM | IN_MOVED_TO)) {
        kind = EventKind::ModifyName;
      } else if (ev->mask & IN_CREATE) {
        kind = is_dir ? EventKind::CreateFolder : EventKind::CreateFile;
      } else if (ev->mask & IN_DELETE) {
        kind = is_dir ? EventKind::RemoveFolder : EventKind::RemoveFile;
      }
      out.push_back(event_report(kind, path));

      // The change itself has been reported by now, ignored folder names included; what follows
      // only adjusts the watches.
      if (!recursive_ || !is_dir) continue;
      if (ev->mask & IN_MOVED_FROM) {
        forget_tree(path);
      } else if ((ev->mask & (IN_CREATE | IN_MOVED_TO)) && !is_ignored_folder_name(name)) {
        // Entries that were already there when the watch came count too.
        if (auto err = add_tree(path, false, &out)) {
          FsReport r;
          r.is_error = true;
          r.error = std::move(*err);
          out.push_back(std::move(r));
        }
      }
    }
  }
}

}  // namespace mirl::desktop::watch
