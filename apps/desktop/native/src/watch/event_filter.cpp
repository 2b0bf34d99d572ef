/*
 * Decides whether a file system event matters to a watched target, which may be a file or a
 * folder. Event-wide rules come first, then the paths are judged in turn until one qualifies.
 * Whether a path is a folder comes from the stat function passed in; for a folder already gone,
 * the event's kind has to tell.
 */
#include <sys/stat.h>

#include "mirl/json.hpp"
#include "util/text.hpp"
#include "watch/fs_event.hpp"

namespace mirl::desktop::watch {
namespace fs = std::filesystem;

namespace {

// The components of `path` after those of `base`, or false when `path` does
// not lie under it.
bool components_below(const fs::path& base, const fs::path& path, std::vector<fs::path>& rest) {
  auto b = base.begin();
  auto p = path.begin();
  for (; b != base.end(); ++b) {
    // A trailing slash in base yields an empty last component; without this skip, /w/ would not
    // match /w/a.
    if (b->empty()) continue;
    if (p == path.end() || *b != *p) return false;
    ++p;
  }
  for (; p != path.end(); ++p) rest.push_back(*p);
  return true;
}

enum class Verdict : std::uint8_t { Qualifies, DoesNot };

Verdict judge(const FsEvent& event, const fs::path& target, const fs::path& path,
              const std::vector<fs::path>& sources, const StatFn& stat) {
  if (path == target) return Verdict::Qualifies;
  if (stat(target) != PathType::Folder) return Verdict::DoesNot;
  std::vector<fs::path> rest;
  if (!components_below(target, path, rest) || rest.empty()) return Verdict::DoesNot;
  // Stops before the last component: src/dist/a.md is dropped at dist, while src/dist itself goes
  // on. A listed source inside such a folder is dropped too, as sources are compared later.
  for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
    if (is_ignored_folder_name(rest[i].native())) return Verdict::DoesNot;
  }
  for (const fs::path& s : sources) {
    if (path == s) return Verdict::Qualifies;
  }
  const std::string name = path.filename().native();
  if (!name.empty() && json::is_valid_utf8(name)) {
    const std::string lower = text::ascii_lowered(name);
    // Tested before the dot rule, which would otherwise drop .ignore and .gitignore.
    if (lower == "mirl" || lower == "mirl.md" || lower == "mirl.txt" || lower == ".ignore" || lower == ".gitignore") {
      return Verdict::Qualifies;
    }
    if (lower.starts_with('.')) return Verdict::DoesNot;
  }
  if (stat(path) == PathType::Folder) return Verdict::Qualifies;
  // A removed folder no longer stats as one, so the kind decides; a rename counts even for a plain
  // file, a write to it does not.
  const bool structural =
      event.kind == EventKind::CreateFolder || event.kind == EventKind::RemoveFolder || event.kind == EventKind::ModifyName;
  return structural ? Verdict::Qualifies : Verdict::DoesNot;
}

}  // namespace

bool is_access(EventKind k) { return k == EventKind::AccessCloseWrite || k == EventKind::AccessOther; }

PathType stat_following_links(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return PathType::Missing;
  return S_ISDIR(st.st_mode) ? PathType::Folder : PathType::Other;
}

// Case matters here: "build" is ignored, "Build" is not.
bool is_ignored_folder_name(std::string_view name) {
  return name.starts_with('.') || name == "dist" || name == "build" || name == "target" || name == "node_modules";
}

bool event_concerns_path(const FsEvent& event, const fs::path& target, const std::vector<fs::path>& sources,
                         const StatFn& stat) {
  if (event.rescan) return true;
  if (is_access(event.kind) && event.kind != EventKind::AccessCloseWrite) return false;
  for (const fs::path& p : event.paths) {
    if (judge(event, target, p, sources, stat) == Verdict::Qualifies) return true;
  }
  return false;
}

}  // namespace mirl::desktop::watch
