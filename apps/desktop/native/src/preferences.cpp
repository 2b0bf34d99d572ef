#include "preferences.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <system_error>

#include "lib/path_compare.hpp"
#include "mirl/desktop.hpp"
#include "mirl/json.hpp"

namespace mirl::desktop {

std::optional<std::filesystem::path> preferences_path() {
  auto inbox = capture_inbox_path();
  if (!inbox) return std::nullopt;
  auto parent = inbox->parent_path();
  if (parent.empty()) return std::nullopt;
  return parent / "desktop.json";
}

std::optional<std::filesystem::path> parse_desktop_preferences(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::Value* last = nullptr;
  for (const auto& [key, value] : doc->members()) {
    if (key != "last_project") continue;
    if (last) return std::nullopt;  // a second key is a fault of the file
    last = &value;
  }
  if (!last || !last->is_string()) return std::nullopt;
  return std::filesystem::path(last->as_string());
}

std::optional<std::filesystem::path> load_last_project(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return parse_desktop_preferences(ss.str());
}

std::optional<std::filesystem::path> chooser_start_folder(const std::optional<std::filesystem::path>& last_project,
                                                          const std::filesystem::path& home) {
  std::error_code ec;
  if (last_project && last_project->is_absolute()) {
    // "/p/a/" names the project "/p/a", whose folder is "/p".
    auto project = *last_project;
    while (project.has_relative_path() && !project.has_filename()) project = project.parent_path();
    auto parent = project.parent_path();
    if (!parent.empty() && std::filesystem::is_directory(parent, ec)) return parent;
  }
  if (!home.empty() && std::filesystem::is_directory(home, ec)) return home;
  return std::nullopt;
}

void remember_last_project(const std::optional<std::filesystem::path>& file, std::string_view project_path) {
  if (!file) return;
  if (auto current = load_last_project(*file); current && same_path_components(current->native(), project_path)) return;
  std::error_code ec;
  if (file->has_parent_path()) {
    std::filesystem::create_directories(file->parent_path(), ec);
    if (ec) return;
  }
  std::string text = "{\n  \"last_project\": ";
  json::write_string(text, project_path);
  text += "\n}";
  // A temporary name of its own per write: several instances may save at once,
  // and a reader must never find the file empty or half written.
  static std::atomic<std::uint64_t> counter{0};
  auto tmp = *file;
  tmp += ".tmp-" + std::to_string(static_cast<long>(::getpid())) + "-" + std::to_string(counter.fetch_add(1));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return;
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  const bool written = rest.empty() && ::close(fd) == 0;
  if (!written || ::rename(tmp.c_str(), file->c_str()) != 0) ::unlink(tmp.c_str());
}

}  // namespace mirl::desktop
