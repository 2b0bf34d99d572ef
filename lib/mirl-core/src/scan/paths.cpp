/*
 * Decides from a file's name whether it is Markdown or code and which comment leaders apply, and
 * builds the path shown for it in findings. The extension is lower-cased into a small buffer and
 * looked up in one table, which both the fs::path functions and the string-only ones in detail
 * use, so the two agree. Display paths have a quick string route for what the walk gives and a
 * component-wise one for the rest.
 */
#include <algorithm>
#include <array>
#include <optional>

#include "mirl/scan.hpp"
#include "scan/file_kind.hpp"
#include "util/utf8_text.hpp"
#include "util/text.hpp"

namespace mirl::scan {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 1> kHash = {"#"};
constexpr std::array<std::string_view, 2> kDashes = {"--", "/*"};
constexpr std::array<std::string_view, 2> kSlashes = {"//", "/*"};

enum class Family { Hash, Dashes, Slashes };

struct Language {
  std::string_view ext;
  Family family;
};

// Extensions are stored lower-case and without the dot, as lower_extension returns them. The count
// must match the rows: a spare row would have an empty ext and match a name that ends in a dot.
constexpr std::array<Language, 26> kLanguages = {{
    {"py", Family::Hash},       {"rb", Family::Hash},       {"sh", Family::Hash},
    {"bash", Family::Hash},     {"zsh", Family::Hash},      {"sql", Family::Dashes},
    {"lua", Family::Dashes},    {"rs", Family::Slashes},    {"ts", Family::Slashes},
    {"tsx", Family::Slashes},   {"js", Family::Slashes},    {"jsx", Family::Slashes},
    {"go", Family::Slashes},    {"java", Family::Slashes},  {"kt", Family::Slashes},
    {"swift", Family::Slashes}, {"c", Family::Slashes},     {"h", Family::Slashes},
    {"cc", Family::Slashes},    {"cpp", Family::Slashes},   {"hpp", Family::Slashes},
    {"cs", Family::Slashes},    {"php", Family::Slashes},   {"scala", Family::Slashes},
    {"vue", Family::Slashes},   {"svelte", Family::Slashes},
}};

// The longest extension of the table.
constexpr std::size_t kLongestExtension = 8;

// The part of the file name after its last ".", lower-cased (ASCII), when it
// could be one of ours (longer ones are not). None for names without a ".",
// names whose only "." leads, "." and "..", and extensions that are not UTF-8.
std::optional<std::string_view> lower_extension(std::string_view name, std::array<char, kLongestExtension>& buf) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // A leading dot alone marks a hidden file, not an extension: ".bash" gives none, while ".x.sh"
  // gives "sh".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.size() > buf.size()) return std::string_view("-");  // matches nothing
  if (!util::is_valid_utf8(ext)) return std::nullopt;
  for (std::size_t i = 0; i < ext.size(); ++i) buf[i] = text::ascii_lower(ext[i]);
  // The view points into the caller's buffer and is valid only as long as that is.
  return std::string_view(buf.data(), ext.size());
}

const Language* language_of_name(std::string_view name) {
  std::array<char, kLongestExtension> buf{};
  const auto ext = lower_extension(name, buf);
  if (!ext) return nullptr;
  const auto it = std::find_if(kLanguages.begin(), kLanguages.end(), [&](const Language& l) { return l.ext == *ext; });
  // Points into the static table, not the local buffer, so it outlives the call.
  return it == kLanguages.end() ? nullptr : &*it;
}

const Language* language_of(const fs::path& path) { return language_of_name(path.filename().native()); }

bool is_markdown_name(std::string_view name) {
  std::array<char, kLongestExtension> buf{};
  const auto ext = lower_extension(name, buf);
  return ext && (*ext == "md" || *ext == "markdown");
}

// Components without empty and "." parts, the way a path is compared.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  bool first = true;
  for (const auto& part : p) {
    const std::string& s = part.native();
    // A "." is kept only as the first part: "./a/./b/" gives ".", "a", "b". Any ".." stays as it
    // is.
    if (s.empty() || (s == "." && !first)) continue;
    first = false;
    out.push_back(s);
  }
  return out;
}

CommentLeaders leaders_of(const Language* lang) {
  // An unknown language falls back to the slash leaders, so comment_leaders_for_path has an answer
  // for any path.
  const Family family = lang ? lang->family : Family::Slashes;
  switch (family) {
    case Family::Hash: return kHash;
    case Family::Dashes: return kDashes;
    case Family::Slashes: break;
  }
  return kSlashes;
}

std::string to_display(std::string_view raw) {
  std::string s = util::utf8_lossy(raw);
  // Backslashes inside a file name change too, so the result is for showing and may not open the
  // file.
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

}  // namespace

namespace detail {

FileKind file_kind(std::string_view name) {
  // Leaders stay empty here; scan_file reads them only when code is set.
  if (is_markdown_name(name)) return FileKind{true, false, {}};
  const Language* lang = language_of_name(name);
  return lang ? FileKind{false, true, leaders_of(lang)} : FileKind{};
}

std::string display_path_below(const std::string& root, std::string_view path) {
  // The walk joins names below its root with "/": the rest is the relative
  // path when none of its parts is empty or ".", the way paths are compared.
  if (root.size() > 1 && path.size() > root.size() + 1 && path.starts_with(root) && path[root.size()] == '/') {
    const std::string_view rel = path.substr(root.size() + 1);
    bool plain = true;
    // The bound includes rel.size() so that a trailing slash yields one last, empty part: "a/" is
    // then not plain and takes the slower route below.
    for (std::size_t start = 0; plain && start <= rel.size();) {
      const std::size_t end = std::min(rel.find('/', start), rel.size());
      const std::string_view part = rel.substr(start, end - start);
      plain = !part.empty() && part != ".";
      start = end + 1;
    }
    if (plain) return to_display(rel);
  }
  return display_relative_path(root, fs::path(path));
}

}  // namespace detail

bool is_markdown_path(const fs::path& path) { return is_markdown_name(path.filename().native()); }

bool is_scannable_code_path(const fs::path& path) { return language_of(path) != nullptr; }

CommentLeaders comment_leaders_for_path(const fs::path& path) { return leaders_of(language_of(path)); }

std::string display_relative_path(const fs::path& root, const fs::path& path) {
  const auto r = components(root);
  const auto p = components(path);
  // Whole components are compared, so root "/w" covers "/w/a.c" but not "/work/a.c", which is
  // shown in full. A path equal to the root gives an empty string.
  if (r.size() <= p.size() && std::equal(r.begin(), r.end(), p.begin())) {
    std::string rel;
    for (std::size_t i = r.size(); i < p.size(); ++i) {
      if (!rel.empty()) rel += '/';
      rel += p[i];
    }
    return to_display(rel);
  }
  return to_display(path.native());
}

}  // namespace mirl::scan
