#include "reading/readable/metadata.hpp"

#include <algorithm>
#include <array>

#include "mirl/json.hpp"
#include "mirl/reading/html_text.hpp"
#include "reading/readable/extractor.hpp"
#include "util/html/dom.hpp"
#include "util/text.hpp"

namespace mirl::reading::readable {
namespace {

std::optional<std::string> nonblank(std::string_view s) {
  std::string c = collapse_whitespace(s);
  if (c.empty()) return std::nullopt;
  return c;
}

bool is_article_type(std::string_view t) {
  static constexpr std::array<std::string_view, 6> kPostings = {
      "BlogPosting", "LiveBlogPosting", "SocialMediaPosting", "DiscussionForumPosting", "Report", "APIReference"};
  return t.ends_with("Article") || std::find(kPostings.begin(), kPostings.end(), t) != kPostings.end();
}

bool has_article_type(const json::Value& object) {
  const json::Value* t = object.find("@type");
  if (t == nullptr) return false;
  if (const std::string* s = t->get_string()) return is_article_type(*s);
  if (t->is_array()) {
    return std::any_of(t->as_array().begin(), t->as_array().end(), [](const json::Value& v) {
      const std::string* s = v.get_string();
      return s != nullptr && is_article_type(*s);
    });
  }
  return false;
}

std::optional<std::string> ld_text(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr && v->is_string() ? nonblank(v->as_string()) : std::nullopt;
}

// A person or organisation given as a name, an object with a name, or a list of them.
std::optional<std::string> ld_names(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (const std::string* s = v->get_string()) return nonblank(*s);
  if (v->is_object()) return ld_text(*v, "name");
  if (v->is_array()) {
    std::string joined;
    for (const json::Value& item : v->as_array()) {
      const std::optional<std::string> one = item.is_array() ? std::nullopt : ld_names(&item);
      if (!one) continue;
      if (!joined.empty()) joined += ", ";
      joined += *one;
    }
    return nonblank(joined);
  }
  return std::nullopt;
}

std::optional<std::string> ld_image(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (const std::string* s = v->get_string()) return nonblank(*s);
  if (v->is_object()) return ld_text(*v, "url");
  if (v->is_array() && !v->as_array().empty() && !v->as_array().front().is_array()) {
    return ld_image(&v->as_array().front());
  }
  return std::nullopt;
}

// Meta keys compare in lower case, with the Dublin Core prefixes made one.
std::string meta_key(std::string_view raw) {
  std::string k(raw);
  html::ascii_lower(k);
  for (std::string_view prefix : {"dcterm:", "dcterms.", "dcterms:", "dc:"}) {
    if (k.starts_with(prefix)) return "dc." + k.substr(prefix.size());
  }
  return k;
}

std::size_t count_title_words(std::string_view s) { return count_words(s).word_count; }

}  // namespace

std::string cut_title_site_part(std::string_view title) {
  const std::string whole = collapse_whitespace(title);
  std::size_t cut = std::string::npos;
  for (std::string_view sep : {" | ", " - ", " \u2013 ", " \u2014 ", " :: "}) {
    const std::size_t at = whole.rfind(sep);
    if (at != std::string::npos && (cut == std::string::npos || at > cut)) cut = at;
  }
  if (cut == std::string::npos) return whole;
  std::string head = collapse_whitespace(std::string_view(whole).substr(0, cut));
  return count_title_words(head) >= 3 ? head : whole;
}

void MetadataCollector::add_json_ld(std::string_view script_text) {
  if (have_ld_) return;
  std::string_view text = mirl::text::trim_white_space(script_text);
  if (text.starts_with("<![CDATA[") && text.ends_with("]]>")) text = text.substr(9, text.size() - 12);
  auto parsed = json::parse(text);
  if (!parsed) return;  // a broken block says nothing
  // The document itself, the members of a top-level list and of an @graph.
  std::vector<const json::Value*> objects;
  const auto add_list = [&](const json::Value& list) {
    for (const json::Value& v : list.as_array()) {
      if (v.is_object()) objects.push_back(&v);
    }
  };
  if (parsed->is_array()) add_list(*parsed);
  if (parsed->is_object()) {
    objects.push_back(&*parsed);
    if (const json::Value* graph = parsed->find("@graph"); graph != nullptr && graph->is_array()) add_list(*graph);
  }
  for (const json::Value* o : objects) {
    if (!has_article_type(*o)) continue;
    have_ld_ = true;
    ld_.title = ld_text(*o, "headline");
    if (!ld_.title) ld_.title = ld_text(*o, "name");
    ld_.byline = ld_names(o->find("author"));
    ld_.excerpt = ld_text(*o, "description");
    const json::Value* publisher = o->find("publisher");
    if (publisher != nullptr && !publisher->is_array()) ld_.site_name = ld_names(publisher);
    ld_.image = ld_image(o->find("image"));
    return;
  }
}

void MetadataCollector::add_meta(const std::string* property, const std::string* name, const std::string* content) {
  if (content == nullptr) return;
  const std::optional<std::string> value = nonblank(*content);
  if (!value) return;
  const auto add_key = [&](std::string_view raw) {
    std::string key = meta_key(raw);
    if (key.empty()) return;
    const bool known = std::any_of(meta_.begin(), meta_.end(), [&](const auto& kv) { return kv.first == key; });
    if (!known) meta_.emplace_back(std::move(key), *value);
  };
  if (property != nullptr) {
    // property may list several keys separated by spaces.
    std::string_view rest = *property;
    while (!rest.empty()) {
      const std::size_t start = rest.find_first_not_of(" \t\n\r\f");
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      const std::size_t end = std::min(rest.find_first_of(" \t\n\r\f"), rest.size());
      add_key(rest.substr(0, end));
      rest.remove_prefix(end);
    }
  }
  if (name != nullptr) add_key(mirl::text::trim_white_space(*name));
}

void MetadataCollector::add_title_element(std::string_view text) {
  if (!title_element_) title_element_ = nonblank(text);
}

void MetadataCollector::add_h1(std::string_view text) {
  if (!h1_) h1_ = nonblank(text);
}

std::optional<std::string> MetadataCollector::meta(std::string_view key) const {
  for (const auto& [k, v] : meta_) {
    if (k == key) return v;
  }
  return std::nullopt;
}

PageMetadata MetadataCollector::finish() const {
  const auto first = [&](std::optional<std::string> from_ld, std::initializer_list<std::string_view> keys) {
    if (from_ld) return from_ld;
    for (std::string_view k : keys) {
      if (auto v = meta(k)) return v;
    }
    return std::optional<std::string>();
  };
  PageMetadata m;
  m.title = first(ld_.title, {"og:title", "twitter:title", "dc.title"});
  if (!m.title && title_element_) m.title = nonblank(cut_title_site_part(*title_element_));
  if (!m.title) m.title = h1_;
  m.byline = first(ld_.byline, {"author", "dc.creator", "article:author", "parsely-author"});
  // An author given as a profile address is no name.
  if (m.byline && (m.byline->starts_with("http://") || m.byline->starts_with("https://"))) m.byline.reset();
  m.excerpt = first(ld_.excerpt, {"og:description", "twitter:description", "dc.description", "description"});
  m.site_name = first(ld_.site_name, {"og:site_name"});
  m.image = first(ld_.image, {"og:image", "og:image:url", "og:image:secure_url", "twitter:image", "twitter:image:src"});
  return m;
}

}  // namespace mirl::reading::readable
