#include <algorithm>
#include <array>
#include <optional>

#include "mirl/scan.hpp"
#include "util/utf8_text.hpp"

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

// The part of the file name after its last ".", lower-cased (ASCII). None for
// names without a ".", names whose only "." leads, "." and "..", and
// extensions that are not UTF-8.
std::optional<std::string> lower_extension(const fs::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!util::is_valid_utf8(ext)) return std::nullopt;
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

const Language* language_of(const fs::path& path) {
  const auto ext = lower_extension(path);
  if (!ext) return nullptr;
  const auto it = std::find_if(kLanguages.begin(), kLanguages.end(), [&](const Language& l) { return l.ext == *ext; });
  return it == kLanguages.end() ? nullptr : &*it;
}

// Components without empty and "." parts, the way a path is compared.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  bool first = true;
  for (const auto& part : p) {
    const std::string& s = part.native();
    if (s.empty() || (s == "." && !first)) continue;
    first = false;
    out.push_back(s);
  }
  return out;
}

std::string to_display(std::string_view raw) {
  std::string s = util::utf8_lossy(raw);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

}  // namespace

bool is_markdown_path(const fs::path& path) {
  const auto ext = lower_extension(path);
  return ext && (*ext == "md" || *ext == "markdown");
}

bool is_scannable_code_path(const fs::path& path) { return language_of(path) != nullptr; }

CommentLeaders comment_leaders_for_path(const fs::path& path) {
  const Language* lang = language_of(path);
  const Family family = lang ? lang->family : Family::Slashes;
  switch (family) {
    case Family::Hash: return kHash;
    case Family::Dashes: return kDashes;
    case Family::Slashes: break;
  }
  return kSlashes;
}

std::string display_relative_path(const fs::path& root, const fs::path& path) {
  const auto r = components(root);
  const auto p = components(path);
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
