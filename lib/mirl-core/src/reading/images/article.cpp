// The images of an article fetched from the web, made local.

#include <set>
#include <utility>
#include <vector>

#include "mirl/reading/address.hpp"
#include "mirl/reading/html_text.hpp"
#include "mirl/reading/images.hpp"
#include "mirl/url.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace mirl::reading {
namespace {

// Builds the result in a second string and resumes after each hit in the old text, so inserted
// text is not searched again.
void replace_every(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const auto hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  // Since from is not empty, pos is still 0 only when there was no hit, and text then stays as it
  // was.
  if (pos == 0) return;
  out.append(text, pos);
  text = std::move(out);
}

}  // namespace

std::optional<std::string> resolve_image_url(std::string_view page_url, std::string_view reference) {
  const std::string decoded = decode_html_entities(reference);
  if (decoded.starts_with("data:")) return std::nullopt;
  // A page with no web address (an imported file) resolves nothing: only an
  // absolute reference names an image then.
  const auto page = url::parse(page_url);
  // Parsing uses the decoded text, so a reference written as "a.png?x=1&amp;y=2" is asked for as
  // "a.png?x=1&y=2".
  auto resolved = page ? url::parse(text::trim_white_space(decoded), *page) : url::parse(text::trim_white_space(decoded));
  if (!resolved || (resolved->scheme != "http" && resolved->scheme != "https")) return std::nullopt;
  if (is_local_or_private_host(*resolved)) return std::nullopt;
  // Written into the image's address or taken over from the page's: never sent.
  resolved->username.clear();
  resolved->password.clear();
  return resolved->href();
}

std::string localize_article_images(std::string_view html, std::string_view page_url,
                                    const std::filesystem::path& folder, const ImageProxyConfig& proxy) {
  auto client = build_image_client();
  if (!client) return std::string(html);

  static const util::Regex kImgSrc(R"re((?i)<img\b[^>]*?\bsrc\s*=\s*"([^"]*)")re");
  // Holds references as written in the page, failed ones included, so a repeated image costs one
  // download at most.
  std::set<std::string, std::less<>> seen;
  std::vector<std::pair<std::string, std::string>> replacements;
  std::size_t from = 0;
  while (auto match = kImgSrc.find(html, from)) {
    // Always moves forward, even past an empty match, so the loop ends.
    from = match->end > match->begin ? match->end : match->begin + 1;
    const std::string reference(match->groups[1].value_or(""));
    if (!seen.insert(reference).second) continue;
    // Counts images saved, not tried: a reference that failed takes nothing from the limit.
    if (replacements.size() >= kMaxArticleImages) break;
    const auto resolved = resolve_image_url(page_url, reference);
    if (!resolved) continue;
    // The number also follows saved images. If the first is saved as 1 and the second fails, the
    // third takes 2, leaving no gap.
    const std::string stem = std::to_string(replacements.size() + 1);
    if (auto file = download_image(*client, *resolved, page_url, folder, stem, proxy)) {
      replacements.emplace_back(reference, "images/" + *file);
    }
  }

  std::string out(html);
  for (const auto& [reference, local] : replacements) {
    // The closing quote is part of the search, so "a.png" does not also change the start of
    // "a.png?w=2". References that gave no file keep their web address.
    replace_every(out, "src=\"" + reference + "\"", "src=\"" + local + "\"");
  }
  return out;
}

std::optional<std::string> download_cover_image(std::string_view cover_url, std::string_view page_url,
                                                const std::filesystem::path& folder,
                                                const ImageProxyConfig& proxy) {
  auto client = build_image_client();
  if (!client) return std::nullopt;
  // The cover goes through the same address rules as the images in the text, with page_url as the
  // base for a relative address.
  const auto resolved = resolve_image_url(page_url, cover_url);
  if (!resolved) return std::nullopt;
  return download_image(*client, *resolved, page_url, folder, "cover", proxy);
}

}  // namespace mirl::reading
