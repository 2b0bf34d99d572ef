#pragma once
// What kind of page it is, before any block is scored: a thread made of
// comments, a frame named like furniture, a listing's furniture and heading.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "reading/readable/page.hpp"

namespace mirl::reading::readable {

// A page whose comments hold many times the words of everything else is a
// thread: its comments become its content.
void find_thread(Page& p);
// On a story page of many posts (a live blog, a feed of short updates), the
// one post the address names by its fragment or its number: `named` on the
// page. Not on a thread, whose replies are read together.
void find_named_post(Page& p, std::string_view path, std::optional<std::string_view> fragment);
// Blocks named like furniture that are the page's frame are kept; cookie
// notices go whatever the later tries strip.
void keep_wrapping_blocks(Page& p);
// The page's main region: the main element (or role main) with the most
// text, when it holds enough of it; else the body.
NodeId main_region(const Page& p, const Lengths& len);
// Blocks of the region that are page furniture.
std::vector<std::uint8_t> furniture(const Page& p, const std::vector<NodeId>& order, const Lengths& len);
// Whether the page shows a heading of its own, or is a list of headed
// items (cards whose titles are headings).
bool has_heading(const Document& doc, NodeId scope);

}  // namespace mirl::reading::readable
