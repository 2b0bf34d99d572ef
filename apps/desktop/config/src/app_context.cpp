/*
 * Fills an ApplicationContext from constants and answers lookups by window label or plug-in name.
 * build_app_context gathers the two window records, the deep-link JSON, the parsed version and the
 * permission grant, and returns the whole by value. The file table is the exception: the context
 * keeps only its address, so the table must outlive it. Lookups return pointers into the config's
 * vectors, which go stale once those vectors change or the config is destroyed.
 */
#include "mirl/desktop/config/app_context.hpp"

#include "mirl/desktop/config/asset_scope.hpp"
#include "mirl/json.hpp"

#include <cstdio>
#include <cstdlib>

namespace mirl::desktop::config {
namespace {

constexpr std::string_view kProductName = "Ostrel Bresk";
constexpr std::string_view kVersion = "0.1.2";
constexpr std::string_view kIdentifier = "com.ostrel.bresk";
constexpr std::string_view kFrontendDist = "../dist";
constexpr std::string_view kPackageName = "mirl-desktop";
constexpr std::string_view kDeepLinkScheme = "bresk";

// The explicit precision is needed because a string_view need not end in a zero byte.
[[noreturn]] void fatal(std::string_view what) {
  std::fprintf(stderr, "fatal: application configuration: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.title = "Ostrel Bresk";
  w.url = "index.html";
  w.width = 1180;
  w.height = 780;
  w.dragDropEnabled = false;
  return w;
}

WindowConfig capture_window() {
  WindowConfig w;
  w.label = "capture";
  w.title = "Bresk 速记";
  w.url = "index.html";
  w.width = 520;
  w.height = 180;
  // Only visibility is switched off; create keeps its default of true.
  w.visible = false;
  w.decorations = false;
  w.alwaysOnTop = true;
  return w;
}

}  // namespace

const WindowConfig* ApplicationConfig::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

const std::string* ApplicationConfig::plugin(std::string_view name) const {
  for (const auto& [n, settings] : plugins) {
    if (n == name) return &settings;
  }
  return nullptr;
}

// "desktop" holds an object with a "schemes" array, "mobile" an array of objects with a "scheme"
// array, so the closing calls must mirror two different nestings.
std::string deep_link_settings_json() {
  std::string out;
  json::Writer w(out);
  w.begin_object().key("desktop").begin_object().key("schemes").begin_array().string(kDeepLinkScheme).end_array();
  w.end_object().key("mobile").begin_array().begin_object().key("scheme").begin_array().string(kDeepLinkScheme);
  w.end_array().end_object().end_array().end_object();
  return out;
}

ApplicationContext build_app_context(const EmbeddedFileTable& files) {
  ApplicationContext ctx;
  ApplicationConfig& c = ctx.config;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.windows = {main_window(), capture_window()};
  c.security.asset_scope = {std::string(kAssetScope)};
  c.frontend_dist = kFrontendDist;
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"};
  c.plugins.emplace_back("deep-link", deep_link_settings_json());

  // Parsed from the same constant as config.version, so the text and the numbers cannot disagree.
  auto version = parse_semver(kVersion);
  if (!version) fatal(version.error());
  ctx.package = PackageInfo{
      .name = std::string(kProductName),
      .version = *std::move(version),
      .authors = "",
      .description = "",
      .package_name = std::string(kPackageName),
  };
  ctx.permissions = PermissionTable::granted();
  ctx.files = &files;
  return ctx;
}

}  // namespace mirl::desktop::config
