#pragma once
// WeChat official-account pages repaired on their raw text before parsing:
// lazy images get their address, hiding styles go, the empty account card
// element becomes a static card. Plus the values the inline scripts carry.

#include <optional>
#include <string>
#include <string_view>

namespace mirl::reading {

// The three repairs, in order: lazy images, hidden content, account card.
std::string clean_wechat_html(std::string_view html);

// The entity-decoded double-quoted value of data-{name} in a tag's text;
// nothing when absent or blank.
std::optional<std::string> data_attr_value(std::string_view tag, std::string_view name);

// The decoded value of `var {name} = '...';` in the page; nothing when absent
// or blank.
std::optional<std::string> wechat_js_variable(std::string_view html, std::string_view name);

// The account name as the page's script gives it.
std::optional<std::string> wechat_account_card(std::string_view html);

}  // namespace mirl::reading
