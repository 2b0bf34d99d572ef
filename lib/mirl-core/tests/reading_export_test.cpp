// Article export into a chosen folder (names, layout, library images), the
// standalone reader page, the reference note and the project reading index.
// No network: web images here have no server behind them.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mirl/reading/export.hpp"
#include "mirl/reading/records.hpp"
#include "support/child_deadline.hpp"
#include "support/error_text.hpp"
#include "support/reading_scratch.hpp"
#include "support/scratch_tree.hpp"
#include "util/text.hpp"
#include "util/yaml.hpp"

namespace reading_export_test {
namespace {

namespace fs = std::filesystem;
using mirl::reading::ExportFormat;
using mirl::testing::read_text;
using mirl::testing::ReadingScratch;

// Makes missing parent folders first, so tests can place library images without setting up the
// tree.
void spit(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The names directly inside a folder, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  // Subfolders are listed by name but not entered. Hidden names are included, so the export marker
  // shows up in these lists.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The defaults describe a valid article, so a test sets just the fields it is about. An absent
// byline is stored as NULL and differs from an empty one: the reference note leaves out the author
// line for the first and prints it for the second.
struct Row {
  std::string id = "r1";
  std::string title = "Title";
  std::string url = "https://example.com/a";
  std::string site = "";
  std::optional<std::string> byline;
  std::string html = "<p>text</p>";
  std::optional<std::string> markdown;
  std::int64_t added_at = 0;
  std::int64_t progress = 0;
  std::string saved_reason;
};

// Lets a test change some fields of a default row inside a single expression.
Row row(const std::function<void(Row&)>& fill) {
  Row r;
  fill(r);
  return r;
}

class ExportTest : public ::testing::Test {
 protected:
  // Addresses are unique in the library, so a test that adds several articles must give each its
  // own.
  void add(const Row& r) {
    lib_.run(
        "INSERT INTO articles (id, url, title, site_name, byline, content_html, markdown, added_at, "
        "progress_percent, saved_reason) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        r.id, r.url, r.title, r.site, r.byline, r.html, r.markdown, r.added_at, r.progress, r.saved_reason);
  }
  fs::path image_dir(const std::string& id = "r1") const { return lib_.root() / "images" / id; }

  // Reports a failed export and returns an empty result, so the test's other checks can still run.
  mirl::reading::ArticleExport exported(std::string_view id = "r1", ExportFormat f = ExportFormat::Markdown,
                                        std::string_view prefix = "", std::string_view suffix = "") {
    auto e = mirl::reading::export_article(lib_.store(), id, f, out_, prefix, suffix);
    EXPECT_TRUE(e.has_value()) << (e ? "" : mirl::testing::message(e.error()));
    return e ? *e : mirl::reading::ArticleExport{};
  }

  // Must be declared before out_, whose initialiser calls base() on it.
  ReadingScratch lib_;
  fs::path out_ = lib_.base() / "out";
};

// ---- Names

TEST_F(ExportTest, ExportNames) {
  // Longer than the room left in the first case. The affixes take 10 + 16 = 26 characters of 80,
  // so 54 of these 60 remain.
  const std::string t60(60, 'T');
  // The second case reaches the lower bound: affixes of 36 + 36 = 72 leave 8 characters, and
  // ABCDEFGHIJKL becomes ABCDEFGH. A title with nothing usable falls back to "article-" and the
  // id, still between the affixes.
  struct Case {
    const char* what;
    std::string id, title, prefix, suffix, want;
  } cases[] = {
      {"10 + 16 leave 54", "r1", t60, "0123456789", "abcdefghijklmnop",
       "0123456789" + t60.substr(0, 54) + "abcdefghijklmnop"},
      {"72 or more leave 8", "r1", "ABCDEFGHIJKL", std::string(36, 'p'), std::string(36, 's'),
       std::string(36, 'p') + "ABCDEFGH" + std::string(36, 's')},
      {"trailing full stops", "r1", "abc...", "", "", "abc"},
      {"inner full stops stay", "r1", "a.b.c.", "", "", "a.b.c"},
      {"tab dropped", "r1", "ab\tcd", "", "", "abcd"},
      {"line feed dropped", "r1", "ab\ncd", "", "", "abcd"},
      {"white space collapsed", "r1", "  a   b  ", "", "", "a b"},
      {"only dropped characters", "r1", " /:*?\t.. ", "pre-", "-suf", "pre-article-r1-suf"},
      {"id without separators", "../../x", "", "", "", "article-....x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh library for each case, since most cases reuse the id r1. It also gives each case an
    // empty output folder, so no name gets a number added.
    ReadingScratch lib;
    lib.run("INSERT INTO articles (id, url, title, content_html, added_at) VALUES (?1, ?2, ?3, '', 0)", c.id,
            "https://example.com/" + c.title, c.title);
    const fs::path out = lib.base() / "out";
    auto e = mirl::reading::export_article(lib.store(), c.id, ExportFormat::Markdown, out, c.prefix, c.suffix);
    ASSERT_TRUE(e.has_value()) << mirl::testing::message(e.error());
    EXPECT_EQ(e->dir, (out / c.want).string());
    EXPECT_EQ(e->path, (out / c.want / (c.want + ".md")).string());
    // The folder must sit directly in the output folder, even for the id that contains "../".
    EXPECT_EQ(fs::path(e->dir).parent_path(), out);
  }
}

TEST(ExportTitle, CutAfterASpaceKeepsTheSpace) {
  // The first eight characters end in a space, and it stays: white space is not trimmed again
  // after the cut.
  EXPECT_EQ(mirl::reading::clean_export_title("abcdefg hij", 8), "abcdefg ");
  // Here the cut leaves "abcdefg." and the full stop at the end is removed, so the result is seven
  // characters long.
  EXPECT_EQ(mirl::reading::clean_export_title("abcdefg.hij", 8), "abcdefg");
  // The limit counts characters, not bytes; these three take nine bytes in UTF-8.
  EXPECT_EQ(mirl::reading::clean_export_title("中文标题很长的标题", 3), "中文标");
}

// ---- Layout

TEST_F(ExportTest, ImgFolderAlwaysAndTheMarkerHoldsTheId) {
  add(Row{});
  const auto e = exported();
  EXPECT_EQ(e.images, 0U);
  EXPECT_TRUE(fs::is_directory(fs::path(e.dir) / "img"));
  // The folder is made even when there is nothing to put in it.
  EXPECT_TRUE(fs::is_empty(fs::path(e.dir) / "img"));
  EXPECT_EQ(read_text(fs::path(e.dir) / ".mirl-export"), "r1\n");
  // The byline is NULL, so there is no author line, while the empty site name still gets its line.
  // The body is converted from the HTML, as no Markdown is stored.
  EXPECT_EQ(read_text(e.path), "# Title\n\n- 来源：\n- 原始链接：https://example.com/a\n\ntext\n");
}

TEST_F(ExportTest, SameArticleTwiceReusesItsFolder) {
  add(Row{});
  const auto first = exported();
  const auto second = exported("r1", ExportFormat::Markdown);
  const auto third = exported("r1", ExportFormat::Html);
  EXPECT_EQ(second.dir, first.dir);
  // The folder is recognised as this article's and used again, so the number goes on the file
  // name.
  EXPECT_EQ(second.path, (fs::path(first.dir) / "Title-2.md").string());
  // No number is needed here, because Title.html does not clash with the two .md files.
  EXPECT_EQ(third.path, (fs::path(first.dir) / "Title.html").string());
  EXPECT_EQ(names_in(first.dir),
            (std::vector<std::string>{".mirl-export", "Title-2.md", "Title.html", "Title.md", "img"}));
}

// Exports of one article started together each get a file of their own:
// no answer names a path another answer names, and every file holds the text.
TEST_F(ExportTest, ExportsAtOnceNameDistinctFiles) {
  add(Row{});
  constexpr int kExports = 6;
  constexpr int kRounds = 8;
  std::vector<std::string> paths;
  for (int round = 0; round < kRounds; ++round) {
    // Releases the six exports together, so that they compete for the same free name.
    std::latch start(kExports);
    // Each thread writes its own slot, and the slots are read after the joins, so no lock is
    // needed.
    std::vector<std::string> answered(kExports);
    std::vector<std::thread> runners;
    for (int k = 0; k < kExports; ++k) {
      runners.emplace_back([&, k] {
        start.arrive_and_wait();
        auto e = mirl::reading::export_article(lib_.store(), "r1", ExportFormat::Markdown, out_, "", "");
        // Errors go into the same list as paths; the prefix lets the later loop tell them apart.
        answered[k] = e ? e->path : "error: " + mirl::testing::message(e.error());
      });
    }
    for (auto& t : runners) t.join();
    paths.insert(paths.end(), answered.begin(), answered.end());
  }
  std::vector<std::string> distinct = paths;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  // Six exports in eight rounds give 48 answers. One repeated path would make the distinct list
  // shorter.
  EXPECT_EQ(distinct.size(), paths.size());
  for (const auto& p : distinct) {
    ASSERT_FALSE(p.starts_with("error: ")) << p;
    EXPECT_EQ(read_text(p), "# Title\n\n- 来源：\n- 原始链接：https://example.com/a\n\ntext\n") << p;
  }
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(out_)) files += e.path().extension() == ".md" ? 1 : 0;
  // The files on disk must match the answers in number, so no export left an extra file behind.
  EXPECT_EQ(files, paths.size());
}

TEST_F(ExportTest, AFileOfTheNameMovesTheFolderOn) {
  add(Row{});
  // A plain file holds the folder's name, so that name cannot be used.
  spit(out_ / "Title", "not a folder");
  const auto e = exported();
  EXPECT_EQ(e.dir, (out_ / "Title-2").string());
  // The number belongs to the folder; the file inside keeps the plain title.
  EXPECT_EQ(e.path, (out_ / "Title-2" / "Title.md").string());
  EXPECT_EQ(read_text(out_ / "Title"), "not a folder");
}

TEST_F(ExportTest, TwoArticlesOfOneTitleNeverShareAFolder) {
  add(row([&](Row& r) {
    r.id = "r1";
    r.url = "https://a.example/1";
    r.html = R"(<img src="images/1.png">)";
  }));
  add(row([&](Row& r) {
    r.id = "r2";
    r.url = "https://a.example/2";
    r.html = R"(<img src="images/1.png">)";
  }));
  spit(image_dir("r1") / "1.png", "first");
  spit(image_dir("r2") / "1.png", "second");
  const auto a = exported("r1");
  // Read before the second export, so that a change to the first article's file would show below.
  const std::string a_text = read_text(a.path);
  const auto b = exported("r2");
  EXPECT_EQ(a.dir, (out_ / "Title").string());
  EXPECT_EQ(b.dir, (out_ / "Title-2").string());
  EXPECT_EQ(read_text(out_ / "Title" / "img" / "1.png"), "first");
  EXPECT_EQ(read_text(a.path), a_text);
  EXPECT_EQ(read_text(out_ / "Title-2" / "img" / "1.png"), "second");
  // The marker holds the second id, which is how a later export of that article can find its own
  // folder.
  EXPECT_EQ(read_text(out_ / "Title-2" / ".mirl-export"), "r2\n");
  // A folder of the name without a marker is someone else's too.
  fs::create_directories(out_ / "Other");
  add(row([&](Row& r) {
    r.id = "r3";
    r.title = "Other";
    r.url = "https://a.example/3";
  }));
  EXPECT_EQ(exported("r3").dir, (out_ / "Other-2").string());
}

// ---- Library images

TEST_F(ExportTest, LibraryImagesAreCopiedAndRewritten) {
  add(row([&](Row& r) {
    // The sources mix ones to copy (a subfolder, an upper-case SRC, a padded data-src) with ones
    // to leave alone: single-quoted or unquoted values, a path that climbs out, a missing file and
    // web addresses.
    r.html = R"(<img src="images/sub/a.png"><img SRC="images/b.png"><img data-src=" images/c.png ">)"
             R"(<img src='images/b.png'><img src=images/b.png><img src="images/../x.png">)"
             R"(<img src="images/missing.png"><img src="img.png"><img src="HTTP://h.example/a.png">)"
             R"(<img src="//h.example/a.png">)";
    r.markdown = "![b](images/b.png) ![x](images/../x.png)";
  }));
  spit(image_dir() / "sub" / "a.png", "A");
  spit(image_dir() / "b.png", "B");
  spit(image_dir() / "c.png", "C");
  // The file exists, so images/../x.png is refused for its path and not because nothing is there.
  spit(lib_.root() / "images" / "x.png", "outside");
  const auto e = exported("r1", ExportFormat::Html);
  // Three files: sub/a.png, b.png and c.png. The repeated mentions of b.png do not add to the
  // count.
  EXPECT_EQ(e.images, 3U);
  EXPECT_EQ(read_text(fs::path(e.dir) / "img" / "sub" / "a.png"), "A");
  EXPECT_EQ(read_text(fs::path(e.dir) / "img" / "b.png"), "B");
  EXPECT_EQ(names_in(fs::path(e.dir) / "img"), (std::vector<std::string>{"b.png", "c.png", "sub"}));
  EXPECT_EQ(names_in(e.dir), (std::vector<std::string>{".mirl-export", "Title.html", "img"}));
  const std::string page = read_text(e.path);
  // Counts matches, because some sources must appear an exact number of times, which a simple
  // search would not show.
  const auto count = [&](std::string_view what) {
    int n = 0;
    for (auto at = page.find(what); at != std::string::npos; at = page.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(R"(src="img/sub/a.png")"), 1) << page;
  EXPECT_EQ(count(R"(src="img/b.png")"), 1) << page;     // the SRC one
  // The page shows these two with double quotes although they were written without them, so the
  // sources are matched before the HTML is written out anew.
  EXPECT_EQ(count(R"(src="images/b.png")"), 2) << page;  // single-quoted and unquoted stay
  EXPECT_EQ(count(R"(src="images/../x.png")"), 1) << page;
  EXPECT_EQ(count(R"(src="images/missing.png")"), 1) << page;
  EXPECT_EQ(count(R"(src="HTTP://h.example/a.png")"), 1) << page;
}

// A write that fails part way (a file size limit in a child process stands in
// for a full disk) leaves nothing under the final name, for the article file
// and a copied image alike, and no temporary file either.
TEST_F(ExportTest, AFailedWriteLeavesNoPartialFile) {
  std::string html, markdown;
  // Grows both texts well past the 64 KiB limit set below, so the article file cannot fit in
  // either format.
  for (int i = 0; html.size() < 200 * 1024; ++i) {
    const std::string words = "Paragraph " + std::to_string(i) + " of a long made-up story about lanterns and tides. ";
    html += "<p>" + words + words + words + "</p>";
    markdown += words + words + words + "\n\n";
  }
  add(row([&](Row& r) {
    r.html = "<img src=\"images/big.png\">" + html;
    r.markdown = "![big](images/big.png)\n\n" + markdown;
  }));
  // The image is over the limit too, so its copy also fails part way.
  spit(image_dir() / "big.png", "\x89PNG" + std::string(100 * 1024, 'p'));
  constexpr rlim_t kLimit = 64 * 1024;
  // Runs in a child process because the limit and the ignored signal hold for a whole process;
  // here they end with the child. Its answer comes back as text.
  const auto answer = mirl::testing::run_in_child(
      [&]() -> std::string {
        // Sets the soft and the hard limit alike.
        const rlimit limit{kLimit, kLimit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "no limit";
        ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        std::string out;
        // Both formats are tried, and each adds one line to the answer whether it succeeds or
        // fails.
        for (ExportFormat f : {ExportFormat::Markdown, ExportFormat::Html}) {
          auto e = mirl::reading::export_article(lib_.store(), "r1", f, out_, "", "");
          out += e ? "written " + e->path : mirl::testing::message(e.error());
          out += "\n";
        }
        return out;
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(answer.has_value());
  // Two lines mean that both exports were reached. The "no limit" answer has no line end and would
  // fail here.
  EXPECT_EQ(std::count(answer->begin(), answer->end(), '\n'), 2) << *answer;
  EXPECT_EQ(answer->find("written"), std::string::npos) << *answer;
  // The system's text for EFBIG, which shows that the exports failed for the intended reason.
  EXPECT_NE(answer->find("File too large"), std::string::npos) << *answer;
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(out_)) {
    // Folders are skipped, so an empty img folder may remain. A temporary file would be listed
    // under whatever name it had.
    if (e.is_regular_file()) left.push_back(fs::relative(e.path(), out_).string());
  }
  std::sort(left.begin(), left.end());
  // The marker is far below the limit and is expected to stay; the folder still belongs to the
  // article.
  EXPECT_EQ(left, (std::vector<std::string>{"Title/.mirl-export"}));
}

TEST_F(ExportTest, MarkdownAndHtmlShareOneCopyAndTheUntouchedStayAsWritten) {
  const std::string html =
      R"(<p><img src="images/b.png"><img data-src=" images/b.png "><img src='images/b.png'>)"
      R"(<img src=images/b.png><img src="a.png"><img src="HTTP://h.example/a.png"><img src="//h.example/a.png">)"
      R"(<img src="data:image/png;base64,AAAA"><img src="images/../x.png"></p>)";
  // The Markdown is stored, so the export uses it and not the HTML, and the HTML's many spellings
  // add no images.
  add(row([&](Row& r) {
    r.html = html;
    // The spaces around the first source are dropped in the rewrite; the other two sources must
    // come out as written.
    r.markdown = "![b]( images/b.png )\n![x](images/../x.png)\n![d](data:image/png;base64,AAAA)";
  }));
  spit(image_dir() / "b.png", "B");
  spit(lib_.root() / "images" / "x.png", "outside");
  const auto e = exported();
  EXPECT_EQ(e.images, 1U);
  EXPECT_EQ(names_in(fs::path(e.dir) / "img"), (std::vector<std::string>{"b.png"}));
  EXPECT_EQ(read_text(e.path),
            "# Title\n\n- 来源：\n- 原始链接：https://example.com/a\n\n"
            "![b](img/b.png)\n![x](images/../x.png)\n![d](data:image/png;base64,AAAA)\n");
}

TEST_F(ExportTest, HtmlRewriteKeepsEverythingButTheMadeLocalSources) {
  // Through the image routine alone, so the rewritten HTML is seen unsanitised.
  spit(image_dir() / "b.png", "B");
  mirl::reading::ExportImageContext context;
  // The context is filled by hand, as no export runs here. The img folder is created as well, so
  // the copy has a place to go.
  context.article_image_dir = image_dir();
  context.img_dir = lib_.base() / "img";
  fs::create_directories(context.img_dir);
  EXPECT_EQ(mirl::reading::export_article_image(context, "images/b.png"), "img/b.png");
  // The second call gives the same answer from one memo entry, so a repeated source is not copied
  // again.
  EXPECT_EQ(mirl::reading::export_article_image(context, "images/b.png"), "img/b.png");
  EXPECT_EQ(context.memo.size(), 1U);
  // The library paths fail on a parent step, an empty component, a backslash, a drive prefix or an
  // empty name. The others do not point into the library at all.
  struct Case {
    const char* source;
  } refused[] = {{"images/../x.png"},
                 {"images/..\\x.png"},
                 {"images//x.png"},
                 {"images/\\x.png"},
                 {"images/C:x.png"},
                 {"images/"},
                 {"a.png"},
                 {"https:/"},
                 {"HTTP://h.example/a.png"},
                 {"//h.example/a.png"},
                 {"data:image/png;base64,AAAA"},
                 {"https://h.example/a.png"}};  // no client: web images stay remote
  for (const auto& c : refused) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(mirl::reading::export_article_image(context, c.source), std::nullopt);
  }
  // Refused sources are not remembered; the one entry is still that of b.png.
  EXPECT_EQ(context.memo.size(), 1U);
  EXPECT_EQ(context.counter, 1U);
  EXPECT_EQ(names_in(context.img_dir), (std::vector<std::string>{"b.png"}));
}

TEST_F(ExportTest, WithoutStoredMarkdownTheConverterBodyPointsIntoImg) {
  // With no Markdown given, the export has to convert this HTML.
  add(row([&](Row& r) { r.html = R"(<h2>Head</h2><p>one <img src="images/b.png" alt="pic"></p>)"; }));
  spit(image_dir() / "b.png", "B");
  const auto e = exported();
  const std::string md = read_text(e.path);
  EXPECT_NE(md.find("](img/b.png)"), std::string::npos) << md;
  EXPECT_NE(md.find("Head"), std::string::npos) << md;
  // The rewrite must reach the converted text, since the library's relative path means nothing
  // beside the exported file.
  EXPECT_EQ(md.find("images/b.png"), std::string::npos) << md;
}

// ---- Failures

TEST_F(ExportTest, UnknownIdCreatesNothing) {
  auto e = mirl::reading::export_article(lib_.store(), "x", ExportFormat::Markdown, out_, "", "");
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(mirl::testing::message(e.error()), "阅读记录不存在: x");
  // The article is looked up before any folder is made, so a wrong id leaves no trace on disk.
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(ExportTest, DirUnderAFileIsAnIoError) {
  add(Row{});
  spit(lib_.base() / "file", "x");
  // The parent is a plain file, so this folder cannot be created.
  const fs::path dir = lib_.base() / "file" / "out";
  auto e = mirl::reading::export_article(lib_.store(), "r1", ExportFormat::Html, dir, "", "");
  ASSERT_FALSE(e.has_value());
  // The message names the folder that was asked for, not the file that stands in its way.
  EXPECT_TRUE(mirl::testing::message(e.error()).starts_with("I/O error for " + dir.string() + ": "))
      << mirl::testing::message(e.error());
}

// ---- Reader page

// TZ set for the scope; the C library rereads it on both ends.
class TimeZone {
 public:
  // Setting the variable alone is not enough to rely on: tzset makes the C library take up the new
  // zone.
  explicit TimeZone(const char* tz) : env_("TZ", std::string(tz)) { ::tzset(); }

 private:
  // A member whose sole job is its destructor. Members are destroyed in reverse order, so env_
  // puts TZ back first and this then rereads it.
  struct Reread {
    ~Reread() { ::tzset(); }
  };
  Reread reread_;  // destroyed last, once TZ is back
  mirl::testing::ScopedEnv env_;
};

// The title and address hold characters that HTML must escape. The byline is left unset and the
// site name is empty, to show what the facts line looks like without them.
mirl::reading::ReadingArticleDetail page_article(std::int64_t added_at) {
  mirl::reading::ReadingArticleDetail d;
  d.article.title = R"(A & <b> "q" 'x')";
  d.article.url = R"(https://e.example/?a=1&b="2")";
  d.article.site_name = "";
  d.article.added_at = added_at;
  return d;
}

TEST(ReaderPage, Golden) {
  // The page prints a local date, so the zone is fixed to make time 0 read as 1970-01-01.
  const TimeZone utc("UTC");
  const std::string page = mirl::reading::render_reader_page(page_article(0), "<p>Hello</p>");
  // The apostrophe stays as it is: it needs no escape in text or in a double-quoted attribute.
  const std::string title = "A &amp; &lt;b&gt; &quot;q&quot; 'x'";
  // Compares the whole page, so a change to the template has to be made here too. Adding or
  // removing lines also moves the numbers that page_line callers use.
  EXPECT_EQ(page,
            "<!DOCTYPE html>\n"
            "<html lang=\"zh-CN\">\n"
            "<head>\n"
            "<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<title>" +
                title +
                "</title>\n"
                "<style>\n"
                "body { max-width: 720px; margin: 0 auto; padding: 24px 16px; font: 16px/1.7 -apple-system, "
                "\"PingFang SC\", \"Microsoft YaHei\", sans-serif; color: #222; }\n"
                "header { border-bottom: 1px solid #eee; margin-bottom: 24px; padding-bottom: 12px; }\n"
                "header p { color: #888; font-size: 14px; }\n"
                "img { max-width: 100%; }\n"
                "blockquote { color: #666; border-left: 3px solid #ddd; margin-left: 0; padding-left: 12px; }\n"
                "</style>\n"
                "</head>\n"
                "<body>\n"
                "<header>\n"
                "<h1>" +
                title +
                "</h1>\n"
                "<p> ·  · 1970-01-01 · <a href=\"https://e.example/?a=1&amp;b=&quot;2&quot;\">原文链接</a></p>\n"
                "</header>\n"
                "<main>\n"
                "<p>Hello</p>\n"
                "</main>\n"
                "</body>\n"
                "</html>\n");
}

// Line 18 (the facts) and line 21 (the content) of a page.
std::string page_line(const std::string& page, int number) {
  // Lines count from 1, so number - 1 line ends are skipped. The page must have that many lines:
  // npos + 1 is 0, which would start the search over from the top.
  std::size_t at = 0;
  for (int i = 1; i < number; ++i) at = page.find('\n', at) + 1;
  return page.substr(at, page.find('\n', at) - at);
}

TEST(ReaderPage, DateIsTheLocalCalendarDay) {
  // Time 0 is still the evening before in New York. The value -1 checks that times before 1970
  // round down, since dropping the fraction would give 1970-01-01. In Shanghai 1,700,000,000,000
  // is 06:13 on the 15th, while UTC is still on the 14th.
  struct Case {
    const char* tz;
    std::int64_t ms;
    const char* date;
  } cases[] = {{"UTC", 0, "1970-01-01"},
               {"America/New_York", 0, "1969-12-31"},
               {"UTC", -1, "1969-12-31"},
               {"Asia/Shanghai", 1'700'000'000'000, "2023-11-15"},
               {"America/New_York", -86'400'001, "1969-12-30"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    // Lives for one pass of the loop, so each case starts from the restored zone.
    const TimeZone tz(c.tz);
    auto d = page_article(c.ms);
    d.article.byline = "B";
    d.article.site_name = "S";
    d.article.url = "u";
    const std::string page = mirl::reading::render_reader_page(d, "");
    EXPECT_EQ(page_line(page, 18), std::string("<p>B · S · ") + c.date + " · <a href=\"u\">原文链接</a></p>");
  }
}

TEST(ReaderPage, ContentIsSanitisedAndEmptyStaysEmpty) {
  const TimeZone utc("UTC");
  const std::string page = mirl::reading::render_reader_page(
      page_article(0), R"html(<p>ok</p><script>alert(1)</script><img src="img/1.png" onerror="alert(2)">)html");
  // Just the content line is searched, so words in the page's own head or style cannot affect the
  // result.
  const std::string line = page_line(page, 21);
  EXPECT_EQ(line.find("script"), std::string::npos) << line;
  EXPECT_EQ(line.find("onerror"), std::string::npos) << line;
  EXPECT_NE(line.find("<p>ok</p>"), std::string::npos) << line;
  // The relative source must survive the sanitiser, or exported pages would lose their images.
  EXPECT_NE(line.find("src=\"img/1.png\""), std::string::npos) << line;
  const std::string empty = mirl::reading::render_reader_page(page_article(0), "");
  EXPECT_EQ(page_line(empty, 20), "<main>");
  // Empty content still takes up its line, so the page keeps its number of lines.
  EXPECT_EQ(page_line(empty, 21), "");
  EXPECT_EQ(page_line(empty, 22), "</main>");
}

// ---- Reference note and index

class ReferenceTest : public ExportTest {
 protected:
  void link(const std::string& id, const std::string& table, const std::string& ref, const std::string& label,
            std::int64_t at) {
    // Table and column names cannot be bound as parameters, so they are joined into the statement;
    // the values are bound.
    const std::string column = table == "article_project_links" ? "project_ref" : "task_ref";
    lib_.run("INSERT INTO " + table + " (article_id, " + column + ", label, created_at) VALUES (?1, ?2, ?3, ?4)", id,
             ref, label, at);
  }
  std::string note(std::string_view id = "r1") {
    auto n = mirl::reading::export_reference_note(lib_.store(), id);
    EXPECT_TRUE(n.has_value()) << (n ? "" : mirl::testing::message(n.error()));
    return n ? *n : std::string();
  }
  std::string index(std::string_view ref) {
    auto n = mirl::reading::export_project_reading_index(lib_.store(), ref);
    EXPECT_TRUE(n.has_value()) << (n ? "" : mirl::testing::message(n.error()));
    return n ? *n : std::string();
  }
};

TEST_F(ReferenceTest, NoteWithoutBylineContextOrLinks) {
  add(row([&](Row& r) {
    // The colon has no space after it, so YAML reads this as plain text and the title needs no
    // quotes.
    r.title = "a:b";
    r.site = "Site";
    r.added_at = 1700000000123;
  }));
  // No author line and no link sections appear, and the text ends without a line end. Empty
  // context fields show a placeholder, and captured_at is the stored number of milliseconds.
  EXPECT_EQ(note(),
            "---\ntype: reading\ntitle: a:b\nurl: https://example.com/a\nparse_status: ok\n"
            "captured_at: 1700000000123\n---\n\n# a:b\n\n- 来源：Site\n- 原始链接：https://example.com/a\n"
            "\n# 收藏原因\n\n（未填写）\n\n# 未来关注点\n\n（未填写）\n\n# 复访条件\n\n（未填写）\n\n"
            "# 阅读笔记\n\n（未填写）");
}

TEST_F(ReferenceTest, NoteWithContextAndLinks) {
  add(row([&](Row& r) {
    // Empty but not NULL, so the note has an author line with nothing after it.
    r.byline = "";
    // Blanks count as content: they are printed as stored and not replaced by the placeholder.
    r.saved_reason = "   ";
  }));
  lib_.run("UPDATE articles SET focus_questions = 'Q', revisit_condition = 'R', personal_notes = 'N' WHERE id = 'r1'");
  link("r1", "article_project_links", "p", "label", 1);
  // An empty label leaves out the parentheses, giving "- q" where the first link gives "-
  // p（label）".
  link("r1", "article_project_links", "q", "", 2);
  // The label of a task link does not appear in the note.
  link("r1", "article_task_links", "t1", "ignored", 3);
  EXPECT_EQ(note(),
            "---\ntype: reading\ntitle: Title\nurl: https://example.com/a\nparse_status: ok\n"
            "captured_at: 0\n---\n\n# Title\n\n- 作者：\n- 来源：\n- 原始链接：https://example.com/a\n"
            "\n# 收藏原因\n\n   \n\n# 未来关注点\n\nQ\n\n# 复访条件\n\nR\n\n# 阅读笔记\n\nN"
            "\n# 关联项目\n\n- p（label）\n- q\n\n# 关联任务\n\n- t1\n");
  auto missing = mirl::reading::export_reference_note(lib_.store(), "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(mirl::testing::message(missing.error()), "阅读记录不存在: x");
}

TEST_F(ReferenceTest, FrontmatterTitlesReadBackUnchanged) {
  // Each title would be misread if written bare or sits close to one that would: indicators,
  // comment signs, outer spaces, line breaks, and words or numbers that YAML gives another type.
  const char* titles[] = {"a:b", "a: b", "#x",    "- x",         "[x]",  "x\ny",      "true",  "2024", " x",
                          "x ",  "it's", "\"q\"", "back\\slash", "a #b", "tab\there", "~",     "Yes",  "null",
                          "-1",  ".5",   "",      "{x}",         "*x",   "&x",        "!x",    "|x",   ">x",
                          "%x",  "@x",   "`x",    "?x",          ",x",   "x:",        "é \x7f"};
  int n = 0;
  for (const char* t : titles) {
    SCOPED_TRACE(t);
    const std::string id = "r" + std::to_string(++n);
    add(row([&](Row& r) {
      r.id = id;
      r.title = t;
      r.url = "https://example.com/" + id;
    }));
    const std::string text = note(id);
    // The search starts at 4, just past the opening "---" and its line end.
    const auto end = text.find("\n---\n", 4);
    ASSERT_NE(end, std::string::npos);
    // The length end - 3 takes the characters from 4 to end inclusive, so the last entry keeps its
    // line end.
    auto doc = mirl::yaml::read_document(text.substr(4, end - 3));
    ASSERT_TRUE(doc.has_value()) << text;
    ASSERT_TRUE(doc->is_mapping()) << text;
    // Five entries: type, title, url, parse_status and captured_at. A title that broke out of its
    // line would change the number or stop the parse.
    ASSERT_EQ(doc->entries.size(), 5U) << text;
    EXPECT_EQ(doc->entries[1].key.text, "title");
    // Titles such as "true", "2024" and "null" must come back as strings, not as values of another
    // type.
    EXPECT_TRUE(doc->entries[1].value.is_string()) << text;
    EXPECT_EQ(doc->entries[1].value.text, t);
    EXPECT_EQ(doc->entries[0].value.text, "reading");
  }
  EXPECT_EQ(mirl::reading::yaml_scalar("a:b"), "a:b");
  // A line break forces double quotes and is written as an escape, which keeps the title on one
  // line.
  EXPECT_EQ(mirl::reading::yaml_scalar("x\ny"), "\"x\\ny\"");
}

TEST_F(ReferenceTest, IndexWithoutArticles) {
  add(Row{});
  // The article is linked to a different project, so this also shows that the index selects by
  // project. Both headings stay, each with its own placeholder.
  link("r1", "article_project_links", "other", "", 1);
  EXPECT_EQ(index("p"), "# Reading References\n\n## 待阅读\n\n（无）\n\n## 已阅读\n\n（无）\n");
}

TEST_F(ReferenceTest, IndexSplitsByProgressNewestFirst) {
  // Progress 99 still counts as unread and 100 as read. Among the unread, c was added at 2 and a
  // at 1, so c comes first. The newest article, d, belongs to project q and is left out.
  struct Listed {
    const char* id;
    std::int64_t added_at, progress;
    const char* reason;
  } listed[] = {{"a", 1, 99, "why"}, {"b", 3, 100, ""}, {"c", 2, 0, ""}, {"d", 4, 50, ""}};
  for (const auto& l : listed) {
    add(row([&](Row& r) {
      r.id = l.id;
      // Turns the id into a capital letter, so "a" gets the title "A" and headings are easy to
      // match to ids.
      r.title = static_cast<char>(l.id[0] - 'a' + 'A');
      r.url = std::string("https://e/") + l.id;
      r.added_at = l.added_at;
      r.progress = l.progress;
      r.saved_reason = l.reason;
    }));
  }
  // The links share one creation time, so the order in the index cannot come from them and must
  // come from added_at.
  for (const char* id : {"a", "b", "c"}) link(id, "article_project_links", "p", "", 1);
  link("d", "article_project_links", "q", "", 1);
  EXPECT_EQ(index("p"),
            "# Reading References\n\n## 待阅读\n\n"
            "### C\n\n- URL: https://e/c\n- 收藏原因：（未填写）\n- Bresk: reading://c\n\n"
            "### A\n\n- URL: https://e/a\n- 收藏原因：why\n- Bresk: reading://a\n\n"
            "## 已阅读\n\n"
            "### B\n\n- URL: https://e/b\n- 收藏原因：（未填写）\n- Bresk: reading://b\n\n");
}

}  // namespace
}  // namespace reading_export_test
