// The page's title: the heading a reader sees when the page's own titles
// agree with it, else the shared or structured title, without the site.
#include "reading/readable/metadata.hpp"

#include <algorithm>

#include "mirl/reading/html_text.hpp"
#include "reading/readable/extractor.hpp"
#include "reading/readable/text_marks.hpp"
#include "reading/readable/title_parts.hpp"
#include "util/text.hpp"

namespace mirl::reading::readable {

// A part of a title spells the host's name when its letters and digits are
// the host's label ("Loomhaven US" on loomhaven.com, "The Fern Company UK" on
// theferncompanyuk.com), the host's name with its domain ("example.com"),
// or, unless `whole`, start with a label of four
// letters or more ("Pixelforge Official Site").
bool MetadataCollector::names_host(std::string_view part, bool whole) const {
  if (host_label_.empty()) return false;
  std::string squashed;
  for (char c : part) {
    if (text::is_ascii_alnum(c)) squashed += text::ascii_lower(c);
  }
  return squashed == host_label_ || squashed == host_name_ ||
         (!whole && host_label_.size() >= 4 && squashed.starts_with(host_label_));
}

// The title without a last part that names the host.
std::string MetadataCollector::drop_host_name(const std::string& title) const {
  const auto cuts = separators(title);
  // The site's address written before the title as its name ("example.com
  // Page title").
  if (const std::size_t space = title.find(' '); cuts.empty() && space != std::string::npos && !host_name_.empty()) {
    const std::string_view first = std::string_view(title).substr(0, space);
    const bool address = std::all_of(first.begin(), first.end(), [](char c) {
      return text::is_ascii_alnum(c) || c == '.' || c == '-';
    });
    if (address && first.find('.') != std::string_view::npos && names_host(first, true)) {
      std::string rest = collapse_whitespace(std::string_view(title).substr(space));
      if (!rest.empty()) return rest;
    }
  }
  if (cuts.empty() || !names_host(std::string_view(title).substr(cuts.back().first + cuts.back().second))) return title;
  std::string head = collapse_whitespace(std::string_view(title).substr(0, cuts.back().first));
  return head.empty() ? title : head;
}

void MetadataCollector::add_h1(std::string_view text, bool aside) {
  if (!wants_h1()) return;
  if (auto t = nonblank(text)) {
    if (auto h = nonblank(without_permalink_mark(std::move(*t)))) h1s_.emplace_back(std::move(*h), aside);
  }
}

// The heading a reader sees: the page's first h1 when the page's own titles
// agree with it (they often add the site's name, and some give a summary as
// the headline); else the Open Graph or structured title, else the title
// element, without the site's name.
std::optional<std::string> MetadataCollector::choose_title(const std::optional<std::string>& site) const {
  std::vector<std::string> named;
  for (const auto* v : {&ld_headline_, &ld_name_, &title_element_}) {
    if (*v) named.push_back(**v);
  }
  for (std::string_view k : {"og:title", "twitter:title", "dc.title"}) {
    if (auto v = meta(k)) named.push_back(std::move(*v));
  }
  const std::string site_folded = site ? folded(*site) : std::string();
  // A heading written twice over ("News News", one copy per screen size)
  // is said once, unless a title says it so too.
  std::vector<std::pair<std::string, bool>> headings = h1s_;
  for (auto& [h1, aside] : headings) {
    const std::size_t half = h1.size() / 2;
    const std::string_view text = h1;
    if (h1.size() % 2 == 0 || text[half] != ' ' || text.substr(0, half) != text.substr(half + 1)) continue;
    const bool titled = std::any_of(named.begin(), named.end(), [&](const std::string& t) {
      return folded(t).find(folded(h1)) != std::string::npos;
    });
    if (!titled) h1.resize(half);
  }
  // A heading that a title starts with (the rest being the site's name or a
  // subtitle after a colon) or that holds the title whole.
  for (const auto& [h1, aside] : headings) {
    if (h1.size() > 1200) continue;
    const std::string h = folded(h1);
    if (h == site_folded || names_host(h1, true)) continue;
    // A heading that leads a title whose rest another title gives alone
    // ("Blog Name: Post" beside "Post") is the site's name.
    const auto leads_title_of_another = [&](const std::string& f, std::size_t after) {
      const std::string rest(mirl::text::trim_white_space(std::string_view(f).substr(after)));
      return !rest.empty() &&
             std::any_of(named.begin(), named.end(), [&](const std::string& o) { return folded(o) == rest; });
    };
    bool site_heading = false;
    for (const std::string& t : named) {
      const std::string f = folded(t);
      std::size_t len = 0;
      if (dressed_title(h1, t)) return t;
      if (leads_parts(f, h, len) && leads_title_of_another(f, h.size() + (len != 0 ? len : 2))) {
        site_heading = true;
        break;
      }
    }
    if (site_heading) continue;
    for (const std::string& t : named) {
      const std::string f = folded(t);
      std::size_t len = 0;
      if (f == h || leads_parts(f, h, len) ||
          (f.starts_with(h) && bracketed_note(std::string_view(f).substr(h.size()))) ||
          (h.find(f) != std::string::npos && f.size() * 2 > h.size())) {
        return h1;
      }
    }
  }
  const std::optional<std::string> chosen = meta_title(site);
  // A title that leads with the site's name and says no more than a slogan
  // after it is the site's, not the page's, unless the page is the site's
  // own (its root or a page that calls itself a website).
  const bool site_title = [&] {
    if (!chosen) return true;
    // On the site's root the site's name is the page's.
    if (site && folded(*chosen) == site_folded) return !home_;
    if (title_element_ && !meta("og:title") && !ld_.title && leads_with_separator(*title_element_)) return true;
    const auto cuts = separators(*chosen);
    return !cuts.empty() && !website_page() && !home_ &&
           names_host(std::string_view(*chosen).substr(0, cuts.front().first), true);
  }();
  // Else the first heading of the content, when it says much the same as the
  // page's title in other words, or the title only names the site. A
  // heading that names the site is the logo. On a site's own pages (neither
  // an article nor dated) the heading is more often a slogan than the name
  // of the page, which its title gives.
  for (const auto& [h1, aside] : headings) {
    if (h1.size() > 1200 || folded(h1) == site_folded || names_site(h1) || names_host(h1, true)) continue;
    // A heading of a paragraph's length is a blurb set large, unless the
    // page's titles give nothing better.
    if (!site_title && blurb(h1)) continue;
    // A page's only heading in its header is the page's name when it says
    // what the title says.
    if (aside) {
      if (headings.size() == 1 && (site_title || (!website_page() && shared_words(h1, *chosen) >= 0.5))) return h1;
      continue;
    }
    if (site_title) return h1;
    if (dressed_title(h1, *chosen)) return chosen;
    if (!website_page() && shared_words(h1, *chosen) >= 0.5) return h1;
    break;
  }
  return chosen;
}

// The last part of the composed title names the site ("Post title • Wren
// Halvorsen", "Topic / Kernel Talk / Quarry OS Forums"); a heading
// that is that part, or most of it, is the site's logo.
bool MetadataCollector::names_the_site(std::string_view name) const {
  const std::string f = folded(name);
  if (f.empty()) return false;
  for (const std::optional<std::string>& site : {ld_.site_name, meta("og:site_name"), meta("application-name")}) {
    if (site && folded(*site) == f) return true;
  }
  return names_host(name, true) || names_site(std::string(name));
}

bool MetadataCollector::names_site(const std::string& heading) const {
  std::optional<std::string> title = title_element_;
  if (!title) title = meta("og:title");
  if (!title) return false;
  const auto cuts = separators(*title);
  if (cuts.empty()) return false;
  const std::string last = folded(std::string_view(*title).substr(cuts.back().first + cuts.back().second));
  const std::string h = folded(heading);
  // A site's name is shorter than the title's own part ("Listwise | State
  // of Ferry Travel in 2026" ends with the heading, not the site).
  if (count_title_words(h) >= count_title_words(std::string_view(*title).substr(0, cuts.front().first))) return false;
  if (h == last) return true;
  return h.size() > 3 && last.find(h) != std::string::npos && count_title_words(h) * 2 >= count_title_words(last);
}

std::optional<std::string> MetadataCollector::meta_title(const std::optional<std::string>& site) const {
  std::optional<std::string> title = ld_.title;
  if (!title) title = meta("og:title");
  if (!title) title = meta("twitter:title");
  if (!title) title = meta("dc.title");
  // A title written for sharing mostly leaves the site out: its parts are
  // the page's own more often than a title element's.
  const bool shared = title.has_value();
  if (!title && title_element_) title = nonblank(cut_title_site_part(after_view_label(*title_element_)));
  if (!title && !h1s_.empty()) return h1s_.front().first;
  if (!title) return std::nullopt;
  // A title that opens a bracket it never closes was cut short; another
  // title that goes on from it holds it whole.
  if (std::count(title->begin(), title->end(), '(') > std::count(title->begin(), title->end(), ')')) {
    const std::string cut_short = folded(*title);
    for (const std::optional<std::string>& t : {title_element_, meta("og:title")}) {
      if (t && folded(*t).size() > cut_short.size() && folded(*t).starts_with(cut_short)) {
        title = t;
        break;
      }
    }
  }
  std::string cut = drop_site_name(*title, site);
  // "Heading | Section | Site": the heading leads; a lead of a word or two
  // is more often the site's own name, and in a title written for sharing
  // a lead of three is more often a name (a brand's, a range's) that the
  // rest explains.
  std::size_t len = 0;
  for (std::size_t at = 0; at < cut.size(); ++at) {
    if (cut[at] != ' ' || !is_separator_at(cut, at, len)) continue;
    std::string lead = collapse_whitespace(std::string_view(cut).substr(0, at));
    if (count_title_words(lead) >= (shared ? 4u : 3u)) return nonblank(lead);
    break;
  }
  return nonblank(cut);
}

// The chosen title made the page's own: without the site's name, the
// host's, or a part after its lead.
std::optional<std::string> MetadataCollector::page_title(const std::optional<std::string>& site) const {
  std::optional<std::string> title = choose_title(site);
  // A title without the site's name, the host's, or a part after its lead.
  const auto own_part = [&](const std::string& t) {
    return lead_before_bar(drop_host_name(drop_site_name(t, site)));
  };
  if (title) title = own_part(*title);
  // A page called "Home" is the site's own: its name is the rest of the
  // title, else the site's name.
  if (title && generic_page_name(*title)) {
    std::string rest;
    for (const std::optional<std::string>& t : {title_element_, meta("og:title")}) {
      if (t) rest = without_generic_parts(*t);
      if (!rest.empty()) break;
    }
    if (rest.empty() && site) rest = *site;
    if (!rest.empty() && !generic_page_name(rest)) {
      title = own_part(rest);
    }
  }
  // The title element may say the chosen title with a count or a year that
  // the heading leaves out: that is the page's fuller name.
  if (title && title_element_) {
    const std::string fuller = own_part(cut_title_site_part(*title_element_));
    if (adds_only_numbers(fuller, *title)) title = fuller;
  }
  // The heading and the title element may write the same words with other
  // quotes; the title element's plain ones are what the page is known by.
  if (title && title_element_ && has_curly_quote(*title) && !has_curly_quote(*title_element_) &&
      folded(*title_element_).find(folded(*title)) != std::string::npos) {
    title = straight_quotes(std::move(*title));
  }
  return title;
}

}  // namespace mirl::reading::readable
