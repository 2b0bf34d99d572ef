#pragma once
// Opening links, exported files and folders with the system, and the agent
// session window. Headless: everything goes through the ports.

#include "platform/ports.hpp"

#include "mirl/url.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace mirl::desktop::platform {

// The agent host's short name, shown in the session window's title.
inline constexpr std::string_view kSessionHostName = "Nuvra";
inline constexpr std::string_view kSessionWindowLabel = "agent-session";
inline constexpr int kSessionWindowWidth = 1280;
inline constexpr int kSessionWindowHeight = 860;

// "只能打开 http/https 链接", "链接无效：{e}" or "链接缺少主机名" on failure.
std::expected<mirl::url::Url, std::string> check_web_url(std::string_view text);

// Checks the link and hands its serialised form (never the raw text) to the opener.
std::expected<void, std::string> open_in_system_browser(OpenerPort& opener, std::string_view text);

// Opens a file or folder as the file:// URI of its real path.
std::expected<void, std::string> open_in_file_manager(OpenerPort& opener, const std::string& path);

// "file://" followed by the path, every byte outside the unreserved set and
// "/" percent-encoded.
std::string file_uri(std::string_view absolute_path);

std::expected<void, std::string> open_external(OpenerPort& opener, std::string_view url);
std::expected<void, std::string> open_exported_file(OpenerPort& opener, const std::string& path);
std::expected<void, std::string> open_exported_dir(OpenerPort& opener, const std::string& path);
std::expected<void, std::string> open_session_window(WindowPort& windows, std::string_view url);

}  // namespace mirl::desktop::platform
