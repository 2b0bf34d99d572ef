/*
 * Adds articles to the reading store from web addresses, from pages a browser hands over and from
 * local files. Most routes settle the article's url first, return the stored article if that url
 * is taken, and otherwise insert a new row through guarded_insert. A web page is stored under its
 * validated url, a local file under one derived from its text, so importing the same text again
 * finds the first article. The helpers that insert do no lookup themselves and leave it to their
 * callers. Local text that is neither HTML nor Markdown becomes a note instead.
 */
#include "mirl/reading/add.hpp"

#include <openssl/evp.h>

#include <array>
#include <filesystem>

#include "mirl/io.hpp"
#include "mirl/reading/address.hpp"
#include "mirl/reading/charset.hpp"
#include "mirl/reading/clock.hpp"
#include "mirl/reading/db.hpp"
#include "mirl/reading/export_helpers.hpp"
#include "mirl/reading/extract.hpp"
#include "mirl/reading/images.hpp"
#include "mirl/reading/notes.hpp"
#include "mirl/reading/sanitize.hpp"
#include "reading/db_internal.hpp"
#include "reading/insert_guard.hpp"
#include "mirl/reading/html_text.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "util/utf8_text.hpp"

namespace mirl::reading {

namespace {

namespace fs = std::filesystem;
using sqlite::Database;
using sqlite::DbResult;
using sqlite::Statement;

// insert_local_markdown_article writes the same name as a literal in its SQL, so the two have to
// be changed together.
constexpr std::string_view kLocalSiteName = "本地导入";

CoreError add_refusal(std::string_view text) { return CoreError::with_text(ErrorKind::InvalidInput, text); }

// Prepares, binds and runs one statement for the insert guard.
template <class... Ts>
DbResult<void> run_insert(Database& db, const char* sql, const Ts&... values) {
  // The values are bound in the order given, the first to ?1, so the arguments must follow the
  // numbering in the statement.
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto bound = sqlite::bind_all(*st, values...); !bound) return bound;
  return st->run();
}

// The stored row's detail when the url is taken.
Result<std::optional<ReadingArticleDetail>> stored_under(const ReadingStore& store, std::string_view url) {
  MIRL_TRY(std::optional<std::string> id, find_article_by_url(store, url));
  // An empty optional is a success and means that the url is free; a failed lookup is returned as
  // an error.
  if (!id) return std::optional<ReadingArticleDetail>{};
  MIRL_TRY(ReadingArticleDetail d, get_article_detail(store, *id));
  return std::optional<ReadingArticleDetail>(std::move(d));
}

std::string quick_add_title(std::string_view url) {
  std::string_view rest = url;
  if (const auto at = url.find("://"); at != std::string_view::npos) rest = url.substr(at + 3);
  return std::string(rest.substr(0, rest.find('/')));
}

// No non-ASCII character lowers to a letter of these marks, so folding ASCII
// alone decides the same as a full lower-casing.
bool looks_like_html(std::string_view extension, std::string text) {
  // The extension must come in lower case and without its dot. When it settles the matter, the
  // text is not looked at.
  if (extension == "html" || extension == "htm") return true;
  // Lowered in place, which is why the text is taken by value.
  text::ascii_lower(text);
  if (text::trim_white_space_start(text).starts_with("<!doctype html")) return true;
  // The tag counts wherever it stands, so a page that opens with a comment or an XML declaration
  // is recognised too.
  return text.find("<html") != std::string::npos;
}

bool is_markdown_extension(std::string_view extension) {
  return extension == "md" || extension == "mkd" || extension == "mdown" || extension == "markdown";
}

Result<ReadingArticleDetail> persist_extracted_article(const ReadingStore& store, std::string_view url,
                                                       const ExtractedArticle& a) {
  // The ID is made before anything else because it names the directory for the article's images.
  MIRL_TRY(std::string id, new_article_id());
  std::string html = a.content_html;
  std::optional<std::string> cover;
  // Images and cover are dealt with before guarded_insert is called, so the row already carries
  // the rewritten HTML and the cover's file name. Without a directory the extracted HTML is stored
  // unchanged and the article has no cover.
  if (const auto dir = article_images_dir(store.root, id)) {
    html = localize_article_images(a.content_html, url, *dir, store.image_proxy);
    if (a.cover_url) cover = download_cover_image(*a.cover_url, url, *dir, store.image_proxy);
  }
  const std::int64_t now = now_ms();
  const std::string url_text(url);
  return guarded_insert(store, url, id, [&](Database& db) {
    return run_insert(db,
                      "INSERT INTO articles (id, url, title, site_name, excerpt, byline, cover_file, content_html, "
                      "markdown, word_count, reading_minutes, added_at) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                      id, url_text, a.title, a.site_name, a.excerpt, a.byline, cover, html, a.markdown,
                      std::int64_t{a.word_count}, std::int64_t{a.reading_minutes}, now);
  });
}

// The first heading of the article (an HTML one, else a Markdown "# " line of
// the file's text); the file's name when there is none.
std::string fallback_title(std::string_view content_html, std::string_view text, const std::string& file_title) {
  // Compiled on the first call and kept. The number of the closing tag is not compared with that
  // of the opening one.
  static const util::Regex kHeading(R"re((?is)<h[1-6]\b[^>]*>(.*?)</h[1-6]\s*>)re");
  std::size_t from = 0;
  while (auto match = kHeading.find(content_html, from)) {
    // The search moves on even past an empty match, which would otherwise be found again without
    // end. A heading with no text left, such as one that holds just an image, is passed over and
    // the next one tried.
    from = match->end > match->begin ? match->end : match->begin + 1;
    const std::string heading =
        collapse_whitespace(decode_html_entities(strip_html_tags(match->groups[1].value_or(""))));
    if (!text::trim_white_space(heading).empty()) return std::string(text::trim_white_space(heading));
  }
  static const util::Regex kMarkdownHeading(R"re((?m)^ {0,3}#{1,6}[ \t]+([^\r\n]+))re");
  if (auto match = kMarkdownHeading.find(text, 0)) {
    // Closing marks are dropped: "## Plan ##" captures "Plan ##" and leaves "Plan". Only the first
    // Markdown heading is tried, so if nothing is left of it, as with "# ##", the file's name is
    // used.
    std::string_view line = match->groups[1].value_or("");
    while (!line.empty() && (line.back() == '#' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    const std::string heading = collapse_whitespace(line);
    if (!text::trim_white_space(heading).empty()) return std::string(text::trim_white_space(heading));
  }
  return file_title;
}

Result<ReadingArticleDetail> import_local_html(const ReadingStore& store, const std::string& title,
                                               const std::string& text) {
  const std::string url = local_file_url(text);
  MIRL_TRY(std::optional<ReadingArticleDetail> stored, stored_under(store, url));
  if (stored) return std::move(*stored);
  // A file has no address to resolve its links against: they stay as written.
  Result<ExtractedArticle> extracted = extract_local_page(FetchedPage{text, url});
  if (extracted && text::trim_white_space(extracted->title).empty())
    extracted->title = fallback_title(extracted->content_html, text, title);
  // A failed extraction and a failed insert are treated alike: both lead to the fallback below.
  Result<ReadingArticleDetail> persisted =
      extracted ? persist_extracted_article(store, url, *extracted) : std::unexpected(extracted.error());
  if (!persisted) {
    // Whatever stopped the extraction, the file itself is kept, cleaned.
    return insert_local_markdown_article(store, url, title, build_html_sanitizer(text), std::nullopt);
  }
  // persist_extracted_article stored the site name found in the page, which is replaced here by
  // the fixed name for local imports. The block ends the statement and the connection before the
  // article is read again; the detail in `persisted` still has the old name and cannot be
  // returned.
  const std::string id = persisted->article.id;
  {
    MIRL_TRY(Database db, open_reading_db(store));
    READING_TRY(Statement up, db.prepare("UPDATE articles SET site_name = ?2 WHERE id = ?1"));
    READING_TRY_VOID(sqlite::bind_all(up, id, kLocalSiteName));
    READING_TRY_VOID(up.run());
  }
  return get_article_detail(store, id);
}

}  // namespace

// The url is validated first because its normal form is what is looked up and stored. The page is
// fetched only when that form is not stored yet, so adding an article again costs no download.
Result<ReadingArticleDetail> add_article_from_url(const ReadingStore& store, std::string_view url) {
  MIRL_TRY(std::string normal, validate_article_url(url));
  MIRL_TRY(std::optional<ReadingArticleDetail> stored, stored_under(store, normal));
  if (stored) return std::move(*stored);
  MIRL_TRY(FetchedPage page, fetch_page(normal));
  return persist_fetched_article(store, normal, page);
}

// Stores `url` as it is given and makes no lookup, so callers pass the validated form and check
// for a stored article first.
Result<ReadingArticleDetail> persist_fetched_article(const ReadingStore& store, std::string_view url,
                                                     const FetchedPage& page) {
  MIRL_TRY(ExtractedArticle a, extract_article(page, url));
  return persist_extracted_article(store, url, a);
}

// Saves the url without fetching the page: the row gets the host as its title, empty content and
// the status 'pending'.
Result<ReadingArticleDetail> quick_add_article(const ReadingStore& store, std::string_view url) {
  MIRL_TRY(std::string normal, validate_article_url(url));
  MIRL_TRY(std::optional<ReadingArticleDetail> stored, stored_under(store, normal));
  if (stored) return std::move(*stored);
  MIRL_TRY(std::string id, new_article_id());
  const std::string title = quick_add_title(normal);
  const std::int64_t now = now_ms();
  return guarded_insert(store, normal, id, [&](Database& db) {
    return run_insert(db,
                      "INSERT INTO articles (id, url, title, content_html, added_at, parse_status) "
                      "VALUES (?1, ?2, ?3, '', ?4, 'pending')",
                      id, normal, title, now);
  });
}

// Makes a url from the first 8 bytes of the text's SHA-256, written as 16 hex digits; a byte 0x3f
// becomes "3f". The callers pass the decoded text, so neither the file's name nor its encoding
// matters: a renamed copy leads to the article already stored, under its first title.
std::string local_file_url(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "local-file://";
  for (unsigned int i = 0; i < 8 && i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

Result<ReadingArticleDetail> import_local_file(const ReadingStore& store, std::string_view path) {
  const fs::path file{std::string(path)};
  // Only a regular file: opening a pipe or a device must neither wait for a
  // writer nor read without end; its size is looked at before it is read.
  auto read = io::read_regular_file(file, kMaxImportedTextBytes);
  if (!read) {
    // Only the size limit gets a message of its own; other read errors are passed on as they are.
    if (read.error().fault == io::ReadFault::TooLarge) {
      return std::unexpected(add_refusal("文件过大，超出收件箱导入上限"));
    }
    return std::unexpected(std::move(read.error().error));
  }
  std::string bytes = std::move(read->bytes);
  // A byte-order mark or a declaration is honoured as for a fetched page.
  std::string text = decode_file_text(bytes);
  // Frees the raw bytes early, so that a large file is not held twice while it is processed.
  bytes = {};
  if (text::trim_white_space(text).empty()) return std::unexpected(add_refusal("文件内容为空"));
  // std::filesystem splits names as wanted: ".md" is a stem without an extension.
  const fs::path name = file.filename();
  const std::string title = name.empty() ? std::string("导入内容") : util::utf8_lossy(name.stem().string());
  std::string extension = name.extension().string();
  // Drops the leading dot and lowers the case, the form that both extension tests below compare
  // with; "A.HTML" gives "html".
  if (!extension.empty()) extension = util::to_lower_full(util::utf8_lossy(extension.substr(1)));
  // The order matters: HTML is tested by content as well, so a Markdown file that contains a whole
  // page is imported as a page. What neither test claims, including a file without an extension,
  // is added as a note.
  if (looks_like_html(extension, text)) return import_local_html(store, title, text);
  if (is_markdown_extension(extension)) return import_markdown_file(store, title, text);
  return append_note(store, text, title);
}

Result<ReadingArticleDetail> import_markdown_file(const ReadingStore& store, std::string_view title,
                                                  std::string_view text) {
  const std::string url = local_file_url(text);
  MIRL_TRY(std::optional<ReadingArticleDetail> stored, stored_under(store, url));
  if (stored) return std::move(*stored);
  // The original text is stored beside the rendered HTML, and the word count is later taken from
  // it.
  return insert_local_markdown_article(store, url, title, render_note(text).content_html, std::string(text));
}

// `html` is stored as it comes, so the caller must have rendered or sanitized it. `title` is
// second choice: a title derived from the Markdown goes before it.
Result<ReadingArticleDetail> insert_local_markdown_article(const ReadingStore& store, std::string_view url,
                                                           std::string_view title, std::string_view html,
                                                           const std::optional<std::string>& markdown) {
  const std::string_view m = markdown ? std::string_view(*markdown) : std::string_view();
  const RenderedNote note = render_note(m);
  std::string derived = note_title(m, note_plain_text(m));
  // This text stands for a note without a title of its own. It is compared literally, so a change
  // of the placeholder in note_title has to be made here too.
  if (derived == "(随记)") derived = std::string(title);
  MIRL_TRY(std::string id, new_article_id());
  const std::int64_t now = now_ms();
  const std::string url_text(url);
  const std::string html_text(html);
  // Without Markdown (a page that yielded no article) nothing is counted.
  const std::string excerpt = markdown ? note.excerpt : std::string();
  const std::int64_t words = markdown ? std::int64_t{note.word_count} : 0;
  const std::int64_t minutes = markdown ? std::int64_t{note.reading_minutes} : 1;
  return guarded_insert(store, url, id, [&](Database& db) {
    return run_insert(db,
                      "INSERT INTO articles (id, url, title, site_name, excerpt, content_html, markdown, word_count, "
                      "reading_minutes, added_at, parse_status, kind) "
                      "VALUES (?1, ?2, ?3, '本地导入', ?4, ?5, ?6, ?7, ?8, ?9, 'ok', 'article')",
                      id, url_text, derived, excerpt, html_text, markdown, words, minutes, now);
  });
}

Result<ReadingArticleDetail> import_browser_page(const ReadingStore& store, std::string_view url,
                                                 std::string_view html) {
  MIRL_TRY(std::string normal, validate_article_url(url));
  // The size limit is the one for local files. This test comes before the lookup, so an empty or
  // oversized page is refused even if its url is already stored.
  if (html.size() > kMaxImportedTextBytes || text::trim_white_space(html).empty())
    return std::unexpected(CoreError::with_text(ErrorKind::FetchFailed, "浏览器页面内容为空或过大"));
  MIRL_TRY(std::optional<ReadingArticleDetail> stored, stored_under(store, normal));
  if (stored) return std::move(*stored);
  // The HTML handed over takes the place of a download; from here on the page is treated like a
  // fetched one.
  return persist_fetched_article(store, normal, FetchedPage{std::string(html), normal});
}

}  // namespace mirl::reading
