/*
 * Checks what the page asks to open before anything reaches the system opener or the session
 * window. Web addresses pass through check_web_url() and go on in their parsed form. Paths are
 * tested on disk, resolved to their real location and turned into a file URI. Each function stops
 * at the first failing step and returns its message, so a later step can count on the earlier
 * ones.
 */
#include "platform/open_commands.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace mirl::desktop::platform {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// realpath allocates the buffer itself when given null, so it is released with free. It fails for
// a path that does not exist, and callers read errno right after for the reason.
std::optional<std::string> real_path(const std::string& p) {
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), &std::free);
  if (!r) return std::nullopt;
  return std::string(r.get());
}

// The extension as the export check sees it: after the last '.', none for a
// name whose only '.' leads it.
std::string extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // "/a/b.tar.MD" gives "md", while "/a/.md" gives nothing. The directory is cut off first, so a
  // dot in a folder name does not count.
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

bool exported_extension(std::string_view path) {
  const auto ext = extension_of(path);
  return ext == "md" || ext == "html";
}

}  // namespace

std::expected<mirl::url::Url, std::string> check_web_url(std::string_view text) {
  const bool http = text.size() >= 7 && text.starts_with("http://");
  const bool https = text.size() >= 8 && text.starts_with("https://");
  if (!http && !https) return std::unexpected(std::string("只能打开 http/https 链接"));
  auto parsed = mirl::url::parse_http_url(text);
  if (!parsed) return std::unexpected("链接无效：" + parsed.error());
  if (parsed->host.empty()) return std::unexpected(std::string("链接缺少主机名"));
  return parsed;
}

std::expected<void, std::string> open_in_system_browser(OpenerPort& opener, std::string_view text) {
  auto url = check_web_url(text);
  if (!url) return std::unexpected(url.error());
  // Launches the parser's form of the address rather than the caller's text, so what was checked
  // is what is opened.
  auto launched = opener.launch_uri(url->href());
  if (!launched) return std::unexpected("无法打开浏览器：" + launched.error());
  return {};
}

// Needs an absolute path: its leading '/' supplies the third slash after "file:".
std::string file_uri(std::string_view absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Taken as unsigned so that bytes of 0x80 and up index kHex correctly. A space (0x20) becomes
  // %20 and '%' itself %25; a UTF-8 character is escaped byte by byte, and '/' stays as the
  // separator.
  for (unsigned char c : absolute_path) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::expected<void, std::string> open_in_file_manager(OpenerPort& opener, const std::string& path) {
  const auto real = real_path(path);
  if (!real) return std::unexpected(errno_text(errno));
  return opener.launch_uri(file_uri(*real));
}

std::expected<void, std::string> open_external(OpenerPort& opener, std::string_view url) {
  return open_in_system_browser(opener, url);
}

std::expected<void, std::string> open_exported_file(OpenerPort& opener, const std::string& path) {
  const std::string refused = "只能打开另存为导出的 .html / .md 文件";
  // The cheap name check comes first, so a path with another extension is refused without saying
  // whether it exists.
  if (!exported_extension(path)) return std::unexpected(refused);
  struct stat st {};
  // stat follows links, so the type tested below is that of the target.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected("文件不存在：" + errno_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("路径不是文件"));
  // A link named like an export must not open some other kind of file.
  const auto real = real_path(path);
  if (!real) return std::unexpected("文件不存在：" + errno_text(errno));
  // The name is checked again on the resolved path: a link notes.md that points to run.sh passes
  // the first check and is refused here. The resolved path is also the one launched.
  if (!exported_extension(*real)) return std::unexpected(refused);
  auto launched = opener.launch_uri(file_uri(*real));
  if (!launched) return std::unexpected("无法打开文件：" + launched.error());
  return {};
}

std::expected<void, std::string> open_exported_dir(OpenerPort& opener, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected("目录不存在：" + errno_text(errno));
  // The directory test is needed here because open_in_file_manager() would accept any existing
  // path.
  if (!S_ISDIR(st.st_mode)) return std::unexpected(std::string("路径不是目录"));
  auto launched = open_in_file_manager(opener, path);
  if (!launched) return std::unexpected("无法打开目录：" + launched.error());
  return {};
}

// Keeps to one session window: the first call creates it, and later calls send it to the new
// address and bring it forward.
std::expected<void, std::string> open_session_window(WindowPort& windows, std::string_view url) {
  auto parsed = check_web_url(url);
  if (!parsed) return std::unexpected(parsed.error());
  const std::string href = parsed->href();
  if (!windows.session_window_exists()) {
    const std::string title = std::string(kSessionHostName) + " 会话";
    auto created = windows.create_session_window(href, title, kSessionWindowWidth, kSessionWindowHeight);
    if (!created) return std::unexpected("无法打开会话窗口：" + created.error());
    return {};
  }
  // Navigation comes first, so if it fails the window is not raised with its old page.
  if (auto r = windows.navigate_session_window(href); !r) return r;
  const auto minimized = windows.session_window_minimized();
  // When the minimized state cannot be had, the window is taken as not minimized and is still
  // shown and focused.
  if (minimized.value_or(false)) {
    if (auto r = windows.unminimize_session_window(); !r) return r;
  }
  if (auto r = windows.show_session_window(); !r) return r;
  return windows.focus_session_window();
}

}  // namespace mirl::desktop::platform
