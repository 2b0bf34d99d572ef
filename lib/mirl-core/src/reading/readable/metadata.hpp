#pragma once
// What a page says about itself: JSON-LD of article types, Open Graph,
// Twitter and Dublin Core meta elements, the author and description meta,
// the title element and the first h1.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirl::reading::readable {

struct PageMetadata {
  std::optional<std::string> title;
  std::optional<std::string> byline;
  std::optional<std::string> excerpt;
  std::optional<std::string> site_name;
  std::optional<std::string> image;
  // The page calls itself an article: structured data of an article type,
  // an Open Graph type of article, or a publication date.
  bool article = false;
};

// Gathered while the page is walked once; `finish` picks the values.
class MetadataCollector {
 public:
  void add_json_ld(std::string_view script_text);
  // A meta element's property and name attributes and its content.
  void add_meta(const std::string* property, const std::string* name, const std::string* content);
  void add_title_element(std::string_view text);
  // The host of the page's address ("www.example.com"): a title's part that
  // spells its name names the site. `home`: the address is the site's root.
  void set_host(std::string_view host, bool home = false);
  // `aside`: the heading sits in the page's header or furniture.
  void add_h1(std::string_view text, bool aside = false);
  bool wants_h1() const { return h1s_.size() < kHeadings; }
  // Whether a name is the site's own: its site name, its host, the name its
  // titles end with.
  bool names_the_site(std::string_view name) const;

  PageMetadata finish() const;
  // Whether the structured data calls the page a discussion: a forum
  // thread, a question with its answers.
  bool discussion() const { return discussion_; }

 private:
  std::optional<std::string> meta(std::string_view key) const;
  std::optional<std::string> choose_title(const std::optional<std::string>& site) const;
  std::optional<std::string> page_title(const std::optional<std::string>& site) const;
  std::optional<std::string> meta_title(const std::optional<std::string>& site) const;
  bool names_site(const std::string& heading) const;
  bool names_host(std::string_view part, bool whole = false) const;
  std::string drop_host_name(const std::string& title) const;
  bool website_page() const;

  bool have_ld_ = false;
  bool discussion_ = false;
  bool dated_ = false;  // a meta element gives a publication date
  PageMetadata ld_;
  std::optional<std::string> ld_headline_, ld_name_;
  std::vector<std::pair<std::string, std::string>> meta_;  // first value per key
  std::optional<std::string> title_element_;
  std::string host_label_;  // the host's distinctive label, in lower case
  std::string host_name_;   // that label and the top-level domain, letters and digits only
  bool home_ = false;       // the page is the site's root
  static constexpr std::size_t kHeadings = 8;
  std::vector<std::pair<std::string, bool>> h1s_;  // the first few, with `aside`
};

}  // namespace mirl::reading::readable
