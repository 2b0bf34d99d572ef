#include "reading/readable/extractor.hpp"
// The stages in order: prepare the page, find its kind, score and choose,
// copy and clean; then the content rendered with the page's metadata.

#include <charconv>
#include <cstdint>
#include <vector>

#include "mirl/reading/html_text.hpp"
#include "mirl/reading/html_to_markdown.hpp"
#include "mirl/url.hpp"
#include "reading/readable/byline.hpp"
#include "reading/readable/choose.hpp"
#include "reading/readable/clean.hpp"
#include "reading/readable/page_kinds.hpp"
#include "reading/readable/postprocess.hpp"
#include "reading/readable/prepare.hpp"
#include "reading/readable/site_sections.hpp"
#include "reading/readable/story_credits.hpp"
#include "reading/readable/story_ends.hpp"
#include "reading/readable/story_leftovers.hpp"
#include "reading/readable/story_runs.hpp"
#include "reading/readable/streamed_parts.hpp"
#include "util/text.hpp"

namespace mirl::reading::readable {
namespace {

std::optional<std::uint32_t> dimension(const Document& doc, NodeId id, std::string_view name) {
  const std::string* v = doc.attribute(id, name);
  if (v == nullptr) return std::nullopt;
  std::uint32_t out = 0;
  const auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
  if (ec != std::errc() || ptr == v->data()) return std::nullopt;
  return out;
}

std::string resolve(std::string_view value, const url::Url& base) {
  const std::string_view v = mirl::text::trim_white_space(value);
  if (v.empty() || v.front() == '#') return std::string(value);
  if (const auto scheme = html::url_scheme_of(v); scheme && *scheme != "http" && *scheme != "https") {
    return std::string(value);
  }
  auto resolved = url::parse(v, base);
  return resolved ? resolved->href() : std::string(value);
}

std::string resolve_srcset(std::string_view value, const url::Url& base) {
  if (value.find("data:") != std::string_view::npos) return std::string(value);
  std::string out;
  std::size_t i = 0;
  while (i < value.size()) {
    std::size_t end = value.find(',', i);
    if (end == std::string_view::npos) end = value.size();
    std::string_view item = mirl::text::trim_white_space(value.substr(i, end - i));
    if (!item.empty()) {
      const std::size_t space = item.find_first_of(" \t\n\r\f");
      const std::string_view address = item.substr(0, space);
      if (!out.empty()) out += ", ";
      out += resolve(address, base);
      if (space != std::string_view::npos) {
        out += ' ';
        out += mirl::text::trim_white_space(item.substr(space));
      }
    }
    i = end + 1;
  }
  return out;
}

// Enters every node below `scope` in order and leaves every element after its children.
template <class Enter, class Leave>
void walk(const Document& doc, NodeId scope, Enter enter, Leave leave) {
  NodeId n = doc.node(scope).first_child;
  while (n != kNoNode) {
    enter(n);
    if (doc.node(n).first_child != kNoNode) {
      n = doc.node(n).first_child;
      continue;
    }
    while (n != kNoNode && n != scope) {
      leave(n);
      if (doc.node(n).next != kNoNode) {
        n = doc.node(n).next;
        break;
      }
      n = doc.node(n).parent;
    }
    if (n == scope) break;
  }
}

// The article's text, one line per block.
std::string text_lines(const Document& doc, NodeId scope) {
  // Each line collapsed as soon as it ends, so the text is never held a
  // second time with its line breaks; a line inside one text node is read
  // where it is.
  std::string out;
  std::string line;  // the line so far, when it spans several nodes
  const auto emit = [&](std::string_view raw) {
    const std::string collapsed = collapse_whitespace(raw);
    if (collapsed.empty()) return;
    if (!out.empty()) out += '\n';
    out += collapsed;
  };
  const auto end_line = [&] {
    emit(line);
    line.clear();
  };
  const auto add = [&](std::string_view s) {
    for (std::size_t nl = s.find('\n'); nl != std::string_view::npos; nl = s.find('\n')) {
      if (line.empty()) {
        emit(s.substr(0, nl));
      } else {
        line.append(s.substr(0, nl));
        end_line();
      }
      s.remove_prefix(nl + 1);
    }
    line.append(s);
  };
  const auto breaks = [&](NodeId n) {
    const Node& node = doc.node(n);
    return html_element(node) && (is_block_name(node.name) || node.name == "br");
  };
  walk(
      doc, scope,
      [&](NodeId n) {
        if (doc.node(n).kind == NodeKind::Text) add(doc.node(n).text);
        else if (breaks(n)) end_line();
      },
      [&](NodeId n) {
        if (breaks(n)) end_line();
      });
  end_line();
  return out;
}

// An address a site files its stories under: a folder of posts or news
// (/blog/..., /articles/...) or a dated one (/2026/03/...).
bool story_address(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  // The folder alone is the list of stories, not one of them.
  if (parts.size() < 2) return false;
  const auto year = [](std::string_view s) {
    return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           (s.starts_with("19") || s.starts_with("20"));
  };
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string folder = lower(parts[i]);
    if (in_list(folder, {"blog", "blogs", "article", "articles", "news", "post", "posts", "story", "stories"}))
      return true;
    if (year(parts[i])) return true;
  }
  return false;
}

}  // namespace

ReadableArticle extract_readable(std::string_view html, std::optional<std::string_view> base_url,
                                 const ReadableOptions& options) {
  std::optional<ContentTree> unused;
  return extract_readable(html, base_url, options, unused);
}

ReadableArticle extract_readable(std::string_view html, std::optional<std::string_view> base_url,
                                 const ReadableOptions& options, std::optional<ContentTree>& postprocessed) {
  postprocessed.reset();
  std::optional<url::Url> base;
  if (base_url) {
    auto parsed = url::parse(*base_url);
    if (!parsed) return {};
    base = std::move(*parsed);
  }
  const std::string_view host = base ? std::string_view(base->host) : std::string_view();
  const bool home = base && base->path == "/";
  const std::string_view path = base ? std::string_view(base->path) : std::string_view();
  const std::optional<std::string_view> fragment =
      base && base->fragment ? std::optional<std::string_view>(*base->fragment) : std::nullopt;
  Page page = prepare(html, false, host, home);
  // A story streamed in parts shows its paragraphs where their stand-ins
  // ("Loading…") are; read it so. A site's front page, or a page that is no
  // story, may stream its menus and cards the same way, and reads as written.
  const bool parts_placed = page.meta.article && !home && streamed_in_parts(html);
  if (parts_placed) page = prepare(html, false, host, home, true);
  find_thread(page);
  find_named_post(page, path, fragment);
  keep_wrapping_blocks(page);
  std::optional<Candidate> best = best_candidate(page);
  // Pages streamed in parts keep finished parts in hidden blocks until a
  // script moves them into place: when those hold the text, read them.
  const std::size_t found = best && !best->links_only ? best->text_length : 0;
  if (found < kEnoughText && page.hidden_text >= kEnoughText && page.hidden_text > 2 * found) {
    Page shown = prepare(html, true, host, home, parts_placed);
    find_thread(shown);
    find_named_post(shown, path, fragment);
    keep_wrapping_blocks(shown);
    std::optional<Candidate> again = best_candidate(shown);
    if (again && again->text_length > found) {
      best = std::move(again);
      page = std::move(shown);
    }
  }
  // The byline that goes with the article, read while the page's tree is here.
  std::optional<std::string> byline = article_byline(page, best ? best->tops : std::vector<NodeId>());
  // The page's tree is done with: it goes before the content is rendered.
  page.doc = Document();
  std::vector<std::uint8_t>().swap(page.unlikely);
  std::vector<std::int16_t>().swap(page.weight);
  if (!best) {
    ReadableArticle none;
    none.page_title = page.meta.title;
    return none;
  }

  Document& doc = best->doc;
  const NodeId container = best->container;
  drop_repeated_blocks(doc, container);
  if (!page.meta.article || page.discussion) drop_site_sections(doc, container);
  if (!page.meta.article) drop_shop_controls(doc, container);
  if (!page.meta.article) drop_filter_panels(doc, container);
  drop_skip_links(doc, container);
  drop_cookie_notices(doc, container);
  if (page.discussion || !page.meta.article) drop_quoted_posts(doc, container);
  if (page.discussion) drop_post_marks(doc, container);
  // A page filed at a story's address reads as a story though it does not
  // call itself an article; so, for the teasers after it and the lines a
  // site sets around a story, does a page that names its writer (a shop's
  // page may name one, and keeps what follows its own end lines).
  const bool filed = !page.discussion && story_address(path);
  const bool story = page.meta.article || filed || (!page.discussion && byline.has_value());
  if (story) {
    drop_teaser_lists(doc, container);
    drop_teaser_runs(doc, container, host);
  }
  if (page.meta.article || filed) {
    drop_story_lists(doc, container);
    drop_after_story_end(doc, container, page.discussion);
  }
  if (!page.discussion) drop_after_plain_story_end(doc, container);
  if (story) drop_story_marks(doc, container, byline ? std::optional<std::string_view>(*byline) : std::nullopt);
  if (page.meta.article || filed) drop_story_credits(doc, container);
  if (page.meta.article) drop_story_leftovers(doc, container);
  ReadableArticle a;
  a.title = page.meta.title;
  a.page_title = page.meta.title;
  a.byline = std::move(byline);
  a.site_name = page.meta.site_name;
  a.image = page.meta.image;

  // Addresses resolved, inline style dropped; the first real image kept as written.
  for (NodeId n = doc.next_in_order(container, container); n != kNoNode; n = doc.next_in_order(n, container)) {
    const Node& node = doc.node(n);
    if (!html_element(node)) continue;
    if (!options.keep_inline_style) doc.remove_attribute(n, "style");
    if (node.name == "img" && !a.image) {
      const std::string* src = doc.attribute(n, "src");
      const auto w = dimension(doc, n, "width");
      const auto h = dimension(doc, n, "height");
      const bool small = (w && *w < 100) || (h && *h < 100);
      if (src != nullptr && !src->empty() && !src->starts_with("data:") && !small) a.image = *src;
    }
    for (html::Attribute& attr : doc.attributes(n)) {
      if (!base) break;
      if (attr.name == "href" || attr.name == "src" || attr.name == "poster") {
        attr.value = resolve(attr.value, *base);
      } else if (attr.name == "srcset") {
        attr.value = resolve_srcset(attr.value, *base);
      }
    }
  }

  a.content = html::serialize(doc, container);
  std::string text = text_lines(doc, container);
  if (page.meta.excerpt) {
    a.excerpt = page.meta.excerpt;
  } else {
    for (NodeId n = doc.next_in_order(container, container); n != kNoNode; n = doc.next_in_order(n, container)) {
      if (!doc.is_element(n, "p")) continue;
      std::string first = collapse_whitespace(doc.text_content(n));
      if (!first.empty()) {
        a.excerpt = std::move(first);
        break;
      }
    }
  }
  // A post that is its heading alone (a link shared with its title) keeps
  // the heading: the pass would leave nothing to read.
  const bool heading_alone = a.title && text.size() <= 2 * a.title->size() + 64 &&
                            collapse_whitespace(text) == collapse_whitespace(*a.title);
  a.text = std::move(text);
  postprocess(doc, container, a.title && !heading_alone ? std::optional<std::string_view>(*a.title) : std::nullopt);
  if (options.markdown) {
    MarkdownOptions md;
    md.link_filter = options.markdown_link_filter;
    if (auto markdown = html_to_markdown(doc, container, md)) a.markdown = std::move(*markdown);
  }
  postprocessed = ContentTree{std::move(doc), container};
  return a;
}

}  // namespace mirl::reading::readable
