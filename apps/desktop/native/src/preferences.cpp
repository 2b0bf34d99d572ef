#include "preferences.hpp"

#include <system_error>

#include "lib/path_compare.hpp"
#include "mirl/desktop.hpp"
#include "mirl/io.hpp"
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
  // Anything but a small regular file counts as no preference.
  auto text = io::read_file_bytes(file, kPreferencesReadLimit);
  if (!text) return std::nullopt;
  return parse_desktop_preferences(*text);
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
  io::StoreWrite how;
  how.replace = io::Replace::Always;
  how.temporary = io::TemporaryName::Suffix;
  (void)io::write_store_file(*file, text, how);
}

}  // namespace mirl::desktop
