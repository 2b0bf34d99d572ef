/*
 * Checks the assembled context against literal values, together with the window defaults and the
 * version parser. The context tests share one context, built on first use from the program's
 * embedded files and read through a const reference. The tests of the two windows check single
 * fields for readable failures, then compare whole records to catch a change in a key that was not
 * listed.
 */
#include "mirl/desktop/config/app_context.hpp"
#include "mirl/desktop/config/web_files.hpp"

#include <gtest/gtest.h>

namespace mirl::desktop::config {
namespace {

// The static lives on after the call, so pointers from window() and plugin() stay valid throughout
// the tests.
const ApplicationContext& ctx() {
  static const ApplicationContext c = build_app_context(embedded_web_files());
  return c;
}

TEST(AppContext, MainWindowDiffersFromDefaultsOnlyInTitleSizeAndDrop) {
  const WindowConfig* main = ctx().config.window("main");
  // ASSERT ends the test on null; the checks below dereference the pointer.
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->title, "Ostrel Bresk");
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->width, 1180);
  EXPECT_EQ(main->height, 780);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->decorations);
  EXPECT_FALSE(main->dragDropEnabled);

  WindowConfig expected;  // every other key at its default
  expected.title = main->title;
  expected.width = 1180;
  expected.height = 780;
  expected.dragDropEnabled = false;
  // The defaulted operator== covers every member, so a field added to WindowConfig is compared
  // without editing this test.
  EXPECT_EQ(*main, expected);
}

TEST(AppContext, CaptureWindowIsHiddenFramelessAndAbove) {
  const WindowConfig* capture = ctx().config.window("capture");
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(capture->title, "Bresk 速记");
  EXPECT_EQ(capture->width, 520);
  EXPECT_EQ(capture->height, 180);
  EXPECT_FALSE(capture->visible);
  EXPECT_FALSE(capture->decorations);
  EXPECT_TRUE(capture->alwaysOnTop);

  WindowConfig expected;
  // The label must be set because its default is "main"; the url is left alone because this window
  // loads the default page too.
  expected.label = "capture";
  expected.title = capture->title;
  expected.width = 520;
  expected.height = 180;
  expected.visible = false;
  expected.decorations = false;
  expected.alwaysOnTop = true;
  EXPECT_EQ(*capture, expected);
}

// The window builders start from a default-constructed WindowConfig, so a changed default would
// reach both windows. The values are grouped by on, off and unset.
TEST(AppContext, WindowDefaultsAreTheShellDefaults) {
  const WindowConfig d;
  EXPECT_EQ(d.label, "main");
  EXPECT_EQ(d.url, "index.html");
  EXPECT_EQ(d.width, 800);
  EXPECT_EQ(d.height, 600);
  for (bool on : {d.create, d.dragDropEnabled, d.resizable, d.maximizable, d.minimizable, d.closable, d.focus,
                  d.focusable, d.visible, d.decorations, d.shadow, d.allowLinkPreview, d.generalAutofillEnabled}) {
    EXPECT_TRUE(on);
  }
  for (bool off : {d.alwaysOnTop, d.alwaysOnBottom, d.center, d.fullscreen, d.maximized, d.transparent,
                   d.visibleOnAllWorkspaces, d.contentProtected, d.skipTaskbar, d.zoomHotkeysEnabled, d.incognito,
                   d.useHttpsScheme, d.browserExtensionsEnabled, d.javascriptDisabled}) {
    EXPECT_FALSE(off);
  }
  // An optional tests true whenever it holds a value, even 0 or false, so this demands unset
  // fields rather than zero ones.
  EXPECT_FALSE(d.x || d.y || d.minWidth || d.minHeight || d.maxWidth || d.maxHeight);
  EXPECT_FALSE(d.userAgent || d.theme || d.backgroundColor || d.devtools || d.parent || d.proxyUrl ||
               d.additionalBrowserArgs || d.dataDirectory);
}

TEST(AppContext, WindowsInOrderMainThenCapture) {
  // Must stop the test on failure, or the indexing below could run past the end.
  ASSERT_EQ(ctx().config.windows.size(), 2u);
  EXPECT_EQ(ctx().config.windows[0].label, "main");
  EXPECT_EQ(ctx().config.windows[1].label, "capture");
}

TEST(AppContext, IdentityPackageAndPlugins) {
  const auto& c = ctx();
  EXPECT_EQ(c.config.product_name, "Ostrel Bresk");
  EXPECT_EQ(c.config.version, "0.1.2");
  EXPECT_EQ(c.config.identifier, "com.ostrel.bresk");
  EXPECT_EQ(c.config.frontend_dist, "../dist");
  EXPECT_EQ(c.package.package_name, "mirl-desktop");
  EXPECT_EQ(c.package.name, "Ostrel Bresk");
  EXPECT_EQ(c.package.version, (SemVer{0, 1, 2, "", ""}));
  EXPECT_TRUE(c.package.authors.empty());
  EXPECT_TRUE(c.package.description.empty());

  const std::string* deep = c.config.plugin("deep-link");
  ASSERT_NE(deep, nullptr);
  // Compared as exact text, so key order and spacing count as well.
  EXPECT_EQ(*deep, R"({"desktop":{"schemes":["bresk"]},"mobile":[{"scheme":["bresk"]}]})");
  EXPECT_EQ(c.config.plugins.size(), 1u);
}

TEST(AppContext, SecurityAndFiles) {
  const auto& c = ctx();
  EXPECT_EQ(c.config.security.asset_scope, std::vector<std::string>{"$HOME/.mirl/reading/**"});
  EXPECT_TRUE(c.config.security.asset_protocol_enabled);
  EXPECT_FALSE(c.config.security.content_security_policy.has_value());
  EXPECT_TRUE(c.config.security.capabilities.empty());
  // Compares addresses: the context must point at the embedded table itself, not at a copy.
  EXPECT_EQ(c.files, &embedded_web_files());
  EXPECT_EQ(c.permissions.entries().size(), 4u);
}

TEST(SemVer, ParsesAndRejects) {
  EXPECT_EQ(parse_semver("0.1.2"), (SemVer{0, 1, 2, "", ""}));
  EXPECT_EQ(parse_semver("10.20.30-rc.1+build.5"), (SemVer{10, 20, 30, "rc.1", "build.5"}));
  // Covers missing and extra parts, a leading zero, empty tags, stray characters and overflow.
  // "-1.2.3" fails because its dash starts a pre-release, which leaves an empty core.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "1..3", "1.2.3-a..b",
                          "-1.2.3", "1.2.3 ", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace mirl::desktop::config
