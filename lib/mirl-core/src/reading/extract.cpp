/*
 * Turns a fetched or local HTML page into an article with sanitised content, title, byline, site
 * name, excerpt, cover, counts and sometimes Markdown. Both entry points run the same numbered
 * steps and differ only in the addresses they pass. The cleaned page is tried as an X post, then
 * as a WeChat error page, and only then goes to the extractor. Later steps fill each field from
 * the first source that has something to show. The order matters, because some steps move strings
 * out of the extractor's result.
 */
#include "mirl/reading/extract.hpp"

#include <algorithm>
#include <string>

#include "mirl/reading/html_text.hpp"
#include "mirl/reading/sanitize.hpp"
#include "mirl/reading/settings.hpp"
#include "mirl/reading/wechat.hpp"
#include "mirl/url.hpp"
#include "reading/readable/extractor.hpp"
#include "reading/readable/postprocess.hpp"
#include "reading/sanitize_tree.hpp"
#include "reading/wechat_body.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace mirl::reading {
namespace {

constexpr std::string_view kWechatErrorText =
    "微信返回了参数错误页，请在微信或浏览器中打开后使用“保存到阅读”";
constexpr std::string_view kNoContentText = "没有找到可阅读的正文";

bool blank(std::string_view s) { return text::trim_white_space(s).empty(); }

// Zero-width and other format characters show nothing: a title of only
// these reads as empty in the list.
bool shows_nothing(std::string_view s) {
  // An empty string passes the loop untouched and so shows nothing too.
  for (std::size_t at = 0; at < s.size();) {
    const text::Decoded d = text::decode_at(s, at);
    const char32_t cp = d.cp;
    const bool invisible = text::is_white_space(cp) || (cp >= 0x200B && cp <= 0x200F) || cp == 0x00AD ||
                           (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF || cp == 0x034F || cp == 0x180E;
    if (!invisible) return false;
    at += d.len;
  }
  return true;
}

// Recognises the post by its article element and builds everything from that element's attributes
// and body, without the extractor. Returns nullopt when the element is missing or its body is
// blank, and the caller goes on with the ordinary steps.
std::optional<ExtractedArticle> x_post(std::string_view cleaned) {
  // The id must come first in the tag, with the other attributes after it. The body ends at the
  // first closing article tag, so it cannot hold a nested article.
  static const util::Regex kTweet(R"re((?is)<article\s+id="x-tweet"\s+([^>]*?)>(.*?)</article>)re");
  const auto m = kTweet.find(cleaned);
  if (!m || !m->groups[1] || !m->groups[2]) return std::nullopt;
  const std::string_view attrs = *m->groups[1];
  const std::string_view body = *m->groups[2];
  if (blank(body)) return std::nullopt;
  ExtractedArticle a;
  a.site_name = html_attr_value(attrs, "data-author").value_or("");
  // A missing handle leaves a byline of just "@".
  std::string byline = "@";  // appended, not "@" + text: g++ 12 warns wrongly on that form
  byline += html_attr_value(attrs, "data-handle").value_or("");
  a.byline = std::move(byline);
  a.content_html = build_html_sanitizer(body);
  const std::string plain = collapse_whitespace(strip_html_tags(body));
  const WordCount counts = count_words(plain);
  a.word_count = counts.word_count;
  a.reading_minutes = counts.reading_minutes;
  const std::optional<std::string> title = html_attr_value(attrs, "data-title");
  // A post without a usable title is named after its own text. A cut title is 60 characters plus
  // the ellipsis.
  a.title = truncate_chars(title && !blank(*title) ? *title : plain, 60);
  a.excerpt = truncate_chars(plain, 160);
  a.cover_url = og_image_url(cleaned);
  return a;
}

// Needs both the warning class and one of the phrases. An article that merely quotes a phrase is
// therefore not taken for an error page.
bool wechat_error_page(std::string_view cleaned) {
  if (cleaned.find("weui-msg__title warn") == std::string_view::npos) return false;
  for (std::string_view phrase : {"参数错误", "链接已过期", "内容不存在"}) {
    if (cleaned.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

// The value is escaped here because the header is put in front of content that has already been
// sanitised. The colour goes in as it stands, so pass only literals.
std::string header_span(std::string_view colour, std::string_view value) {
  return "<span style=\"color: " + std::string(colour) +
         "; overflow: hidden; text-overflow: ellipsis; white-space: nowrap\">" + escape_html_attr(value) + "</span>";
}

std::optional<std::string> nonblank_collapsed(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string c = collapse_whitespace(*s);
  if (c.empty()) return std::nullopt;
  return c;
}

// Up to and including the first sentence mark.
std::string first_sentence(std::string_view text) {
  std::size_t best = std::string_view::npos;
  std::size_t mark_len = 0;
  // Keeps the earliest position over all marks, not the first mark in the list. In "Hi! Ok." the
  // dot is found at 6, then "!" at 2 replaces it, giving "Hi!". The length is kept along with it
  // because the full-width marks take three bytes.
  for (std::string_view mark : {".", "!", "?", "。", "！", "？"}) {
    const std::size_t at = text.find(mark);
    if (at != std::string_view::npos && at < best) {
      best = at;
      mark_len = mark.size();
    }
  }
  if (best == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, best + mark_len));
}

// `base_url` is absent for a page that has no address of its own.
Result<ExtractedArticle> extract_page(const FetchedPage& page, std::string_view article_url,
                                      std::optional<std::string_view> base_url) {
  // 1–3: the cleaned page, its base URL and the extractor's settings.
  const std::string cleaned = clean_wechat_html(page.html);
  // Either address is enough, so a link that redirects to a WeChat article counts as well.
  const bool wechat_url = is_wechat_article_url(article_url) || is_wechat_article_url(page.final_url);
  readable::ReadableOptions options;
  options.markdown = true;
  options.markdown_link_filter = true;
  options.keep_inline_style = wechat_url;

  // 4: the synthetic page of an X post.
  if (auto post = x_post(cleaned)) return std::move(*post);

  // 5: WeChat's own error page.
  if (wechat_error_page(cleaned)) return std::unexpected(CoreError::with_text(ErrorKind::FetchFailed, kWechatErrorText));

  // 6: the extractor.
  std::optional<readable::ContentTree> found_tree;
  // Besides its result, the extractor may leave its parsed tree in found_tree, which step 9 uses
  // to avoid parsing the content again.
  readable::ReadableArticle found = readable::extract_readable(cleaned, base_url, options, found_tree);

  // 7: a WeChat body.
  const std::string wechat_host = reading_settings().wechat_article_host;
  std::optional<std::string_view> body;
  // Without the empty check, find("") would match at 0 and every page would be searched for a
  // WeChat body.
  if ((!wechat_host.empty() && cleaned.find(wechat_host) != std::string::npos) ||
      cleaned.find("id=\"js_content\"") != std::string::npos || cleaned.find("id='js_content'") != std::string::npos) {
    body = wechat_body(cleaned);
  }

  // 8: the content.
  std::string content;
  bool wechat = false;
  bool from_extractor = false;
  // On a WeChat address the page's own body outranks the extractor. Elsewhere such a body is used
  // only when the extractor finds nothing, and then wechat stays false, so no header is built. The
  // og tags are the last resort before the page is refused.
  if (body && wechat_url) {
    content = std::string(*body);
    wechat = true;
  } else if (found.content && !blank(*found.content)) {
    content = std::move(*found.content);
    from_extractor = true;
  } else if (body) {
    content = std::string(*body);
  } else if (auto og_title = meta_content(cleaned, "og:title")) {
    content = std::string(kNoBodyPlaceholder);
    if (auto description = meta_content(cleaned, "og:description")) {
      // meta_content returns decoded text, so it must be escaped again before it becomes HTML.
      content += "<p>" + escape_html_text(*description) + "</p>";
    }
  } else {
    return std::unexpected(CoreError::with_text(ErrorKind::ExtractFailed, kNoContentText));
  }

  // 9: the post-processing pass, then the sanitiser.
  ExtractedArticle a;
  // A view into found.title, which must therefore stay unmoved until the pass below is done.
  const std::optional<std::string_view> found_title =
      found.title ? std::optional<std::string_view>(*found.title) : std::nullopt;
  // The extractor has already run the pass over its own content, and hands
  // it over parsed; its tree goes as soon as it is sanitised.
  if (from_extractor && found_tree) {
    a.content_html = sanitize_library_tree(found_tree->doc, found_tree->container);
  } else {
    a.content_html = build_html_sanitizer(readable::postprocess_html(content, found_title));
  }
  found_tree.reset();

  // 10: the WeChat header.
  std::optional<std::string> author;
  std::optional<std::string> account;
  if (wechat) {
    author = wechat_js_variable(cleaned, "author");
    account = wechat_account_card(cleaned);
    const std::optional<std::string> created = wechat_js_variable(cleaned, "createTime");
    static const util::Regex kCopyright(R"(copyright_stat[^0-9]*'(\d)')");
    const auto mark = kCopyright.find(cleaned);
    const bool original = mark && mark->groups[1] && *mark->groups[1] == "1";
    // The badge alone makes no header; at least one of author, account or creation time must be
    // there.
    if (author || account || created) {
      std::string header =
          "<div style=\"margin: 0 8px 20px; display: flex; align-items: center; flex-wrap: wrap; gap: 10px; "
          "font-size: 15px\">";
      if (original) {
        header +=
            "<span style=\"background: #f0a032; color: #fff; font-size: 12px; padding: 1px 6px; border-radius: 3px; "
            "flex: none\">原创</span>";
      }
      if (author) header += header_span("#333", *author);
      if (account) header += header_span("#999", *account);
      if (created) header += header_span("#999", *created);
      header += "</div>";
      // Added after the sanitiser, so nothing checks this markup later: each page value in it has
      // to go through header_span. The counts below use content, which does not contain the
      // header.
      a.content_html = header + a.content_html;
    }
  }

  // 11: plain text and counts.
  const std::string plain =
      !wechat && found.text && !blank(*found.text) ? std::move(*found.text) : strip_html_tags(content);
  const WordCount counts = count_words(plain);
  a.word_count = counts.word_count;
  a.reading_minutes = counts.reading_minutes;

  // 12–15: host, byline and site name.
  std::optional<std::string> host;
  if (base_url) {
    if (const auto parsed = url::parse(*base_url); parsed && !parsed->host.empty()) host = parsed->host;
  }
  a.byline = nonblank_collapsed(found.byline);
  // On the WeChat host the extractor's byline serves as the site name. The author and account read
  // from the page, when present, replace both fields just below.
  if (host && !wechat_host.empty() && *host == wechat_host && a.byline) {
    a.site_name = *a.byline;
  } else if (found.site_name && !blank(*found.site_name)) {
    a.site_name = *found.site_name;
  } else if (host) {
    a.site_name = *host;
  }
  if (wechat) {
    if (author) a.byline = author;
    if (account) a.site_name = *account;
  }

  // 16: the title, never shortened here.
  static const util::Regex kTitle(R"((?is)<title[^>]*>(.*?)</title>)");
  const auto og_title = meta_content(cleaned, "og:title");
  const auto title_element = kTitle.find(cleaned);
  const std::string element_text = title_element && title_element->groups[1]
                                       ? collapse_whitespace(decode_html_entities(*title_element->groups[1]))
                                       : std::string();
  // Tries the extractor's title, its page title, og:title, the title element and last the host.
  // Titles made only of invisible characters are passed over. With no host either, the title is
  // left unset.
  if (found.title && !shows_nothing(*found.title)) {
    a.title = std::string(text::trim_white_space(*found.title));
  } else if (found.page_title && !shows_nothing(*found.page_title)) {
    // No article, but the page still names itself.
    a.title = std::string(text::trim_white_space(*found.page_title));
  } else if (og_title && !shows_nothing(*og_title)) {
    a.title = *og_title;
  } else if (!shows_nothing(element_text)) {
    a.title = element_text;
  } else if (host) {
    a.title = *host;
  }

  // 17: the excerpt.
  std::string excerpt;
  if (auto e = nonblank_collapsed(found.excerpt)) {
    excerpt = std::move(*e);
  } else if (auto description = meta_content(cleaned, "og:description")) {
    excerpt = std::move(*description);
  } else {
    // No description anywhere: the opening sentence of the plain text stands in. Whitespace is
    // collapsed first so that line breaks in the source do not reach the excerpt.
    excerpt = first_sentence(collapse_whitespace(plain));
  }
  a.excerpt = truncate_chars(excerpt, 160);

  // 18–19: cover and Markdown.
  a.cover_url = found.image ? found.image : og_image_url(cleaned);
  // A relative cover belongs to the page as finally served, after redirects.
  if (a.cover_url && base_url) {
    if (const auto base = url::parse(*base_url)) {
      // For a page at "/p/1", the cover "img/a.png" becomes "/p/img/a.png" on the same host. An
      // address that does not parse is kept as written, as is any cover when there is no base.
      if (auto absolute = url::parse(text::trim_white_space(*a.cover_url), *base)) a.cover_url = absolute->href();
    }
  }
  // The Markdown comes from the extractor, so it would not match a WeChat article whose content is
  // the page's own body.
  if (!wechat && found.markdown && !blank(*found.markdown)) a.markdown = std::move(found.markdown);
  return a;
}

}  // namespace

Result<ExtractedArticle> extract_article(const FetchedPage& page, std::string_view article_url) {
  // The address after redirects is the base where known, as relative links belong to it. The view
  // points into page, which outlives the call.
  return extract_page(page, article_url, page.final_url.empty() ? article_url : std::string_view(page.final_url));
}

// With no base there is no host either, so neither site name nor title can fall back to one.
Result<ExtractedArticle> extract_local_page(const FetchedPage& page) { return extract_page(page, "", std::nullopt); }

}  // namespace mirl::reading
