#include "reading/readable/prepare.hpp"

#include "mirl/reading/html_text.hpp"
#include "reading/readable/block_names.hpp"
#include "reading/readable/byline.hpp"
#include "reading/readable/streamed_parts.hpp"
#include "util/text.hpp"

namespace mirl::reading::readable {
namespace {

// Fewer characters than this make a form a control rather than a wrapper.
constexpr std::uint32_t kSmallForm = 200;
// Byline elements read: a story's own comes early, a related story's may come first.
constexpr std::size_t kBylines = 8;

// The element's text with a space where a line break or a block splits it
// ("News<br>Product" reads as two words).
std::string spaced_text(const Document& doc, NodeId id) {
  std::string out;
  for (NodeId n = doc.next_in_order(id, id); n != kNoNode;) {
    const Node& node = doc.node(n);
    // A control in a heading ("Copy item path") says what it does, not
    // what the heading is; a style or a script shows no words at all.
    if (html_element(node) && (node.name == "button" || node.name == "style" || node.name == "script" ||
                               node.name == "template")) {
      n = doc.next_after_subtree(n, id);
      continue;
    }
    if (node.kind == NodeKind::Text) {
      out += node.text;
    } else if (html_element(node) && (node.name == "br" || is_block_name(node.name))) {
      out += ' ';
    }
    n = doc.next_in_order(n, id);
  }
  return out;
}

}  // namespace

void comments_as_content(Page& p) {
  const Document& doc = p.doc;
  for (const NodeId c : p.commented) {
    const std::string& cls = attr_or_empty(doc, c, "class");
    const std::string& id = attr_or_empty(doc, c, "id");
    p.weight[c] = static_cast<std::int16_t>(weight_of(cls, id, true));
    const std::string& name = doc.node(c).name;
    if (p.unlikely[c] && !in_list(name, {"nav", "aside", "footer"}) &&
        !furniture_role(lower(attr_or_empty(doc, c, "role")))) {
      p.unlikely[c] = unlikely_words(lower(cls + " " + id), true);
    }
  }
  p.any_weight = true;
}

Page prepare(std::string_view html, bool keep_hidden, std::string_view host, bool home, bool place_parts) {
  Page p;
  p.doc = html::parse_document(html);
  if (place_parts) place_streamed_parts(p.doc);
  Document& doc = p.doc;
  p.unlikely.assign(doc.arena_size(), 0);
  p.weight.assign(doc.arena_size(), 0);
  std::vector<std::uint8_t> under_unlikely(doc.arena_size(), 0);
  std::vector<std::uint8_t> in_content(doc.arena_size(), 0);
  std::vector<NodeId> forms;
  std::vector<NodeId> commented;  // elements whose class or id speaks of comments
  bool discussion = false;
  std::vector<std::uint8_t> in_page_header(doc.arena_size(), 0);
  // The nearest microdata item around each node: 1 a question or an
  // answer, 2 anything else (a comment on one of them, a person).
  std::vector<std::uint8_t> item(doc.arena_size(), 0);
  bool question_page = false;
  std::vector<NodeId> bodies;
  std::vector<Page::Byline> bylines;  // as the page writes them
  MetadataCollector meta;
  meta.set_host(host, home);
  const NodeId root = doc.root();
  NodeId n = doc.next_in_order(root, root);
  while (n != kNoNode) {
    const Node& node = doc.node(n);
    if (node.kind == NodeKind::Comment) {
      const NodeId next = doc.next_after_subtree(n, root);
      doc.remove(n);
      n = next;
      continue;
    }
    if (node.kind != NodeKind::Element) {
      n = doc.next_in_order(n, root);
      continue;
    }
    if (node.ns == html::Namespace::Svg && node.name == "svg") {
      const NodeId next = doc.next_after_subtree(n, root);
      doc.remove(n);
      n = next;
      continue;
    }
    if (node.ns == html::Namespace::Html) {
      const std::string& name = node.name;
      if (name == "meta") {
        meta.add_meta(doc.attribute(n, "property"), doc.attribute(n, "name"), doc.attribute(n, "content"));
      } else if (name == "title") {
        meta.add_title_element(doc.text_content(n));
      } else if (name == "script" && lower(std::string(mirl::text::trim_white_space(attr_or_empty(doc, n, "type")))) ==
                                         "application/ld+json") {
        meta.add_json_ld(doc.text_content(n));
      }
      const bool dropped = is_dropped_name(name);
      if (dropped || hidden_element(doc, n, keep_hidden)) {
        if (!dropped) p.hidden_text += text_length_below(doc, n);
        const NodeId next = doc.next_after_subtree(n, root);
        doc.remove(n);
        n = next;
        continue;
      }
      if (name == "body" && p.body == kNoNode) p.body = n;
      if (name == "form") forms.push_back(n);
      const std::string& cls = attr_or_empty(doc, n, "class");
      const std::string& id = attr_or_empty(doc, n, "id");
      p.weight[n] = static_cast<std::int16_t>(weight_of(cls, id));
      p.any_weight = p.any_weight || p.weight[n] != 0;
      const std::string words = lower(cls + " " + id);
      if (!words.empty() && comment_words(words)) commented.push_back(n);
      if (!in_list(name, {"html", "body", "article", "main"})) {
        const std::string role = lower(attr_or_empty(doc, n, "role"));
        p.unlikely[n] = in_list(name, {"nav", "aside", "footer"}) ||
                        furniture_role(role) ||
                        unlikely_words(words);
      }
      const std::string* type = doc.attribute(n, "itemtype");
      if (type != nullptr) {
        discussion = discussion || discussion_type(*type);
        question_page = question_page || type->find("schema.org/QAPage") != std::string::npos;
        item[n] = post_type(*type) ? 1 : 2;
      } else if (node.parent != kNoNode) {
        item[n] = item[node.parent];
      }
      if (item[n] == 1 && node.parent != kNoNode && item[node.parent] == 1 && type == nullptr &&
          lower(attr_or_empty(doc, n, "itemprop")) == "text") {
        bodies.push_back(n);
      }
      p.any_unlikely = p.any_unlikely || p.unlikely[n];
      const NodeId parent = node.parent;
      under_unlikely[n] = p.unlikely[n] || (parent != kNoNode && under_unlikely[parent]);
      // A page's own header (not one of an article or the main region) holds its logo.
      in_content[n] = in_list(name, {"article", "main"}) || (parent != kNoNode && in_content[parent]);
      in_page_header[n] = (name == "header" && !in_content[n]) || (parent != kNoNode && in_page_header[parent]);
      if (name == "h1" && meta.wants_h1()) meta.add_h1(spaced_text(doc, n), under_unlikely[n] || in_page_header[n]);
      if (bylines.size() < kBylines && !under_unlikely[n] && looks_like_byline(doc, n)) {
        if (auto text = short_text(doc, n, 99); text && !text->empty()) {
          bylines.push_back({n, name_in_byline(doc, n).value_or(std::move(*text))});
        }
      }
    }
    n = doc.next_in_order(n, root);
  }
  // A form with next to no words is a control (a search box, a sign-in, a
  // sort order); a larger one wraps the page's posts and stays.
  for (const NodeId f : forms) {
    std::uint32_t length = 0, commas = 0;
    for (NodeId t = doc.next_in_order(f, f); t != kNoNode && length < kSmallForm; t = doc.next_in_order(t, f)) {
      if (doc.node(t).kind == NodeKind::Text) measure_text(doc.node(t).text, length, commas);
    }
    if (length < kSmallForm) doc.remove(f);
  }
  if (p.body == kNoNode) p.body = root;
  // A question and its answers, marked as such: their bodies are the page's
  // content, without the votes, the posters' cards and the comments on them.
  if (question_page && bodies.size() >= 2) {
    // Outermost bodies still in the page (a small form removed above takes
    // its bodies with it), in page order.
    std::vector<std::uint8_t> is_body(doc.arena_size(), 0);
    for (const NodeId b : bodies) is_body[b] = 1;
    walk_below(doc, p.body, [&](NodeId n) {
      if (is_body[n]) p.posts.push_back(n);
      return !is_body[n];
    });
    if (p.posts.size() < 2) p.posts.clear();
  }
  p.meta = meta.finish();
  // A byline is a name, never a contact line; one that is the site's own
  // name is marked, to give way to the writer's.
  const auto author = [&](const std::string& raw) -> std::optional<std::string> {
    std::optional<std::string> name = author_name(raw);
    if (!name || contact_line(*name) || not_a_name(*name)) return std::nullopt;
    return name;
  };
  for (Page::Byline& b : bylines) {
    if (std::optional<std::string> name = author(b.name)) {
      const bool site = meta.names_the_site(*name);
      p.bylines.push_back({b.node, std::move(*name), site});
    }
  }
  // The page's first byline element leaves the content whichever name is
  // taken (a contact line with it).
  if (!bylines.empty()) p.byline_node = bylines.front().node;
  if (!p.bylines.empty()) p.content_byline = p.bylines.front().name;
  const bool meta_byline = p.meta.byline.has_value();
  if (p.meta.byline) p.meta.byline = author(*p.meta.byline);
  p.meta_byline_site = p.meta.byline && meta.names_the_site(*p.meta.byline);
  p.discussion = discussion || meta.discussion();
  p.commented = std::move(commented);
  if (p.discussion) comments_as_content(p);
  // A byline in the metadata leaves the page's own byline element in the content.
  if (meta_byline) p.byline_node = kNoNode;
  return p;
}

}  // namespace mirl::reading::readable
