// The X post step of page fetching: the post JSON service, then the
// embedding service, each answer read only through find_last and pointer.

#include "mirl/reading/x_post.hpp"

#include <string>
#include <utility>
#include <vector>

#include "mirl/reading/html_text.hpp"
#include "mirl/reading/settings.hpp"
#include "util/text.hpp"

namespace mirl::reading {
namespace {

using json::find_last;
using json::string_at;
using json::pointer;
using json::Value;


bool blank(std::string_view s) { return text::trim_white_space(s).empty(); }

// The text cut at line feeds.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The pieces are views into the caller's text. There is at least one: empty text gives one empty
  // line, and a text ending in a line feed gives an empty last line.
  std::vector<std::string_view> lines;
  for (;;) {
    const auto lf = text.find('\n');
    lines.push_back(text.substr(0, lf));
    if (lf == std::string_view::npos) return lines;
    text.remove_prefix(lf + 1);
  }
}

void remove_all(std::string& text, std::string_view what) {
  // An empty needle is found at the same place again and again, so without this test the loop
  // below would not end.
  if (what.empty()) return;
  // The search resumes at the cut, so a match formed by joining the two sides is left in place:
  // taking "ab" out of "aabb" leaves "ab".
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

// Builds the page from the richer of the two answers, with article, quote and link to the post.
// Nothing is returned when the service is not configured, fails or names no author, and
// fetch_x_post_page then turns to the embedding service.
std::optional<std::string> from_post_service(const http::Client& client, std::string_view id) {
  const std::string origin = reading_settings().x_post_json_origin;
  if (origin.empty()) return std::nullopt;
  const auto answer = fetch_json(client, origin + "/i/status/" + std::string(id));
  if (!answer || !answer->is_object()) return std::nullopt;
  const Value* code = find_last(*answer, "code");
  // fetch_json has checked the HTTP status already; this is the service's own code inside the
  // JSON, which must also be 200.
  if (code == nullptr || !code->is_integer() || code->get_u64() != 200U) return std::nullopt;
  const Value* post = find_last(*answer, "tweet");
  if (post == nullptr) return std::nullopt;

  const std::string* author = string_at(pointer(*post, "/author/name"));
  const std::string* handle = string_at(pointer(*post, "/author/screen_name"));
  if (author == nullptr || handle == nullptr || blank(*author) || blank(*handle)) return std::nullopt;

  const std::string* text_member = string_at(find_last(*post, "text"));
  // Missing text is no failure here, because an article or photos can fill the page without it.
  const std::string text = text_member ? *text_member : std::string();
  const std::string* url = string_at(find_last(*post, "url"));
  const auto link = http_prefixed(url ? std::optional<std::string_view>(*url) : std::nullopt);

  // The default title, replaced below if an article brings a title that is not blank.
  std::string title = first_nonempty_line(text);
  std::string body;
  std::optional<std::string> cover;
  // An article with blocks takes the place of the post's text, photos and video note; those are
  // used only when there is none.
  if (const Value* article = article_with_blocks(find_last(*post, "article"))) {
    if (const std::string* t = string_at(find_last(*article, "title")); t && !blank(*t)) {
      title = std::string(text::trim_white_space(*t));
    }
    if (const std::string* c = string_at(pointer(*article, "/cover_media/media_info/original_img_url"))) cover = *c;
    body += x_article_blocks_to_html(*article);
  } else {
    const auto photos = photo_urls_of_post(*post);
    body += text_to_paragraphs(text);
    body += photos_to_figures(photos);
    if (!photos.empty()) cover = photos.front();
    // The page carries no player, so the reader is told in words that the original post holds a
    // video.
    if (tweet_has_video(*post)) body += "<p>（该推文包含视频，请访问原文查看）</p>";
  }

  // Only the text of a quoted post is carried over, not its media. A missing handle becomes
  // "unknown", and a quote without text is left out entirely.
  if (const Value* quote = find_last(*post, "quote"); quote && quote->is_object()) {
    const std::string* q_handle = string_at(pointer(*quote, "/author/screen_name"));
    const std::string handle_text = q_handle ? *q_handle : std::string("unknown");
    const std::string* q_text = string_at(find_last(*quote, "text"));
    if (q_text && !blank(*q_text)) {
      // The handle is written twice and escaped for each place: once inside the link's attribute
      // and once as visible text.
      body += "<blockquote><p><a href=\"https://" + escape_html_attr(reading_settings().x_site_host) + "/" +
              escape_html_attr(handle_text) + "\">@" + escape_html_text(handle_text) +
              "</a>: " + escape_html_text(*q_text) + "</p></blockquote>";
    }
  }
  if (link) body += "<p><a href=\"" + escape_html_attr(*link) + "\">查看原推</a></p>";
  return x_tweet_page(*author, *handle, title, body, cover);
}

// The fallback source. Unlike the post service it must supply text that is not blank, and the page
// built from it has no article, quote or link back to the post.
std::optional<std::string> from_embed_service(const http::Client& client, std::string_view id) {
  const std::string origin = reading_settings().x_embed_origin;
  if (origin.empty()) return std::nullopt;
  const auto answer = fetch_json(client, origin + "/tweet-result?id=" + std::string(id) + "&token=x&lang=zh");
  if (!answer || !answer->is_object()) return std::nullopt;
  const Value* user = find_last(*answer, "user");
  if (user == nullptr || !user->is_object()) return std::nullopt;
  const std::string* name = string_at(find_last(*user, "name"));
  const std::string* handle = string_at(find_last(*user, "screen_name"));
  const std::string* text_member = string_at(find_last(*answer, "text"));
  if (name == nullptr || handle == nullptr || text_member == nullptr || blank(*text_member)) return std::nullopt;

  // A copy, because the media links are cut out of it before title and paragraphs are made.
  std::string text = *text_member;
  if (const Value* media = pointer(*answer, "/entities/media"); media && media->is_array()) {
    for (const Value& item : media->as_array()) {
      const std::string* url = string_at(find_last(item, "url"));
      if (url == nullptr) continue;
      // The text names its media by link, which would only repeat the figures below. Trimming the
      // end after each removal turns "Hi LINK" into "Hi" rather than leaving a trailing space.
      remove_all(text, *url);
      text.resize(text::trim_white_space_end(text).size());
    }
  }
  std::vector<std::string> photos;
  if (const Value* details = find_last(*answer, "mediaDetails"); details && details->is_array()) {
    photos = photo_urls_of_embed(*details);
  }
  std::string body = text_to_paragraphs(text) + photos_to_figures(photos);
  std::optional<std::string> cover;
  if (!photos.empty()) cover = photos.front();
  return x_tweet_page(*name, *handle, first_nonempty_line(text), body, cover);
}

}  // namespace

// Nothing is returned when the request fails, the status is outside 200 to 299, or the body does
// not parse. Callers can't tell these apart and treat them all as no answer.
std::optional<json::Value> fetch_json(const http::Client& client, std::string_view address) {
  http::Request request;
  request.url = std::string(address);
  request.headers = {{"Accept", "application/json"}};
  request.body_cap = kMaxXJsonBytes;
  auto response = client.send(request);
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  auto value = json::parse(response->body);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// The second request is sent only if the first source gave no page, so the order here decides
// which source wins.
std::optional<std::string> fetch_x_post_page(const http::Client& client, std::string_view status_id) {
  if (auto page = from_post_service(client, status_id)) return page;
  return from_embed_service(client, status_id);
}

// Title, handle, author and cover are plain text and are escaped here. The body goes in as it is,
// so callers must pass finished HTML whose text has already been escaped.
std::string x_tweet_page(std::string_view author, std::string_view handle, std::string_view title,
                         std::string_view body_html, const std::optional<std::string>& cover) {
  std::string page = "<html><head><title>" + escape_html_text(title) + " (@" + escape_html_text(handle) + ") on X</title>";
  // Without a cover the meta tag is left out rather than written with an empty address.
  if (cover) page += "<meta property=\"og:image\" content=\"" + escape_html_attr(*cover) + "\">";
  page += "</head><body><article id=\"x-tweet\" data-author=\"" + escape_html_attr(author) + "\" data-handle=\"" +
          escape_html_attr(handle) + "\" data-title=\"" + escape_html_attr(title) + "\">";
  page += body_html;
  page += "</article></body></html>";
  return page;
}

std::string first_nonempty_line(std::string_view text) {
  for (const std::string_view line : lines_of(text)) {
    const std::string_view trimmed = text::trim_white_space(line);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  // Reached when each line is blank; the text then comes back untrimmed, so "" stays "" and a lone
  // space stays a space.
  return std::string(text);
}

// Each line that is not blank becomes a trimmed paragraph, so runs of empty lines leave no empty
// paragraphs: "a", an empty line and " b " give two, "a" and "b".
std::string text_to_paragraphs(std::string_view text) {
  std::string out;
  for (const std::string_view line : lines_of(text)) {
    const std::string_view trimmed = text::trim_white_space(line);
    if (!trimmed.empty()) out += "<p>" + escape_html_text(trimmed) + "</p>";
  }
  return out;
}

// Order is kept, so the first figure shows the same picture that the callers pick as cover.
std::string photos_to_figures(const std::vector<std::string>& urls) {
  std::string out;
  for (const std::string& url : urls) out += "<figure><img src=\"" + escape_html_attr(url) + "\"></figure>";
  return out;
}

// Items of other types are passed over here; a video is noticed separately by tweet_has_video.
std::vector<std::string> photo_urls_of_post(const json::Value& post) {
  std::vector<std::string> urls;
  const Value* all = pointer(post, "/media/all");
  if (all == nullptr || !all->is_array()) return urls;
  for (const Value& item : all->as_array()) {
    const std::string* type = string_at(find_last(item, "type"));
    const std::string* url = string_at(find_last(item, "url"));
    if (type && *type == "photo" && url) urls.push_back(*url);
  }
  return urls;
}

// Unlike photo_urls_of_post this does not look at the type: an item counts as soon as it has a
// media_url_https string.
std::vector<std::string> photo_urls_of_embed(const json::Value& media_details) {
  std::vector<std::string> urls;
  if (!media_details.is_array()) return urls;
  for (const Value& item : media_details.as_array()) {
    if (const std::string* url = string_at(find_last(item, "media_url_https"))) urls.push_back(*url);
  }
  return urls;
}

bool tweet_has_video(const json::Value& post) {
  const Value* all = pointer(post, "/media/all");
  if (all == nullptr || !all->is_array()) return false;
  for (const Value& item : all->as_array()) {
    const std::string* type = string_at(find_last(item, "type"));
    if (type && *type == "video") return true;
  }
  return false;
}

// Returns the article itself, not its blocks, and null when the block array is missing or empty.
// The caller then falls back to the post's plain text instead of writing an empty page.
const json::Value* article_with_blocks(const json::Value* member) {
  if (member == nullptr) return nullptr;
  const Value* blocks = pointer(*member, "/content/blocks");
  return blocks && blocks->is_array() && !blocks->as_array().empty() ? member : nullptr;
}

// Only the first four letters are compared, in lower case, so https passes too while a relative
// address or one in capitals gives nothing.
std::optional<std::string> http_prefixed(std::optional<std::string_view> text) {
  if (!text || !text->starts_with("http")) return std::nullopt;
  return std::string(*text);
}

}  // namespace mirl::reading
