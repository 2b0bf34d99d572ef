#pragma once
// What a block's tag, class, id and role say it is: the named predicates
// every stage asks before it weighs, strips or keeps a block.

#include <string_view>

#include "reading/readable/page.hpp"

namespace mirl::reading::readable {

// Elements whose content is never article text. A form is not one of
// them: forums and whole sites put their posts inside one.
bool is_dropped_name(std::string_view n);
bool is_embed_name(std::string_view n);

// Predicates over a block's class and id words, in lower case.
// The poster's card and signature beside a forum post; the writer's bio
// under an article. Left out of the content, but read for the byline first.
bool card_words(std::string_view words);
// Class words that hide their block.
bool hiding_word(std::string_view words);
// The lead block of a landing page (its "hero", often named a banner too).
bool lead_words(std::string_view words);
// Words of comment blocks: on a discussion they are what the reader came for.
bool comment_words(std::string_view words);
// A block that is rarely the article.
bool unlikely_words(std::string_view words, bool comments_are_content = false);
// The score a block's class and id add or take away.
int weight_of(std::string_view cls, std::string_view id, bool comments_are_content = false);

// Predicates over an element.
// A collapsed part of the page's own widgets, whose text is the page's.
bool collapsed_panel(const Document& doc, NodeId id);
// Hidden by its attributes or style (`keep_hidden`: read what waits hidden).
bool hidden_element(const Document& doc, NodeId id, bool keep_hidden);
bool main_element(const Document& doc, NodeId n);
// The page's footer, its cookie notice or a dialog: never the content.
bool closing_block(const Document& doc, NodeId n);
// A cookie or consent notice.
bool notice_block(const Document& doc, NodeId n);
// A block whose words say footer or hidden.
bool footer_words(const Document& doc, NodeId n);
// A block named after the page's navigation, a sidebar, a filter or a
// poster's card, or given the role of one.
bool place_words(const Document& doc, NodeId n);

bool furniture_role(std::string_view role);
// A line that ends a story and starts the site's part under it: its share
// row, the box naming who wrote or reviewed it, a "more from" list, and
// with `comments_end_it` the heading of the readers' comments.
bool story_end_line(std::string_view text, bool comments_end_it);
// The line a paywall sets where the visible story stops ("To read the full
// story, subscribe"): it ends the story wherever it stands.
bool paywall_line(std::string_view text);
// Microdata types of a discussion, and of a question's or an answer's post.
bool discussion_type(std::string_view itemtype);
bool post_type(std::string_view itemtype);

}  // namespace mirl::reading::readable
