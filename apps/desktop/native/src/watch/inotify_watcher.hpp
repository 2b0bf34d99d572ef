#pragma once
// One inotify instance over a folder. Recursion is ours: one watch per
// folder, new folders get watches for their subtree as they appear.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "watch/fs_event.hpp"

namespace mirl::desktop::watch {

// An event, or a watcher error with its text.
struct FsReport {
  bool is_error = false;
  FsEvent event;
  std::string error;
};

class InotifyWatcher {
 public:
  // Watches `dir`, and with `recursive` every folder below it except those
  // whose names rule them out (hidden, build output, dependencies).
  static std::expected<std::unique_ptr<InotifyWatcher>, std::string> create(const std::filesystem::path& dir,
                                                                            bool recursive);
  ~InotifyWatcher();
  InotifyWatcher(const InotifyWatcher&) = delete;
  InotifyWatcher& operator=(const InotifyWatcher&) = delete;

  // Readable when reports are pending.
  int fd() const { return fd_; }

  // Reads everything pending without blocking and appends the reports.
  void drain(std::vector<FsReport>& out);

  std::size_t watch_count() const { return paths_.size(); }

 private:
  InotifyWatcher(int fd, std::filesystem::path root, bool recursive)
      : fd_(fd), root_(std::move(root)), recursive_(recursive) {}

  // Adds a watch on `dir` and, recursively, on the folders below it. With
  // `found`, what the scan meets is reported as created. Gives an error text
  // for a watch that could not be added.
  std::optional<std::string> add_tree(const std::string& dir, bool follow, std::vector<FsReport>* found);
  std::optional<std::string> add_one(const std::string& dir, bool follow, bool required = false);
  void forget_tree(const std::string& dir);

  int fd_ = -1;
  std::filesystem::path root_;
  bool recursive_ = false;
  std::unordered_map<int, std::string> paths_;  // watch descriptor -> folder
  std::unordered_map<std::string, int> wds_;    // folder -> watch descriptor
};

}  // namespace mirl::desktop::watch
