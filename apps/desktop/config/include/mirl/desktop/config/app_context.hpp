#pragma once
// The application's built-in configuration: identity, the two windows, the
// webview's security settings, plug-in settings and the embedded web files.
// Built once at start from constants; read-only afterwards.

#include "mirl/desktop/config/embedded_files.hpp"
#include "mirl/desktop/config/permissions.hpp"
#include "mirl/desktop/config/semver.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mirl::desktop::config {

// One window record. Member defaults are the values a key takes when a
// configuration leaves it out.
struct WindowConfig {
  std::string label = "main";
  std::string title;
  std::string url = "index.html";
  double width = 800;
  double height = 600;
  bool create = true;
  bool visible = true;
  bool decorations = true;
  bool alwaysOnTop = false;
  bool alwaysOnBottom = false;
  bool dragDropEnabled = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool center = false;
  bool focus = true;
  bool focusable = true;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool visibleOnAllWorkspaces = false;
  bool contentProtected = false;
  bool skipTaskbar = false;
  bool zoomHotkeysEnabled = false;
  bool incognito = false;
  bool useHttpsScheme = false;
  bool browserExtensionsEnabled = false;
  bool javascriptDisabled = false;
  bool allowLinkPreview = true;
  bool generalAutofillEnabled = true;
  std::optional<double> x, y, minWidth, minHeight, maxWidth, maxHeight;
  std::optional<std::string> userAgent, theme, backgroundColor, parent, proxyUrl, additionalBrowserArgs,
      dataDirectory;
  std::optional<bool> devtools;

  bool operator==(const WindowConfig&) const = default;
};

struct SecurityConfig {
  // Left empty here; the desktop shell fills in and serves its own policy.
  std::optional<std::string> content_security_policy;
  bool asset_protocol_enabled = true;
  std::vector<std::string> asset_scope;
  std::vector<std::string> capabilities;
};

struct ApplicationConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::vector<std::string> bundle_icons;
  // Plug-in name -> its settings as JSON text, in insertion order.
  std::vector<std::pair<std::string, std::string>> plugins;

  const WindowConfig* window(std::string_view label) const;
  const std::string* plugin(std::string_view name) const;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct ApplicationContext {
  ApplicationConfig config;
  const EmbeddedFileTable* files = nullptr;
  PackageInfo package;
  PermissionTable permissions;
};

// The deep-link plug-in's settings object.
std::string deep_link_settings_json();

// Assembles the context from constants; a malformed constant ends the process.
ApplicationContext build_app_context(const EmbeddedFileTable& files);

}  // namespace mirl::desktop::config
