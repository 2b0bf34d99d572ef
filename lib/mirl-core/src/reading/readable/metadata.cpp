#include "reading/readable/metadata.hpp"

#include <algorithm>
#include <array>

#include "mirl/json.hpp"
#include "mirl/reading/html_text.hpp"
#include "reading/readable/text_marks.hpp"
#include "util/html/dom.hpp"
#include "util/text.hpp"

namespace mirl::reading::readable {
namespace {

// A value written into structured data or a meta element: pages often escape
// it once more than the markup needs ("&amp;#8211;").
std::optional<std::string> nonblank_decoded(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return nonblank(s);
  // Every character reference, named or numeric, read as the parser reads
  // text; markup in the value stays as written.
  std::string escaped;
  escaped.reserve(s.size());
  for (char c : s) {
    if (c == '<') escaped += "&lt;";
    else escaped += c;
  }
  const html::Document doc = html::parse_fragment(escaped);
  std::string c = collapse_whitespace(doc.text_content(doc.root()));
  if (c.empty()) return std::nullopt;
  return c;
}

bool is_article_type(std::string_view t) {
  static constexpr std::array<std::string_view, 6> kPostings = {
      "BlogPosting", "LiveBlogPosting", "SocialMediaPosting", "DiscussionForumPosting", "Report", "APIReference"};
  return t.ends_with("Article") || std::find(kPostings.begin(), kPostings.end(), t) != kPostings.end();
}

bool is_discussion_type(std::string_view t) { return t == "DiscussionForumPosting" || t == "QAPage" || t == "Question"; }

template <class Pred>
bool has_type(const json::Value& object, Pred pred) {
  const json::Value* t = object.find("@type");
  if (t == nullptr) return false;
  if (const std::string* s = t->get_string()) return pred(*s);
  if (t->is_array()) {
    return std::any_of(t->as_array().begin(), t->as_array().end(), [&](const json::Value& v) {
      const std::string* s = v.get_string();
      return s != nullptr && pred(*s);
    });
  }
  return false;
}

bool has_article_type(const json::Value& object) { return has_type(object, is_article_type); }

std::optional<std::string> ld_text(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr && v->is_string() ? nonblank_decoded(v->as_string()) : std::nullopt;
}

// The name of each node of the structured data that has an "@id", so that
// an author given only as a reference to its node still has a name.
using NodeNames = std::vector<std::pair<std::string, std::string>>;

// A person or organisation given as a name, an object with a name (or a
// reference to a node that has one), or a list of them.
std::optional<std::string> ld_names(const json::Value* v, const NodeNames& nodes = {}) {
  if (v == nullptr) return std::nullopt;
  if (const std::string* s = v->get_string()) return nonblank_decoded(*s);
  if (v->is_object()) {
    if (auto name = ld_text(*v, "name")) return name;
    const json::Value* id = v->find("@id");
    if (id == nullptr || !id->is_string()) return std::nullopt;
    for (const auto& [node, name] : nodes) {
      if (node == id->as_string()) return name;
    }
    return std::nullopt;
  }
  if (v->is_array()) {
    std::string joined;
    for (const json::Value& item : v->as_array()) {
      const std::optional<std::string> one = item.is_array() ? std::nullopt : ld_names(&item, nodes);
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
  if (const std::string* s = v->get_string()) return nonblank_decoded(*s);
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

}  // namespace

void MetadataCollector::add_json_ld(std::string_view script_text) {
  if (have_ld_ && discussion_) return;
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
    if (has_type(*o, is_discussion_type)) discussion_ = true;
  }
  if (have_ld_) return;
  NodeNames nodes;
  for (const json::Value* o : objects) {
    const json::Value* id = o->find("@id");
    if (id == nullptr || !id->is_string()) continue;
    if (auto name = ld_text(*o, "name")) nodes.emplace_back(id->as_string(), std::move(*name));
  }
  for (const json::Value* o : objects) {
    if (!has_article_type(*o)) continue;
    have_ld_ = true;
    ld_headline_ = ld_text(*o, "headline");
    ld_name_ = ld_text(*o, "name");
    ld_.title = ld_headline_ ? ld_headline_ : ld_name_;
    ld_.byline = ld_names(o->find("author"), nodes);
    ld_.excerpt = ld_text(*o, "description");
    const json::Value* publisher = o->find("publisher");
    if (publisher != nullptr && !publisher->is_array()) ld_.site_name = ld_names(publisher);
    ld_.image = ld_image(o->find("image"));
    return;
  }
}

void MetadataCollector::add_meta(const std::string* property, const std::string* name, const std::string* content) {
  if (content == nullptr) return;
  const std::optional<std::string> value = nonblank_decoded(*content);
  if (!value) return;
  const auto add_key = [&](std::string_view raw) {
    std::string key = meta_key(raw);
    if (key.empty()) return;
    if (key.find("published") != std::string::npos) dated_ = true;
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

void MetadataCollector::set_host(std::string_view host, bool home) {
  home_ = home;
  std::vector<std::string> labels;
  for (std::size_t at = 0; at <= host.size();) {
    const std::size_t dot = std::min(host.find('.', at), host.size());
    std::string label(host.substr(at, dot - at));
    html::ascii_lower(label);
    if (!label.empty() && label != "www") labels.push_back(std::move(label));
    at = dot + 1;
  }
  if (labels.size() < 2) return;
  labels.pop_back();  // the top-level domain
  static constexpr std::array<std::string_view, 7> kSecondLevel = {"co", "com", "org", "net", "ac", "gov", "edu"};
  if (labels.size() >= 2 && std::find(kSecondLevel.begin(), kSecondLevel.end(), labels.back()) != kSecondLevel.end()) {
    labels.pop_back();
  }
  if (labels.back().size() < 3) return;
  host_label_ = labels.back();
  // The name with its domain, as a logo may write it ("example.co.uk").
  std::string lower(host);
  html::ascii_lower(lower);
  const std::size_t from = lower.rfind(host_label_ + ".");
  if (from == std::string::npos) return;
  for (char c : std::string_view(lower).substr(from)) {
    if (text::is_ascii_alnum(c)) host_name_ += c;
  }
}

std::optional<std::string> MetadataCollector::meta(std::string_view key) const {
  for (const auto& [k, v] : meta_) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// A page that calls itself a website and carries no article's structured
// data or publication date: a home, product, service or section page.
bool MetadataCollector::website_page() const {
  if (have_ld_ || dated_) return false;
  std::optional<std::string> type = meta("og:type");
  if (!type) return false;
  html::ascii_lower(*type);
  return *type == "website";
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
  m.site_name = first(ld_.site_name, {"og:site_name"});
  m.title = page_title(m.site_name);
  m.byline = first(ld_.byline, {"author", "dc.creator", "article:author", "parsely-author", "sailthru.author"});
  // Blog engines name the writer in a labelled Twitter card field.
  for (std::string_view n : {"1", "2"}) {
    if (m.byline) break;
    const std::optional<std::string> label = meta(std::string("twitter:label") + std::string(n));
    if (label && folded(*label) == "written by") m.byline = meta(std::string("twitter:data") + std::string(n));
  }
  // An author given as a profile address is no name.
  if (m.byline && (m.byline->starts_with("http://") || m.byline->starts_with("https://"))) m.byline.reset();
  m.excerpt = first(ld_.excerpt, {"og:description", "twitter:description", "dc.description", "description"});
  const std::optional<std::string> og_type = meta("og:type");
  m.article = have_ld_ || dated_ || (og_type && folded(*og_type) == "article");
  m.image = first(ld_.image, {"og:image", "og:image:url", "og:image:secure_url", "twitter:image", "twitter:image:src"});
  return m;
}

}  // namespace mirl::reading::readable
