#pragma once
// Who wrote the page: the byline element the first walk finds, and the
// name read out of a byline as the page or its metadata writes it.

#include <optional>
#include <string>
#include <string_view>

#include "reading/readable/page.hpp"

namespace mirl::reading::readable {

bool looks_like_byline(const Document& doc, NodeId id);
// Inside a byline block, the author's own element or link.
std::optional<std::string> name_in_byline(const Document& doc, NodeId block);
// The name without a leading "By" and the date after it.
std::optional<std::string> author_of_byline(std::string_view byline);
// A byline's name without what the page's markup glued to it or wrote after
// it: a date, a job title, a reviewer; nothing when no name is left.
std::optional<std::string> tidy_author(std::string_view byline);
// The name a byline gives, read and tidied as above.
std::optional<std::string> author_name(std::string_view byline);
// A string that carries an e-mail address or a mail mark is a contact line, not a name.
bool contact_line(std::string_view s);
// A link's or a label's words where a name would be: an address, "View all
// posts", "About the author", a reading time, a mark without letters.
bool not_a_name(std::string_view s);
// The byline of the article copied from `tops`: the metadata's, else one
// inside the article, else the nearest one beside it, else the page's
// first; the site's own name only when no other is given.
std::optional<std::string> article_byline(const Page& page, const std::vector<NodeId>& tops);

}  // namespace mirl::reading::readable
