/*
 * Tests the commands that hand links, exported files, folders and session pages to the system,
 * with in-memory ports in place of a real opener and window. Each command checks its input first
 * and calls a port only when the check passes, so the tests compare both the error text and what
 * the port recorded. The file tests work on a real temporary directory, because the commands
 * resolve paths on disk. The session window tests also depend on state kept in the port between
 * calls: whether a window exists decides between creating and reusing it.
 */
#include "platform/open_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace mirl::desktop::platform {
namespace {

namespace fs = std::filesystem;

// With fail_with set, a launch returns that error before it is recorded, so `launched` holds
// successful launches alone.
struct MemoryOpener final : OpenerPort {
  std::vector<std::string> launched;
  std::optional<std::string> fail_with;
  std::expected<void, std::string> launch_uri(const std::string& uri) override {
    if (fail_with) return std::unexpected(*fail_with);
    launched.push_back(uri);
    return {};
  }
};

// Keeps the window's state and the order of calls. A call is recorded before its error is looked
// at, so a failed step still appears in `calls`.
struct MemoryWindows final : WindowPort {
  bool exists = false;
  bool minimized = false;
  bool visible = false;
  std::string page, title;
  int width = 0, height = 0;
  std::vector<std::string> calls;
  // Unset means the step succeeds; a text makes that step fail with it.
  std::optional<std::string> create_error, navigate_error, show_error;

  bool session_window_exists() override { return exists; }
  std::expected<void, std::string> create_session_window(const std::string& url, const std::string& t, int w,
                                                         int h) override {
    calls.push_back("create");
    if (create_error) return std::unexpected(*create_error);
    // Reached only when creation succeeds, so after a failure the next open would try to create
    // again.
    exists = visible = true;
    page = url;
    title = t;
    width = w;
    height = h;
    return {};
  }
  std::expected<void, std::string> navigate_session_window(const std::string& url) override {
    calls.push_back("navigate");
    if (navigate_error) return std::unexpected(*navigate_error);
    page = url;
    return {};
  }
  // A query, left out of `calls`: the expected lists name just the steps that act on the window.
  std::expected<bool, std::string> session_window_minimized() override { return minimized; }
  std::expected<void, std::string> unminimize_session_window() override {
    calls.push_back("unminimize");
    minimized = false;
    return {};
  }
  std::expected<void, std::string> show_session_window() override {
    calls.push_back("show");
    if (show_error) return std::unexpected(*show_error);
    visible = true;
    return {};
  }
  std::expected<void, std::string> focus_session_window() override {
    calls.push_back("focus");
    return {};
  }
};

TEST(OpenCommands, WebLinkChecks) {
  EXPECT_EQ(check_web_url("HTTPS://a.b").error(), "只能打开 http/https 链接");
  EXPECT_EQ(check_web_url("ftp://a.b").error(), "只能打开 http/https 链接");
  EXPECT_EQ(check_web_url("http:/").error(), "只能打开 http/https 链接");
  EXPECT_EQ(check_web_url("http://").error(), "链接无效：empty host");
  EXPECT_EQ(check_web_url("https://a.b:99999/").error(), "链接无效：invalid port number");
  EXPECT_TRUE(check_web_url("https://a.b").has_value());
}

// The quote becomes %22 and each space %20, while $, the parentheses, & and ^ stay as written. The
// whole link arrives as one string.
TEST(OpenCommands, BrowserGetsTheSerialisedFormAsOneUri) {
  MemoryOpener opener;
  ASSERT_TRUE(open_external(opener, "https://a.b/x?q=\"; $(id) &x=1 ^y"));
  ASSERT_EQ(opener.launched.size(), 1u);
  EXPECT_EQ(opener.launched[0], "https://a.b/x?q=%22;%20$(id)%20&x=1%20^y");
  EXPECT_FALSE(open_external(opener, "HTTPS://a.b"));
  EXPECT_EQ(opener.launched.size(), 1u);  // a refused link launches nothing

  opener.fail_with = "no handler";
  EXPECT_EQ(open_external(opener, "http://a.b").error(), "无法打开浏览器：no handler");
}

// Gives each test its own directory of small files whose names sit on either side of the accepted
// extensions.
class ExportFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in the buffer it is given, so the name is held in a writable string
    // and copied to dir_ only afterwards.
    std::string tmpl = (fs::temp_directory_path() / "open-commands-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    for (const char* name : {"report.MD", "page.Html", "page.htm", "notes.markdown", "noext", ".md", "a b#?.md"}) {
      std::ofstream(dir_ / name) << "x";
    }
    // A folder with an accepted extension, and a link with an accepted name whose target has a
    // refused one.
    fs::create_directory(dir_ / "x.md");
    fs::create_symlink(dir_ / "page.htm", dir_ / "alias.md");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ExportFiles, OpensOnlyExportedKinds) {
  MemoryOpener opener;
  ASSERT_TRUE(open_exported_file(opener, (dir_ / "report.MD").string()));
  ASSERT_TRUE(open_exported_file(opener, (dir_ / "page.Html").string()));
  ASSERT_TRUE(open_exported_file(opener, (dir_ / "a b#?.md").string()));
  ASSERT_EQ(opener.launched.size(), 3u);
  // The opener gets the resolved path, so the expected one is resolved too; the temporary
  // directory may itself lie behind a symlink.
  const std::string real_dir = fs::canonical(dir_).string();
  EXPECT_EQ(opener.launched[0], file_uri(real_dir + "/report.MD"));
  EXPECT_EQ(opener.launched[2], file_uri(real_dir + "/a b#?.md"));
  // Spells out the escapes, since the comparison above uses file_uri on its expected side. An
  // unescaped # or ? would end the path part of the URI.
  EXPECT_NE(opener.launched[2].find("a%20b%23%3F.md"), std::string::npos);

  // alias.md is refused because it resolves to page.htm, so the extension of the target counts.
  // missing.txt gets the same text rather than a not-found error: its extension is judged before
  // its existence.
  for (const char* name : {"page.htm", "notes.markdown", "noext", ".md", "alias.md", "missing.txt"}) {
    const auto r = open_exported_file(opener, (dir_ / name).string());
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error(), "只能打开另存为导出的 .html / .md 文件") << name;
  }
  EXPECT_EQ(open_exported_file(opener, (dir_ / "x.md").string()).error(), "路径不是文件");
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(open_exported_file(opener, (dir_ / "gone.md").string()).error().rfind("文件不存在：", 0), 0u);
  EXPECT_EQ(opener.launched.size(), 3u);
}

TEST_F(ExportFiles, OpensFoldersOnly) {
  MemoryOpener opener;
  ASSERT_TRUE(open_exported_dir(opener, dir_.string()));
  EXPECT_EQ(opener.launched.back(), file_uri(fs::canonical(dir_).string()));
  EXPECT_EQ(open_exported_dir(opener, (dir_ / "report.MD").string()).error(), "路径不是目录");
  EXPECT_EQ(open_exported_dir(opener, (dir_ / "nope").string()).error().rfind("目录不存在：", 0), 0u);
  // Stays set for both calls below, which shows that each command puts its own prefix before the
  // opener's error.
  opener.fail_with = "no file manager";
  EXPECT_EQ(open_exported_dir(opener, dir_.string()).error(), "无法打开目录：no file manager");
  EXPECT_EQ(open_exported_file(opener, (dir_ / "report.MD").string()).error(), "无法打开文件：no file manager");
}

// The first open finds no window and creates one; later opens reuse it with a new page.
TEST(OpenCommands, SessionWindowIsCreatedOnceThenReused) {
  MemoryWindows w;
  ASSERT_TRUE(open_session_window(w, "https://agent.example/s/1"));
  EXPECT_EQ(w.title, "Nuvra 会话");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 860);
  EXPECT_EQ(w.page, "https://agent.example/s/1");

  // Puts the existing window out of sight, so that reuse has to restore it as well as navigate.
  w.minimized = true;
  w.visible = false;
  w.calls.clear();
  ASSERT_TRUE(open_session_window(w, "https://agent.example/s/2"));
  EXPECT_EQ(w.page, "https://agent.example/s/2");
  EXPECT_EQ(w.calls, (std::vector<std::string>{"navigate", "unminimize", "show", "focus"}));
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.minimized);

  w.calls.clear();
  // The link is checked before the port is touched, so a refused one leaves the open window as it
  // was.
  EXPECT_EQ(open_session_window(w, "ftp://agent.example/").error(), "只能打开 http/https 链接");
  EXPECT_TRUE(w.calls.empty());

  // An error while reusing the window comes back as it is, unlike a creation error, which gets a
  // prefix.
  w.show_error = "cannot show";
  EXPECT_EQ(open_session_window(w, "https://agent.example/3").error(), "cannot show");
}

TEST(OpenCommands, SessionWindowBuildFailure) {
  MemoryWindows w;
  w.create_error = "no display";
  EXPECT_EQ(open_session_window(w, "https://agent.example/").error(), "无法打开会话窗口：no display");
}

}  // namespace
}  // namespace mirl::desktop::platform
