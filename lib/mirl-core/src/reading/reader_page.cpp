/*
 * Builds a standalone HTML page for one saved article. The stored content goes through
 * build_html_sanitizer and is inserted as markup, while title, byline, site name and URL go
 * through escape_html_attr and are inserted as text. The date in the header line comes from
 * reader_page_date, and the whole page is returned as one string with its styles inline.
 */
#include <time.h>

#include <array>
#include <cstdint>
#include <string>

#include "mirl/reading/export.hpp"
#include "mirl/reading/html_text.hpp"
#include "mirl/reading/sanitize.hpp"

namespace mirl::reading {
namespace {

// The local calendar date of a Unix-millisecond instant, or "" when the
// calendar cannot hold it.
std::string reader_page_date(std::int64_t added_at_ms) {
  // Division rounds toward zero, so -1500 ms gives -1 with remainder -500 and is moved down to -2,
  // while -1000 ms has no remainder and stays at -1.
  std::int64_t seconds = added_at_ms / 1000;
  if (added_at_ms % 1000 < 0) --seconds;  // floor: -1 ms belongs to the second before
  const auto t = static_cast<time_t>(seconds);
  struct tm local {};
  if (::localtime_r(&t, &local) == nullptr) return {};
  std::array<char, 64> buf{};
  // strftime returns 0 when the text does not fit the buffer, which then gives an empty date.
  const std::size_t n = std::strftime(buf.data(), buf.size(), "%Y-%m-%d", &local);
  return std::string(buf.data(), n);
}

}  // namespace

std::string render_reader_page(const ReadingArticleDetail& detail, std::string_view content) {
  const ReadingArticle& a = detail.article;
  const std::string title = escape_html_attr(a.title);
  const std::string byline = a.byline ? escape_html_attr(*a.byline) : std::string();
  // Whatever the stored HTML holds, the page carries no script or handler.
  const std::string clean = build_html_sanitizer(content);
  std::string page;
  // The extra 1024 bytes are room for the fixed markup; a longer page still grows as needed.
  page.reserve(clean.size() + 1024);
  page += "<!DOCTYPE html>\n";
  page += "<html lang=\"zh-CN\">\n";
  page += "<head>\n";
  page += "<meta charset=\"utf-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  page += "<title>" + title + "</title>\n";
  page += "<style>\n";
  page += "body { max-width: 720px; margin: 0 auto; padding: 24px 16px; font: 16px/1.7 -apple-system, \"PingFang SC\", "
          "\"Microsoft YaHei\", sans-serif; color: #222; }\n";
  page += "header { border-bottom: 1px solid #eee; margin-bottom: 24px; padding-bottom: 12px; }\n";
  page += "header p { color: #888; font-size: 14px; }\n";
  page += "img { max-width: 100%; }\n";
  page += "blockquote { color: #666; border-left: 3px solid #ddd; margin-left: 0; padding-left: 12px; }\n";
  page += "</style>\n";
  page += "</head>\n";
  page += "<body>\n";
  page += "<header>\n";
  page += "<h1>" + title + "</h1>\n";
  page += "<p>" + byline + " · " + escape_html_attr(a.site_name) + " · " + reader_page_date(a.added_at) +
          " · <a href=\"" + escape_html_attr(a.url) + "\">原文链接</a></p>\n";
  page += "</header>\n";
  page += "<main>\n";
  // Inserted without escaping because it is already filtered markup; escaping it would show the
  // tags as text.
  page += clean + "\n";
  page += "</main>\n";
  page += "</body>\n";
  page += "</html>\n";
  return page;
}

}  // namespace mirl::reading
