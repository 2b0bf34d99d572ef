#include "mirl/reading/export.hpp"

#include <sys/stat.h>

#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "mirl/io.hpp"
#include "mirl/reading/db.hpp"
#include "mirl/reading/export_helpers.hpp"
#include "mirl/reading/fetch.hpp"
#include "mirl/reading/html_text.hpp"
#include "mirl/reading/html_to_markdown.hpp"
#include "mirl/reading/images.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "util/utf8_text.hpp"

namespace mirl::reading {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNameBudget = 80;
constexpr std::size_t kMinTitleBudget = 8;
constexpr std::string_view kLibraryImagePrefix = "images/";

std::string drop_export_name_chars(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto d = text::decode_at(text, i);
    if (!is_dropped_file_name_char(d.cp)) kept.append(text.substr(i, d.len));
    i += d.len;
  }
  return kept;
}

std::size_t export_char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += text::decode_at(s, i).len;
  return n;
}

std::string_view export_trim_full_stops(std::string_view s) {
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

bool export_entry_present(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

bool export_is_plain_folder(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string export_marker_text(std::string_view id) { return std::string(id) + "\n"; }

bool export_marker_holds(const fs::path& folder, std::string_view id) {
  // A marker is never longer than the text it should hold.
  const std::string want = export_marker_text(id);
  auto got = io::read_file_bytes(folder / kExportMarkerName, want.size());
  return got && *got == want;
}

// A folder is this article's when nothing holds the name yet, or when it is a
// folder an earlier export of the same article marked.
bool export_folder_free_for(const fs::path& candidate, std::string_view id) {
  if (!export_entry_present(candidate)) return true;
  return export_is_plain_folder(candidate) && export_marker_holds(candidate, id);
}

fs::path export_choose_folder(const fs::path& dir, std::string_view name, std::string_view id) {
  fs::path candidate = dir / std::string(name);
  for (std::uint64_t n = 2; !export_folder_free_for(candidate, id); ++n) {
    candidate = dir / fmt::format("{}-{}", name, n);
  }
  return candidate;
}

Result<void> export_create_folders(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return std::unexpected(CoreError::io(p, ec));
  return {};
}

Result<void> export_write_file(const fs::path& p, std::string_view bytes) {
  // Through a temporary file and a rename: a failed write (a full disk)
  // leaves nothing under the final name.
  if (auto written = io::write_atomic(p, bytes, io::Replace::Always); !written) {
    CoreError e = std::move(written.error());
    e.path = p.string();
    return std::unexpected(std::move(e));
  }
  return {};
}

// The article's file under the first free name of folder/stem.ext,
// stem-2.ext and so on, the name taken only by publishing the file there
// exclusively: two exports at once never answer the same path, and a name
// another one took in between is passed over.
Result<fs::path> export_write_new_file(const fs::path& folder, std::string_view stem, std::string_view extension,
                                       std::string_view bytes) {
  constexpr int kNameAttempts = 10'000;
  fs::path candidate;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    candidate = unique_export_path(folder, stem, extension);
    auto written = io::write_new_file_exclusive(candidate, bytes);
    if (written) return candidate;
    if (written.error().value() != EEXIST) return std::unexpected(CoreError::io(candidate, written.error()));
  }
  return std::unexpected(CoreError::io(candidate, std::error_code(EEXIST, std::system_category())));
}

// A relative path of plain names under either separator: no "..", no root,
// no drive ("C:") and no device prefix ("\\?\", "//./", which start with a
// separator).
bool export_is_plain_relative(std::string_view rest) {
  if (rest.empty() || rest.front() == '/' || rest.front() == '\\') return false;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    return false;
  }
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rest.size();
    if (rest.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// Stems of the library folder's "N.<ext>" files, N a decimal number.
std::set<std::uint32_t> export_numbered_stems(const std::optional<fs::path>& folder) {
  std::set<std::uint32_t> stems;
  if (!folder) return stems;
  std::error_code ec;
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto dot = name.find('.');
    if (dot == 0 || dot == std::string::npos || dot + 1 == name.size()) continue;
    const auto n = text::parse_u64(std::string_view(name).substr(0, dot));
    if (n && *n <= UINT32_MAX && name.find('.', dot + 1) == std::string::npos) {
      stems.insert(static_cast<std::uint32_t>(*n));
    }
  }
  return stems;
}

std::optional<std::string> export_copy_library_image(const ExportImageContext& context, std::string_view rest) {
  if (!context.article_image_dir || !export_is_plain_relative(rest)) return std::nullopt;
  const fs::path from = *context.article_image_dir / std::string(rest);
  std::error_code ec;
  if (!fs::exists(from, ec)) return std::nullopt;
  const fs::path to = context.img_dir / std::string(rest);
  if (to.has_parent_path() && to.parent_path() != context.img_dir) {
    fs::create_directories(to.parent_path(), ec);
    if (ec) return std::nullopt;
  }
  auto bytes = io::read_file_bytes(from, kMaxImageBytes);
  if (!bytes || !io::write_atomic(to, *bytes, io::Replace::Always)) return std::nullopt;
  return fmt::format("img/{}", rest);
}

std::optional<std::string> export_download_web_image(ExportImageContext& context, std::string_view source) {
  if (!context.client) return std::nullopt;
  while (context.taken_stems.contains(context.counter)) ++context.counter;
  // The number is used up before the download, so a failed one is not reused.
  const std::string stem = std::to_string(context.counter++);
  const ImageProxyConfig no_proxy;
  auto file = download_image(*context.client, source, context.referer, context.img_dir, stem, no_proxy);
  if (!file) return std::nullopt;
  return fmt::format("img/{}", *file);
}

using SourceMap = std::map<std::string, std::string, std::less<>>;

// Every match of `pattern`, left to right: its source group trimmed (or what
// `aliases` holds for it) and, when the image is made local, the match
// replaced by `rewritten`; the rest copied.
template <class Rewrite>
std::string export_rewrite_sources(ExportImageContext& context, std::string_view input, const util::Regex& pattern,
                                   std::size_t source_group, const Rewrite& rewritten, const SourceMap& aliases = {}) {
  std::string out;
  out.reserve(input.size());
  std::size_t copied = 0;
  for (auto m = pattern.find(input); m; m = pattern.find(input, m->end)) {
    out.append(input.substr(copied, m->begin - copied));
    std::string_view source = text::trim_white_space(*m->groups[source_group]);
    if (const auto alias = aliases.find(source); alias != aliases.end()) source = alias->second;
    if (auto ref = export_article_image(context, source)) {
      out += rewritten(*m, *ref);
    } else {
      out.append(input.substr(m->begin, m->end - m->begin));
    }
    copied = m->end;
  }
  out.append(input.substr(copied));
  return out;
}

std::string export_rewrite_html(ExportImageContext& context, std::string_view html) {
  static const util::Regex src_attr(R"re((?i)src="([^"]+)")re");
  return export_rewrite_sources(context, html, src_attr, 1, [](const util::RegexMatch&, const std::string& ref) {
    return fmt::format("src=\"{}\"", ref);
  });
}

const util::Regex& markdown_image_pattern() {
  static const util::Regex image_ref(R"re((!\[[^\]]*\]\()([^)]+)(\)))re");
  return image_ref;
}

// The sources the pattern's group names, in order, trimmed.
std::vector<std::string_view> export_sources(std::string_view input, const util::Regex& pattern, std::size_t group) {
  std::vector<std::string_view> out;
  for (auto m = pattern.find(input); m; m = pattern.find(input, m->end > m->begin ? m->end : m->begin + 1)) {
    out.push_back(text::trim_white_space(m->groups[group].value_or("")));
  }
  return out;
}

// The web addresses of the stored Markdown whose images the library holds.
// The Markdown was made from the page before its images were saved, so its
// n-th image is the HTML's n-th, which names the library's copy once saved.
// Trusted only when both hold as many images and every image not saved
// still reads the same in both: otherwise nothing is paired.
SourceMap export_library_aliases(std::string_view html, std::string_view markdown) {
  static const util::Regex img_src(R"re((?i)<img\b[^>]*?\bsrc\s*=\s*"([^"]*)")re");
  const std::vector<std::string_view> in_html = export_sources(html, img_src, 1);
  const std::vector<std::string_view> in_markdown = export_sources(markdown, markdown_image_pattern(), 2);
  SourceMap aliases;
  if (in_html.size() != in_markdown.size()) return aliases;
  for (std::size_t i = 0; i < in_html.size(); ++i) {
    const std::string_view saved = in_html[i];
    const std::string_view web = in_markdown[i];
    if (!saved.starts_with(kLibraryImagePrefix)) {
      if (decode_html_entities(saved) != web) return {};
      continue;
    }
    if (web.starts_with("http://") || web.starts_with("https://")) aliases.emplace(std::string(web), std::string(saved));
  }
  return aliases;
}

std::string export_rewrite_markdown(ExportImageContext& context, std::string_view markdown,
                                    const SourceMap& aliases) {
  return export_rewrite_sources(
      context, markdown, markdown_image_pattern(), 2,
      [](const util::RegexMatch& m, const std::string& ref) {
        return fmt::format("{}{}{}", *m.groups[1], ref, *m.groups[3]);
      },
      aliases);
}

}  // namespace

std::string clean_export_title(std::string_view title, std::size_t budget) {
  const std::string collapsed = collapse_whitespace(drop_export_name_chars(title));
  std::string_view s = export_trim_full_stops(collapsed);
  std::size_t end = 0;
  for (std::size_t n = 0; end < s.size() && n < budget; ++n) end += text::decode_at(s, end).len;
  if (end < s.size()) s = export_trim_full_stops(s.substr(0, end));
  return std::string(s);
}

std::optional<std::string> export_article_image(ExportImageContext& context, std::string_view source) {
  if (const auto it = context.memo.find(source); it != context.memo.end()) return it->second;
  if (source.size() < 7) return std::nullopt;
  std::optional<std::string> ref;
  if (source.starts_with(kLibraryImagePrefix)) {
    ref = export_copy_library_image(context, source.substr(kLibraryImagePrefix.size()));
  } else if (source.starts_with("http://") || source.starts_with("https://")) {
    ref = export_download_web_image(context, source);
  }
  if (ref) context.memo.emplace(std::string(source), *ref);
  return ref;
}

Result<ArticleExport> export_article(const ReadingStore& store, std::string_view id, ExportFormat format,
                                     const fs::path& dir, std::string_view prefix, std::string_view suffix) {
  MIRL_TRY(ReadingArticleDetail detail, get_article_detail(store, id));
  const ReadingArticle& article = detail.article;
  MIRL_TRY_VOID(export_create_folders(dir));

  const std::string clean_prefix = clean_file_name_part(prefix, false);
  const std::string clean_suffix = clean_file_name_part(suffix, true);
  const std::size_t used = export_char_count(clean_prefix) + export_char_count(clean_suffix);
  const std::size_t budget = used + kMinTitleBudget >= kNameBudget ? kMinTitleBudget : kNameBudget - used;
  std::string title = clean_export_title(article.title, budget);
  // The id too loses what a name cannot hold: one taken from a server may
  // carry "/" or "..".
  if (title.empty()) title = "article-" + drop_export_name_chars(id);
  const std::string name = clean_prefix + title + clean_suffix;

  const fs::path folder = export_choose_folder(dir, name, id);
  MIRL_TRY_VOID(export_create_folders(folder));
  MIRL_TRY_VOID(export_write_file(folder / kExportMarkerName, export_marker_text(id)));
  const fs::path img = folder / "img";
  MIRL_TRY_VOID(export_create_folders(img));

  ExportImageContext context;
  context.article_image_dir = article_images_dir(store.root, id);
  context.img_dir = img;
  context.referer = article.url;
  if (auto client = build_page_client()) context.client.emplace(std::move(*client));
  context.taken_stems = export_numbered_stems(context.article_image_dir);

  // Only the images the written file refers to are copied, downloaded and
  // counted; a web image the library holds is copied, not fetched again.
  fs::path file;
  std::string text;
  if (format == ExportFormat::Markdown) {
    std::string body;
    if (detail.markdown) {
      body = export_rewrite_markdown(context, *detail.markdown,
                                     export_library_aliases(detail.content_html, *detail.markdown));
    } else {
      const std::string html = export_rewrite_html(context, detail.content_html);
      if (auto md = html_to_markdown(html)) {
        body = std::move(*md);
      } else {
        body = strip_html_tags(html);
      }
    }
    text = render_markdown_header(ArticleHeaderFields{article.title, article.byline, article.site_name, article.url},
                                  body);
  } else {
    const std::string html = export_rewrite_html(context, detail.content_html);
    text = render_reader_page(detail, html);
  }
  MIRL_TRY(file, export_write_new_file(folder, name, format == ExportFormat::Markdown ? "md" : "html", text));
  return ArticleExport{util::utf8_lossy(file.string()), util::utf8_lossy(folder.string()),
                       static_cast<std::uint32_t>(context.memo.size())};
}

}  // namespace mirl::reading
