#pragma once
// A temporary folder for file-system tests, with small helpers to fill it.
// HOME and the git config variables point into it while it lives, so no test
// reads or writes the user's own files.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mirl::testing {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Removes a tree through descriptors, so paths longer than PATH_MAX and
// folders without write or search bits go too.
inline void remove_tree_at(int parent_fd, const char* name) {
  struct stat st{};
  if (::fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::fchmodat(parent_fd, name, 0700, 0);
    const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      DIR* d = ::fdopendir(fd);
      std::vector<std::string> names;
      if (d) {
        while (const dirent* e = ::readdir(d)) {
          const std::string n = e->d_name;
          if (n != "." && n != "..") names.push_back(n);
        }
      }
      for (const std::string& n : names) remove_tree_at(::dirfd(d), n.c_str());
      if (d) {
        ::closedir(d);
      } else {
        ::close(fd);
      }
    }
    ::unlinkat(parent_fd, name, AT_REMOVEDIR);
  } else {
    ::unlinkat(parent_fd, name, 0);
  }
}

class ScratchTree {
 public:
  ScratchTree()
      : root_(make_root()),
        home_("HOME", (root_ / "home").native()),
        xdg_("XDG_CONFIG_HOME", (root_ / "home" / ".config").native()),
        nosystem_("GIT_CONFIG_NOSYSTEM", "1"),
        global_("GIT_CONFIG_GLOBAL", std::nullopt) {
    std::filesystem::create_directories(root_ / "home");
  }
  ~ScratchTree() { remove_tree_at(AT_FDCWD, root_.c_str()); }
  ScratchTree(const ScratchTree&) = delete;
  ScratchTree& operator=(const ScratchTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path operator/(const std::string& rel) const { return root_ / rel; }

  // Writes a file, creating its folders.
  std::filesystem::path write(const std::string& rel, std::string_view content) const {
    const std::filesystem::path p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + p.native());
    return p;
  }

  std::filesystem::path mkdir(const std::string& rel) const {
    const std::filesystem::path p = root_ / rel;
    std::filesystem::create_directories(p);
    return p;
  }

  // Runs a shell command line in the tree's root; gives its exit status.
  int run(const std::string& command) const {
    const std::string line = "cd '" + root_.native() + "' && " + command;
    return std::system(line.c_str());
  }

 private:
  static std::filesystem::path make_root() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mirl-test-XXXXXX").native();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    // Canonical, so comparisons with canonical paths hold.
    return std::filesystem::canonical(tmpl);
  }

  std::filesystem::path root_;
  ScopedEnv home_;
  ScopedEnv xdg_;
  ScopedEnv nosystem_;
  ScopedEnv global_;
};

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace mirl::testing
