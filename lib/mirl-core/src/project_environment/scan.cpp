// The environment scan: a fixed list of marker files in a project's root
// folder, each tested or read once, so its cost never grows with the tree.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "io_util.hpp"
#include "mirl/json.hpp"
#include "mirl/project_environment.hpp"
#include "util/text.hpp"
#include "util/yaml.hpp"

namespace mirl::project_environment {

namespace fs = std::filesystem;

namespace {

// A stat that succeeds: links followed, so a dangling one is missing.
bool marker_exists(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

// The line's text without its line end.
std::string_view line_text(std::string_view text, const text::Line& line) {
  return text.substr(line.start, line.content_end - line.start);
}

// Keeps labels unique in the order they were first added, since several markers can lead to the
// same one.
void add_runtime(ObservedEnvironment& env, std::string_view label) {
  if (std::ranges::find(env.runtimes, label) == env.runtimes.end()) env.runtimes.emplace_back(label);
}

// The last member with this key, as a map keeps it.
const json::Value* last_member(const json::Value& object, std::string_view key) {
  // No early exit on a match: the loop must run on for a later member to replace an earlier one.
  const json::Value* found = nullptr;
  for (const auto& [k, v] : object.members()) {
    if (k == key) found = &v;
  }
  return found;
}

// The object's keys once each, in byte order.
std::vector<std::string> sorted_keys(const json::Value& object) {
  std::vector<std::string> keys;
  keys.reserve(object.members().size());
  for (const auto& member : object.members()) keys.push_back(member.first);
  std::ranges::sort(keys);
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// Labels are added in this order, whatever the order in the manifest, and each must equal a
// dependency name exactly.
constexpr std::array<std::string_view, 5> kDependencyLabels = {"typescript", "vite", "react", "electron", "tauri"};

void read_manifest(const fs::path& root, ObservedEnvironment& env) {
  auto text = read_small_regular_file(root / "package.json");
  if (!text) return;
  // Recorded before parsing, so a manifest with broken JSON is still listed as a source.
  env.source_files.emplace_back("package.json");
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return;

  if (const json::Value* scripts = last_member(*doc, "scripts"); scripts != nullptr && scripts->is_object()) {
    // Sorted names make the result independent of the order of scripts in the file.
    for (std::string& name : sorted_keys(*scripts)) env.commands.push_back({std::move(name), "package.json"});
  }
  if (const json::Value* pm = last_member(*doc, "packageManager"); pm != nullptr && pm->is_string()) {
    const std::string& s = pm->as_string();
    env.package_manager = s.substr(0, s.find('@'));
  }
  std::vector<std::string> names;
  for (std::string_view key : {"dependencies", "devDependencies"}) {
    const json::Value* deps = last_member(*doc, key);
    if (deps == nullptr || !deps->is_object()) continue;
    std::vector<std::string> keys = sorted_keys(*deps);
    // The cap applies to each section separately and after sorting, so the names that come last in
    // byte order are the ones dropped, and a label among them is not detected.
    if (keys.size() > kMaxDependencyNames) keys.resize(kMaxDependencyNames);
    names.insert(names.end(), keys.begin(), keys.end());
  }
  for (std::string_view label : kDependencyLabels) {
    if (std::ranges::find(names, label) != names.end()) add_runtime(env, label);
  }
}

// Picks rule targets by the look of each line, without evaluating the file. "build: main.o" gives
// "build"; recipe lines, comments and lines without a colon are passed over.
void read_makefile(const fs::path& root, ObservedEnvironment& env) {
  auto text = read_small_regular_file(root / "Makefile");
  if (!text) return;
  env.source_files.emplace_back("Makefile");
  const text::LineIndex lines(*text);
  for (const text::Line& l : lines.lines()) {
    const std::string_view line = line_text(*text, l);
    if (line.empty() || line.front() == '\t' || line.front() == '#') continue;
    // Skips assignments such as "CC := gcc", whose colon would otherwise make "CC" a target. A
    // rule line with '=' anywhere in it is skipped too.
    if (line.find('=') != std::string_view::npos) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view target = text::trim_white_space(line.substr(0, colon));
    // Leaves out lines naming several targets, as in "a b: c", and special ones such as ".PHONY".
    if (target.empty() || target.find(' ') != std::string_view::npos || target.front() == '.') continue;
    env.commands.push_back({std::string(target), "Makefile"});
  }
}

// Leaves the services unchanged when the YAML cannot be read or has no such mapping; compose_ports
// runs separately.
void compose_services(std::string_view text, ObservedEnvironment& env) {
  auto doc = yaml::read_document(text);
  if (!doc || !doc->is_mapping()) return;
  // A repeated key counts once, with its last value, as in a map.
  const yaml::Value* services = nullptr;
  for (const yaml::Entry& e : doc->entries) {
    if (e.key.is_string() && e.key.text == "services") services = &e.value;
  }
  if (services == nullptr || !services->is_mapping()) return;
  for (const yaml::Entry& service : services->entries) {
    if (service.key.is_string()) env.services.push_back(service.key.text);
  }
}

// By lines, not by the YAML tree: the ports of a file the YAML reader refuses
// are still found.
void compose_ports(std::string_view text, ObservedEnvironment& env) {
  // True while the lines belong to a "ports:" list. For "    ports:" followed by `- "8080:80"`,
  // the first line sets it and the second adds 8080:80.
  bool in_ports = false;
  const text::LineIndex lines(text);
  for (const text::Line& l : lines.lines()) {
    const std::string_view line = line_text(text, l);
    const std::string_view rest = text::trim_white_space_start(line);
    if (line.empty()) {
      // Only a truly empty line ends the list; one made of spaces falls through the branches below
      // and changes nothing.
      in_ports = false;
    } else if (line.starts_with("  ") && rest.starts_with("ports:")) {
      in_ports = true;
    } else if (!in_ports) {
      continue;
    } else if (rest.starts_with("- ")) {
      std::string_view entry = rest;
      while (entry.starts_with("- ")) entry.remove_prefix(2);
      entry = text::trim_white_space(entry);
      while (entry.starts_with('"')) entry.remove_prefix(1);
      while (entry.ends_with('"')) entry.remove_suffix(1);
      env.ports.emplace_back(entry);
    } else if (line.front() != ' ') {
      in_ports = false;
    } else if (rest.find(':') != std::string_view::npos && !rest.starts_with('-')) {
      in_ports = false;
    }
  }
}

// Keeps only the name before the first '=' and drops the value: "PORT=3000" gives "PORT". Repeats
// are dropped across all files read into the same env, and the first one fixes the order.
void read_env_names(std::string_view text, ObservedEnvironment& env) {
  const text::LineIndex lines(text);
  for (const text::Line& l : lines.lines()) {
    const std::string_view line = text::trim_white_space(line_text(text, l));
    if (line.empty() || line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = text::trim_white_space(line.substr(0, eq));
    if (name.empty() || std::ranges::find(env.env_var_names, name) != env.env_var_names.end()) continue;
    env.env_var_names.emplace_back(name);
  }
}

struct Marker {
  std::string_view name;
  std::string_view value;
};

// The order is the priority: observe_environment stops at the first one that exists.
constexpr std::array<Marker, 4> kLockFiles = {
    {{"pnpm-lock.yaml", "pnpm"}, {"package-lock.json", "npm"}, {"yarn.lock", "yarn"}, {"bun.lockb", "bun"}}};
constexpr std::array<std::string_view, 4> kComposeFiles = {"docker-compose.yml", "docker-compose.yaml", "compose.yml",
                                                           "compose.yaml"};
constexpr std::array<std::string_view, 3> kEnvFiles = {".env.example", ".env.sample", ".env.template"};

}  // namespace

// None for every kind of refusal: a missing file, a link as the last path component, not a regular
// file, too large, a read error, or invalid UTF-8.
std::optional<std::string> read_small_regular_file(const fs::path& path) {
  // O_NONBLOCK: a FIFO opens at once and is then refused by the fstat.
  const detail::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // The sign is tested first because a negative size would turn into a huge one in the cast.
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxMarkerBytes) return std::nullopt;
  // Read one byte past the limit, so a file that grew since the fstat is refused too.
  std::string content(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    // The spare byte lets a file of unchanged size reach end of file without growing the buffer. A
    // full buffer means the file grew: it doubles up to one byte past the limit, and filling that
    // too is the refusal.
    if (got == content.size()) {
      if (content.size() > kMaxMarkerBytes) return std::nullopt;
      content.resize(std::min(content.size() * 2, kMaxMarkerBytes + 1));
    }
    const ssize_t n = ::read(fd.get(), content.data() + got, content.size() - got);
    if (n < 0) {
      // A read interrupted by a signal is repeated; nothing was consumed.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Cuts the unused zero bytes, which would otherwise pass as content.
  content.resize(got);
  if (!text::is_valid_utf8(content)) return std::nullopt;
  return content;
}

// The manifest goes first because its packageManager outranks the lock files, which in turn
// outrank Cargo.lock.
ObservedEnvironment observe_environment(const fs::path& root) {
  ObservedEnvironment env;
  read_manifest(root, env);

  // With a manager already known, the lock files are not tested and so do not appear among the
  // sources.
  if (!env.package_manager) {
    for (const Marker& lock : kLockFiles) {
      if (!marker_exists(root / lock.name)) continue;
      env.package_manager = std::string(lock.value);
      env.source_files.emplace_back(lock.name);
      break;
    }
  }
  // Asks only for existence and follows links, so a package.json that read_manifest refused still
  // counts as node.
  if (marker_exists(root / "package.json")) add_runtime(env, "node");
  if (marker_exists(root / "Cargo.toml")) {
    add_runtime(env, "rust");
    env.source_files.emplace_back("Cargo.toml");
  }
  if (!env.package_manager && marker_exists(root / "Cargo.lock")) env.package_manager = "cargo";
  // Stops at the first match, so requirements.txt is listed only without a pyproject.toml.
  for (std::string_view python : {"pyproject.toml", "requirements.txt"}) {
    if (!marker_exists(root / python)) continue;
    add_runtime(env, "python");
    env.source_files.emplace_back(python);
    break;
  }
  if (marker_exists(root / "go.mod")) {
    add_runtime(env, "go");
    env.source_files.emplace_back("go.mod");
  }

  read_makefile(root, env);

  // Unlike the lock files, every compose file present is used, and their services and ports add
  // up.
  for (std::string_view name : kComposeFiles) {
    if (!marker_exists(root / name)) continue;
    env.source_files.emplace_back(name);
    if (auto text = read_small_regular_file(root / name)) {
      compose_services(*text, env);
      compose_ports(*text, env);
    }
  }
  for (std::string_view name : kEnvFiles) {
    if (!marker_exists(root / name)) continue;
    // Listed once it exists, even if the read below then refuses it.
    env.source_files.emplace_back(name);
    if (auto text = read_small_regular_file(root / name)) read_env_names(*text, env);
  }
  return env;
}

}  // namespace mirl::project_environment
