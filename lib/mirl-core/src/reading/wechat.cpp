// WeChat page repairs, on the page's text with the core's regex engine.

#include "mirl/reading/wechat.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "mirl/reading/html_text.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace mirl::reading {
namespace {

using util::Regex;

// The word boundary keeps out longer names that begin with img.
constexpr std::string_view kImageTag = R"((?is)<img\b[^>]*>)";
// The group includes the quotes, so lazy_images can put it behind "src=" unchanged.
constexpr std::string_view kLazyAddress = R"re((?i)\bdata-src\s*=\s*("[^"]*"|'[^']*'))re";
// The white space required in front keeps this from matching the end of data-src.
constexpr std::string_view kExistingAddress = R"re((?i)\ssrc\s*=\s*("[^"]*"|'[^']*'|[^\s>]+))re";
// Group 3 is the character that ends the declaration, or empty at the end of the text. Requiring
// it makes "opacity: 0" and "opacity: 0.0" match but not "opacity: 0.5".
constexpr std::string_view kHiding = R"re((?i)(visibility\s*:\s*hidden|opacity\s*:\s*0+(\.0*)?)([\s;"']|$))re";
constexpr std::string_view kEmptyCard = R"((?is)<mp-common-profile\b[^>]*>\s*</mp-common-profile>)";
constexpr std::string_view kNicknameDecoding = R"re(var\s+nickname\s*=\s*htmlDecode\("([^"]*)"\))re";

constexpr std::string_view kBadge =
    "<span style=\"display: inline-block; margin-left: 4px; width: 15px; height: 15px; line-height: 15px; "
    "border-radius: 50%; background: #4874ff; color: #fff; font-size: 11px; text-align: center; "
    "vertical-align: 1px\">\u2713</span>";

// Every match of `re` in `text` replaced by what `with` makes of it; a page
// with no match is left as it is rather than copied.
template <class With>
void replace_each(const Regex& re, std::string& text, With with) {
  // copied marks how far the text has been taken over, from where the next search starts.
  std::string out;
  std::size_t copied = 0;
  std::size_t from = 0;
  bool matched = false;
  // Equality is allowed so that an empty match at the very end is still found.
  while (from <= text.size()) {
    const auto m = re.find(text, from);
    if (!m) break;
    if (!matched) out.reserve(text.size());  // at about its size at once, not grown by copies
    matched = true;
    out.append(std::string_view(text).substr(copied, m->begin - copied));
    out += with(*m);
    copied = m->end;
    // After an empty match the search moves on by one, or it would find the same place forever.
    // The character passed over is not lost, since copied stays behind it.
    from = m->end > m->begin ? m->end : m->end + 1;
  }
  if (!matched) return;
  out.append(std::string_view(text).substr(copied));
  text = std::move(out);
}

void lazy_images(std::string& html) {
  const Regex tag_re(kImageTag);
  const Regex lazy_re(kLazyAddress);
  const Regex existing_re(kExistingAddress);
  // A pattern that failed to compile leaves the page unchanged.
  if (!tag_re.valid() || !lazy_re.valid() || !existing_re.valid()) return;
  replace_each(tag_re, html, [&](const util::RegexMatch& m) {
    const std::string_view tag = *m.groups[0];
    const auto lazy = lazy_re.find(tag);
    // An image without a lazy address keeps its tag as it was.
    if (!lazy) return std::string(tag);
    const std::string value(*lazy->groups[1]);
    // The old address goes first so that the tag does not end up with two. With src="a.gif"
    // data-src="b.png" the result has src="b.png" followed by the untouched data-src.
    std::string rest = existing_re.replace_all(tag, "");
    for (std::size_t i = 0; i + 4 <= rest.size(); ++i) {
      if (text::ascii_istarts_with(std::string_view(rest).substr(i), "<img")) {
        rest.replace(i, 4, "<img src=" + value);
        break;
      }
    }
    return rest;
  });
}

// Removes the hiding declaration but puts back the character after it, which may be the quote that
// closes the style attribute.
void shown_content(std::string& html) {
  const Regex hiding_re(kHiding);
  if (!hiding_re.valid()) return;
  replace_each(hiding_re, html,
               [](const util::RegexMatch& m) { return std::string(m.groups[3].value_or(std::string_view())); });
}

// One optional "+", digits only, 1 to 4294967295.
std::optional<std::uint32_t> origin_count(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : s) {
    if (!text::is_ascii_digit(c)) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so n is at most ten times the 32-bit limit plus nine and the
    // 64-bit sum cannot overflow.
    if (n > UINT32_MAX) return std::nullopt;
  }
  if (n == 0) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// Builds a static card from the data attributes of the start tag; without a nickname the result is
// empty and the element disappears from the page. data_attr_value decodes entities, so every value
// is escaped again before it is inserted.
std::string account_card(std::string_view start_tag) {
  const auto nickname = data_attr_value(start_tag, "nickname");
  if (!nickname) return {};
  std::string avatar;
  if (const auto img = data_attr_value(start_tag, "headimg")) {
    avatar = "<img src=\"" + escape_html_attr(*img) +
             "\" alt=\"\" style=\"width: 48px; height: 48px; border-radius: 50%; margin: 2px 14px 0 0; flex: none\">";
  }
  std::string badge;
  // A missing or blank status gives no badge, just like "0".
  if (const auto verify = data_attr_value(start_tag, "verify_status"); verify && *verify != "0") badge = kBadge;
  std::string signature;
  if (const auto sig = data_attr_value(start_tag, "signature")) {
    signature = "<div style=\"color: #444; font-size: 14px; line-height: 1.6; margin-top: 6px\">" +
                escape_html_attr(*sig) + "</div>";
  }
  std::string count;
  if (const auto num = data_attr_value(start_tag, "origin_num")) {
    // A count that is zero or not a plain number leaves the line out.
    if (const auto n = origin_count(*num)) {
      count = "<div style=\"color: #b2b2b2; font-size: 13px; margin-top: 6px\">" + std::to_string(*n) +
              "篇原创内容</div>";
    }
  }
  return "<div style=\"margin: 0 0 8px; padding: 16px 20px; border: 1px solid #e7e7e7; border-radius: 8px; "
         "background: #fff; max-width: 100%; box-sizing: border-box\"><div style=\"display: flex; align-items: "
         "flex-start\">" +
         avatar +
         "<div style=\"min-width: 0; flex: 1\"><div style=\"font-weight: 600; color: #1a1a1a; font-size: 17px; "
         "line-height: 1.4\">" +
         escape_html_attr(*nickname) + badge + "</div>" + signature + count +
         "</div></div><div style=\"border-top: 1px solid #f0f0f0; margin-top: 14px; padding-top: 10px; color: "
         "#b2b2b2; font-size: 13px\">公众号</div></div>";
}

void static_cards(std::string& html) {
  const Regex card_re(kEmptyCard);
  if (!card_re.valid()) return;
  replace_each(card_re, html, [](const util::RegexMatch& m) {
    const std::string_view element = *m.groups[0];
    // Only the start tag is passed on. The pattern allows no ">" inside it, so the first one is
    // its end.
    return account_card(element.substr(0, element.find('>') + 1));
  });
}

// Decoded, and nothing when blank.
std::optional<std::string> decoded_value(std::string_view raw) {
  std::string value = decode_html_entities(raw);
  // Tested after decoding, because entities can stand for white space. The value itself is
  // returned untrimmed.
  if (text::trim_white_space(value).empty()) return std::nullopt;
  return value;
}

}  // namespace

// The cards come last, so the two earlier passes do not run over the markup that account_card
// writes.
std::string clean_wechat_html(std::string_view html) {
  std::string cleaned(html);
  lazy_images(cleaned);
  shown_content(cleaned);
  static_cards(cleaned);
  return cleaned;
}

std::optional<std::string> data_attr_value(std::string_view tag, std::string_view name) {
  // The name becomes part of the pattern, so it must not hold regex characters. Only double-quoted
  // values with no space around the equals sign are found, and the first match wins.
  const Regex re("data-" + std::string(name) + R"re(="([^"]*)")re");
  const auto m = re.find(tag);
  if (!m || !m->groups[1]) return std::nullopt;
  return decoded_value(*m->groups[1]);
}

std::optional<std::string> wechat_js_variable(std::string_view html, std::string_view name) {
  // The name is pattern text here too. The value ends at the first quote of either kind, and a
  // semicolon must follow it.
  const Regex re(R"(var\s+)" + std::string(name) + R"re(\s*=\s*['"]([^'"]*)['"]\s*;)re");
  const auto m = re.find(html);
  if (!m || !m->groups[1]) return std::nullopt;
  return decoded_value(*m->groups[1]);
}

// Returns the account's name. A plain string assignment is tried first; the second pattern covers
// a nickname wrapped in htmlDecode, which wechat_js_variable cannot match because no quote follows
// the equals sign.
std::optional<std::string> wechat_account_card(std::string_view html) {
  if (auto name = wechat_js_variable(html, "nickname")) return name;
  const Regex re(kNicknameDecoding);
  const auto m = re.find(html);
  if (!m || !m->groups[1]) return std::nullopt;
  std::string name = collapse_whitespace(decode_html_entities(*m->groups[1]));
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace mirl::reading
