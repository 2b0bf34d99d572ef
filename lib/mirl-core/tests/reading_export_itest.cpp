// Article export's web images against a loopback server reached by name
// through the resolve seam; the public image proxy is left empty.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "http/test_hooks.hpp"
#include "mirl/reading/add.hpp"
#include "mirl/reading/export.hpp"
#include "reading/images/test_hooks.hpp"
#include "support/error_text.hpp"
#include "support/loopback_server.hpp"
#include "support/reading_scratch.hpp"
#include "support/scratch_tree.hpp"

namespace reading_export_itest {
namespace {

namespace fs = std::filesystem;
namespace hooks = mirl::http::test_hooks;
using mirl::reading::ExportFormat;
using mirl::testing::LoopbackServer;
using mirl::testing::read_text;
using mirl::testing::ReadingScratch;

// A signature and some filler, not a decodable picture. The tests compare names and bytes, so this
// is enough.
const std::string kPngBytes = std::string("\x89PNG\r\n\x1a\n", 8) + "png";
const std::string kJpegBytes = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg";

// Directory iteration has no set order, so the names are sorted before they are compared.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The site: /bad… answers 404, *.jpg a JPEG, anything else a PNG; every
// request's target and Referer recorded.
class ImageSite {
 public:
  // Starts the server, then points the name site.test at it and permits its port. Requests are
  // recorded on the server's threads and read on the test's thread, hence the mutex.
  ImageSite()
      : server_([this](httplib::Server& s) {
          s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            {
              const std::lock_guard lock(mutex_);
              // The target keeps the query string as it was sent, where path would lose it.
              targets_.push_back(req.target);
              referers_.push_back(req.get_header_value("Referer"));
              // Recorded when the header is present, so an empty list proves that no request
              // carried one.
              if (req.has_header("Authorization")) authorizations_.push_back(req.get_header_value("Authorization"));
            }
            if (req.path.starts_with("/bad")) {
              res.status = 404;
            } else if (req.path.ends_with(".jpg")) {
              res.set_content(kJpegBytes, "image/jpeg");
            } else {
              res.set_content(kPngBytes, "image/png");
            }
          });
        }) {
    // The override has the form name:port:address. The server picks its port, so the entry is
    // built after the server has started.
    hooks::set_resolve_overrides({"site.test:" + std::to_string(server_.port()) + ":127.0.0.1"});
    hooks::allow_loopback_port(static_cast<std::uint16_t>(server_.port()));
    // A pause that returns at once keeps waits in the image code from slowing the tests.
    mirl::reading::image_test_hooks::set_pause([](std::chrono::milliseconds) {});
  }
  // The hooks are shared by the whole process; left set, they would reach into the next test.
  ~ImageSite() {
    hooks::reset();
    mirl::reading::image_test_hooks::reset();
  }

  std::string base() const { return "http://site.test:" + std::to_string(server_.port()); }
  // Returns a copy made under the lock, so a test can keep it as a snapshot while more requests
  // arrive.
  std::vector<std::string> targets() const {
    const std::lock_guard lock(mutex_);
    return targets_;
  }
  std::vector<std::string> referers() const {
    const std::lock_guard lock(mutex_);
    return referers_;
  }
  std::vector<std::string> authorizations() const {
    const std::lock_guard lock(mutex_);
    return authorizations_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::vector<std::string> referers_;
  std::vector<std::string> authorizations_;
  // Declared last so that it is destroyed first: its handlers write to the mutex and lists above,
  // which must outlive it.
  LoopbackServer server_;
};

class ExportImagesTest : public ::testing::Test {
 protected:
  // A proxy set in the environment could take the requests away from the loopback server.
  void SetUp() override {
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
  }

  // Stores the one article these tests use. Without a Markdown argument the row has no stored
  // Markdown. The article's address is what the site later sees as the Referer.
  void add(const std::string& html, const std::optional<std::string>& markdown = std::nullopt) {
    lib_.run(
        "INSERT INTO articles (id, url, title, content_html, markdown, added_at) VALUES "
        "('r1', 'https://page.example/post', 'T', ?1, ?2, 0)",
        html, markdown);
  }

  // Exports go to the same folder each time, so a second format lands beside the first. A failed
  // export is reported and gives an empty result, which spares the caller from reading a missing
  // value.
  mirl::reading::ArticleExport run(ExportFormat format) {
    auto e = mirl::reading::export_article(lib_.store(), "r1", format, lib_.base() / "out", "", "");
    EXPECT_TRUE(e.has_value()) << (e ? "" : mirl::testing::message(e.error()));
    return e ? *e : mirl::reading::ArticleExport{};
  }

  ImageSite site_;
  ReadingScratch lib_;
};

TEST_F(ExportImagesTest, AFailedDownloadUsesUpItsNumber) {
  add("<img src=\"" + site_.base() + "/bad\"><img src=\"" + site_.base() + "/good.png\">");
  const auto e = run(ExportFormat::Markdown);
  EXPECT_EQ(e.images, 1U);
  // The failed image was number 1 and its number is not given out again, so the good one is 2.png.
  EXPECT_EQ(listing(fs::path(e.dir) / "img"), (std::vector<std::string>{"2.png"}));
  EXPECT_EQ(read_text(fs::path(e.dir) / "img" / "2.png"), kPngBytes);
  const std::string md = read_text(e.path);
  EXPECT_NE(md.find("](img/2.png)"), std::string::npos) << md;
  // The failed image keeps its web address in the text.
  EXPECT_NE(md.find("/bad"), std::string::npos) << md;
  // Two entries for two images: the 404 was not tried again, and both requests named the article's
  // page.
  EXPECT_EQ(site_.referers(), (std::vector<std::string>{"https://page.example/post", "https://page.example/post"}));
}

TEST_F(ExportImagesTest, DownloadsSkipTheLibrarysNumberedNames) {
  add("<img src=\"images/1.jpg\"><img src=\"" + site_.base() + "/photo.jpg\">");
  // Library images live in a folder named after the article's id.
  fs::create_directories(lib_.root() / "images" / "r1");
  std::ofstream(lib_.root() / "images" / "r1" / "1.jpg", std::ios::binary) << "library";
  const auto e = run(ExportFormat::Html);
  EXPECT_EQ(e.images, 2U);
  EXPECT_EQ(listing(fs::path(e.dir) / "img"), (std::vector<std::string>{"1.jpg", "2.jpg"}));
  // The library's bytes are still under 1.jpg, so the download did not overwrite them.
  EXPECT_EQ(read_text(fs::path(e.dir) / "img" / "1.jpg"), "library");
  EXPECT_EQ(read_text(fs::path(e.dir) / "img" / "2.jpg"), kJpegBytes);
  const std::string page = read_text(e.path);
  EXPECT_NE(page.find("src=\"img/1.jpg\""), std::string::npos) << page;
  EXPECT_NE(page.find("src=\"img/2.jpg\""), std::string::npos) << page;
}

// Each format fetches the images its own file refers to, each source once:
// the HTML page those of the HTML, the Markdown file those of the stored
// Markdown.
TEST_F(ExportImagesTest, EachFormatFetchesOnlyWhatItsFileRefersToOnce) {
  const std::string url = site_.base() + "/a.png?x=1&amp;y=2";
  // The HTML names one source twice. The Markdown names that source twice and md.png once, so the
  // expected image counts are 1 and 2.
  add("<img src=\"" + url + "\"><img src=\"" + url + "\">", "![a](" + url + ")\n![b](" + site_.base() + "/md.png)\n![c](" + url + ")");
  const auto page = run(ExportFormat::Html);
  EXPECT_EQ(page.images, 1U);
  // The character reference goes out as written.
  EXPECT_EQ(site_.targets(), (std::vector<std::string>{"/a.png?x=1&amp;y=2"}));
  EXPECT_EQ(listing(fs::path(page.dir) / "img"), (std::vector<std::string>{"1.png"}));
  EXPECT_EQ(read_text(page.path).find("site.test"), std::string::npos) << read_text(page.path);

  const auto md = run(ExportFormat::Markdown);
  EXPECT_EQ(md.images, 2U);
  // The record covers both exports: the first entry is from the HTML page, the other two from the
  // Markdown, which downloads the shared image again.
  EXPECT_EQ(site_.targets(), (std::vector<std::string>{"/a.png?x=1&amp;y=2", "/a.png?x=1&amp;y=2", "/md.png"}));
  EXPECT_EQ(read_text(md.path).find("site.test"), std::string::npos) << read_text(md.path);
}

// The stored Markdown names the page's images by their web addresses, the
// HTML by the library's copies: the export copies those and fetches nothing.
TEST_F(ExportImagesTest, TheLibrarysCopiesStandForTheMarkdownsWebImages) {
  const std::string a = site_.base() + "/a.png";
  const std::string b_text = site_.base() + "/b.png?s=1&t=2";
  // Images are paired by position: the first Markdown address with images/1.png, the second with
  // images/2.jpg. The second pair also differs in extension, and the library's name is the one
  // that is used.
  add("<p>one</p><img src=\"images/1.png\" alt=\"a\"><p>two</p><img src=\"images/2.jpg\"><p>end</p>",
      "one\n\n![a](" + a + ")\n\ntwo\n\n![](" + b_text + ")\n\nend\n");
  fs::create_directories(lib_.root() / "images" / "r1");
  std::ofstream(lib_.root() / "images" / "r1" / "1.png", std::ios::binary) << "library one";
  std::ofstream(lib_.root() / "images" / "r1" / "2.jpg", std::ios::binary) << "library two";
  for (const ExportFormat format : {ExportFormat::Html, ExportFormat::Markdown}) {
    SCOPED_TRACE(format == ExportFormat::Html ? "html" : "markdown");
    const auto e = run(format);
    EXPECT_EQ(e.images, 2U);
    // Both formats write to one folder, and the second leaves the same two image files there.
    EXPECT_EQ(listing(fs::path(e.dir) / "img"), (std::vector<std::string>{"1.png", "2.jpg"}));
    EXPECT_EQ(read_text(fs::path(e.dir) / "img" / "1.png"), "library one");
    EXPECT_EQ(read_text(fs::path(e.dir) / "img" / "2.jpg"), "library two");
    const std::string text = read_text(e.path);
    EXPECT_EQ(text.find("site.test"), std::string::npos) << text;
    EXPECT_NE(text.find("img/1.png"), std::string::npos) << text;
    EXPECT_NE(text.find("img/2.jpg"), std::string::npos) << text;
  }
  EXPECT_TRUE(site_.targets().empty());
}

// An image the library lacks is fetched, numbered after the library's; when
// the two lists of images do not agree, nothing is paired.
TEST_F(ExportImagesTest, OnlyWhatTheLibraryLacksIsFetched) {
  // By position, images/1.png pairs with /a.png, and /b.png stands in both lists. That agreement
  // lets the library's copy stand for /a.png, so /b.png alone is fetched.
  add("<img src=\"images/1.png\"><img src=\"" + site_.base() + "/b.png\">",
      "![a](" + site_.base() + "/a.png) ![b](" + site_.base() + "/b.png)");
  fs::create_directories(lib_.root() / "images" / "r1");
  std::ofstream(lib_.root() / "images" / "r1" / "1.png", std::ios::binary) << "library one";
  const auto e = run(ExportFormat::Markdown);
  EXPECT_EQ(e.images, 2U);
  EXPECT_EQ(site_.targets(), (std::vector<std::string>{"/b.png"}));
  EXPECT_EQ(listing(fs::path(e.dir) / "img"), (std::vector<std::string>{"1.png", "2.png"}));
  EXPECT_EQ(read_text(fs::path(e.dir) / "img" / "1.png"), "library one");
  const std::string md = read_text(e.path);
  EXPECT_NE(md.find("![a](img/1.png) ![b](img/2.png)"), std::string::npos) << md;

  // With the order turned round, the second position holds /b.png in the HTML but /a.png in the
  // Markdown. The lists disagree, so the library's copy is not used.
  lib_.run("UPDATE articles SET markdown = ?1 WHERE id = 'r1'",
           "![b](" + site_.base() + "/b.png) ![a](" + site_.base() + "/a.png)");
  const auto swapped = run(ExportFormat::Markdown);
  // The first entry is from the earlier export; the other two show both images fetched in the
  // Markdown's order.
  EXPECT_EQ(site_.targets(), (std::vector<std::string>{"/b.png", "/b.png", "/a.png"}));
  EXPECT_EQ(swapped.images, 2U);
}

// An article saved from the web and exported in both formats: the two images
// and the cover the save fetched are all the site is ever asked for.
TEST_F(ExportImagesTest, ASavedArticlesImagesAreFetchedOnceForEveryExport) {
  const std::string para =
      "The lighthouse keeper wrote down the weather every morning for forty years, and the notebooks now "
      "fill a whole shelf of the harbour museum, where visitors can read them page by page. ";
  const std::string html = "<!doctype html><html><head><title>The keeper's notebooks</title></head><body><article>"
                           "<h1>The keeper's notebooks</h1><p>" + para + para + "</p>"
                           "<figure><img src=\"" + site_.base() + "/one.png\" alt=\"shelf\"></figure><p>" + para +
                           "</p><figure><img src=\"" + site_.base() + "/two.jpg\" alt=\"page\"></figure><p>" + para +
                           para + "</p></article></body></html>";
  // The HTML is handed in, so the save has just the images to ask the site for.
  auto saved = mirl::reading::import_browser_page(lib_.store(), "https://page.example/keeper", html);
  ASSERT_TRUE(saved) << mirl::testing::message(saved.error());
  // The two images, and the first again as the cover.
  const std::vector<std::string> fetched = site_.targets();
  // Fatal, because this list is the baseline for the last check: the exports must add nothing to
  // it.
  ASSERT_EQ(fetched, (std::vector<std::string>{"/one.png", "/two.jpg", "/one.png"}));
  const std::string id = saved->article.id;
  for (const ExportFormat format : {ExportFormat::Html, ExportFormat::Markdown}) {
    SCOPED_TRACE(format == ExportFormat::Html ? "html" : "markdown");
    auto e = mirl::reading::export_article(lib_.store(), id, format, lib_.base() / "out", "", "");
    ASSERT_TRUE(e) << mirl::testing::message(e.error());
    EXPECT_EQ(e->images, 2U);
    EXPECT_EQ(listing(fs::path(e->dir) / "img"), (std::vector<std::string>{"1.png", "2.jpg"}));
    EXPECT_EQ(read_text(fs::path(e->dir) / "img" / "1.png"), kPngBytes);
    const std::string text = read_text(e->path);
    EXPECT_NE(text.find("img/1.png"), std::string::npos) << text;
    EXPECT_NE(text.find("img/2.jpg"), std::string::npos) << text;
    // The stored web address must be replaced as well, not just the copied file added.
    EXPECT_EQ(text.find("/one.png"), std::string::npos) << text;
  }
  EXPECT_EQ(site_.targets(), fetched);
}

// A user name and password written into an image's address are not sent.
TEST_F(ExportImagesTest, CredentialsOfAnImageAddressAreNotSent) {
  // Leaves the host and port, so that a user name and password can be put in front of them.
  const std::string host = site_.base().substr(std::string("http://").size());
  add("<p>x</p>", "![a](http://user:pw@" + host + "/c.png)");
  const auto e = run(ExportFormat::Markdown);
  EXPECT_EQ(e.images, 1U);
  EXPECT_EQ(site_.targets(), (std::vector<std::string>{"/c.png"}));
  // The request did arrive, as the target shows, but without an Authorization header.
  EXPECT_TRUE(site_.authorizations().empty());
}

TEST_F(ExportImagesTest, MarkdownSourceIsTheWholeTextInParentheses) {
  // Kept in a variable because the last check looks for this exact text, title included, after the
  // failed download.
  const std::string failing = "![c](" + site_.base() + "/bad \"t\")";
  // Three spellings: spaces around the address, an address with a title that downloads, and one
  // with a title that fails.
  add("<p>x</p>", "![a]( " + site_.base() + "/m.png )\n![a](" + site_.base() + "/t.png \"title\")\n" + failing);
  const auto e = run(ExportFormat::Markdown);
  const std::string md = read_text(e.path);
  EXPECT_NE(md.find("![a](img/1.png)"), std::string::npos) << md;
  // The title is dropped here, since it was part of the source that img/2.png replaced.
  EXPECT_NE(md.find("![a](img/2.png)"), std::string::npos) << md;
  EXPECT_EQ(e.images, 2U);
  // Address and title together went out as the address, the title included.
  EXPECT_EQ(site_.targets(), (std::vector<std::string>{"/m.png", "/t.png%20%22title%22", "/bad%20%22t%22"}));
  EXPECT_NE(md.find(failing), std::string::npos) << md;
}

}  // namespace
}  // namespace reading_export_itest
