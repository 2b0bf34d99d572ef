// `reading_export_article`: its checks and answers through the headless
// runner, and in process where a test puts its own exporter in place.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "lib/states.hpp"
#include "mirl/json.hpp"
#include "mirl/reading/db.hpp"
#include "reading/export_command.hpp"
#include "support/command_call.hpp"
#include "support/dispatch_runner.hpp"
#include "util/sqlite.hpp"

namespace reading_export_command_test {
namespace {

namespace fs = std::filesystem;
using mirl::desktop::testing::answer_lines;
using mirl::desktop::testing::DispatchSandbox;

// One article r1 in the sandbox's reading library.
void add_article(const DispatchSandbox& box) {
  // Writes the row directly with SQL, so these tests do not depend on a command that adds
  // articles. A failed ASSERT returns only from this helper, and the calling test goes on without
  // r1.
  auto db = mirl::reading::open_reading_db(mirl::reading::ReadingStore{box.dir() / "reading", {}});
  ASSERT_TRUE(db.has_value());
  auto st = db->prepare(
      "INSERT INTO articles (id, url, title, content_html, added_at) VALUES ('r1', 'https://e.example/a', 'Art', "
      "'<p>x</p>', 0)");
  ASSERT_TRUE(st.has_value());
  ASSERT_TRUE(st->run().has_value());
}

// `args` is put into the request as it stands, so it must already be valid JSON on one line. With
// no answer the count check fails and an empty string is returned, because `front()` on an empty
// vector is undefined.
std::string one_answer(const DispatchSandbox& box, const std::string& args) {
  const auto r = box.run("{\"cmd\":\"reading_export_article\",\"args\":" + args + "}\n");
  const auto lines = answer_lines(r.out);
  EXPECT_EQ(lines.size(), 1U) << r.out << r.err;
  return lines.empty() ? std::string() : lines.front();
}

// Gives a JSON string with its quotes and escapes, so a path can be set into a request or an
// expected answer whatever characters the scratch folder's name holds.
std::string quoted(const std::string& s) {
  std::string out;
  mirl::json::Writer(out).string(s);
  return out;
}

TEST(ReadingExportDispatch, RefusalsBeforeTheExport) {
  DispatchSandbox box;
  add_article(box);
  // `want` is only the beginning of the answer, which lets the "md" row leave out the rest of the
  // format error. The third row has both a blank folder and an unknown id, and so fixes the order:
  // the folder is checked first.
  struct Case {
    const char* what;
    std::string args;
    std::string want;
  } cases[] = {
      {"blank dir", R"({"id":"r1","format":"markdown","dir":"   "})", R"({"err":"保存目录为空"})"},
      {"ideographic space is blank too", R"({"id":"r1","format":"html","dir":"\u3000\t"})",
       R"({"err":"保存目录为空"})"},
      {"blank dir before the unknown id", R"({"id":"x","format":"html","dir":" "})", R"({"err":"保存目录为空"})"},
      {"md refused", R"({"id":"r1","format":"md","dir":"/tmp"})",
       "{\"err\":\"invalid args `format` for command `reading_export_article`: "},
      {"unknown id", R"({"id":"x","format":"markdown","dir":)" + quoted((box.dir() / "out").string()) + "}",
       R"({"err":"阅读记录不存在: x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = one_answer(box, c.args);
    EXPECT_TRUE(got.starts_with(c.want)) << got;
  }
  // The unknown id row named this folder, so the refusal has to come before any folder is created.
  EXPECT_FALSE(fs::exists(box.dir() / "out"));
}

TEST(ReadingExportDispatch, AnswersPathDirImagesIntoTheUntrimmedDir) {
  DispatchSandbox box;
  add_article(box);
  // The spaces around "out" are part of the folder's name. Trimming serves only to detect a blank
  // value; a trimmed path would put the files elsewhere and fail the checks below.
  const std::string dir = (box.dir() / " out ").string();
  // The format may also be given as an object with one key and a null value, and it means the same
  // as the plain string "html". A null prefix counts as none.
  const std::string got =
      one_answer(box, R"({"id":"r1","format":{"html":null},"dir":)" + quoted(dir) + R"(,"prefix":null})");
  // The export makes a subfolder named after the article's title, and the file inside it repeats
  // that name.
  const fs::path folder = fs::path(dir) / "Art";
  EXPECT_EQ(got, "{\"ok\":{\"path\":" + quoted((folder / "Art.html").string()) + ",\"dir\":" + quoted(folder.string()) +
                     ",\"images\":0}}");
  EXPECT_TRUE(fs::is_regular_file(folder / "Art.html"));
  // The image folder is there even though the article has no images and the count is 0.
  EXPECT_TRUE(fs::is_directory(folder / "img"));
}

// In process: the exporter is the test's own.
class ExportSeam : public ::testing::Test {
 protected:
  // Must run before `call`, since there is no dispatcher until then. It is not part of `SetUp`
  // because each test brings its own state and exporter.
  void start(std::shared_ptr<mirl::desktop::ReadingState> reading,
             mirl::desktop::reading_export::ArticleExporter exporter) {
    states_->manage(mirl::desktop::commands::StateKind::Reading, std::move(reading));
    dispatcher_ = std::make_unique<mirl::desktop::commands::Dispatcher>(
        mirl::desktop::commands::DesktopHandle(states_, std::make_shared<mirl::desktop::commands::EventQueue>()));
    mirl::desktop::reading_export::route_reading_export_commands(*dispatcher_, std::move(exporter));
  }
  mirl::desktop::testing::Answer call(std::string_view args) {
    return mirl::desktop::testing::call_command(*dispatcher_, "reading_export_article", args);
  }

  std::shared_ptr<mirl::desktop::commands::StateRegistry> states_ =
      std::make_shared<mirl::desktop::commands::StateRegistry>();
  std::unique_ptr<mirl::desktop::commands::Dispatcher> dispatcher_;
};

// Holds copies in strings, because the exporter receives views that need not outlive the call.
struct Seen {
  std::string id, dir, prefix, suffix;
  mirl::reading::ExportFormat format{};
};

TEST_F(ExportSeam, ArgumentsReachTheExportAsGiven) {
  // Shared with the exporter by value: the dispatcher that keeps the exporter is a member of the
  // fixture and outlives the locals of this test.
  auto seen = std::make_shared<std::vector<Seen>>();
  auto mutex = std::make_shared<std::mutex>();
  auto reading = std::make_shared<mirl::desktop::ReadingState>();
  // The folder does not have to exist, since the exporter below does not touch it and only
  // compares the values it is given.
  reading->store = mirl::reading::ReadingStore{"/lib", {"https://proxy.example/?u=", "tok", nullptr, false}};
  start(reading,
        [seen, mutex](const mirl::reading::ReadingStore& store, std::string_view id, mirl::reading::ExportFormat format,
                      const fs::path& dir, std::string_view prefix,
                      std::string_view suffix) -> mirl::Result<mirl::reading::ArticleExport> {
          const std::lock_guard lock(*mutex);
          EXPECT_EQ(store.root, "/lib");
          EXPECT_EQ(store.image_proxy.base, "https://proxy.example/?u=");  // the store as held
          seen->push_back({std::string(id), dir.string(), std::string(prefix), std::string(suffix), format});
          // Values that match none of the requests, so the answer checked below can only have come
          // from this result.
          return mirl::reading::ArticleExport{"p", "d", 7};
        });
  auto a = call(R"({"id":"r1","format":"markdown","dir":" /x/out "})");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, R"({"path":"p","dir":"d","images":7})");
  // The answers of this call and the next are not looked at; what counts is what the exporter
  // recorded.
  a = call(R"({"id":"r2","format":"html","dir":"d","prefix":"P","suffix":"S"})");
  a = call(R"({"id":"r3","format":"html","dir":"d","prefix":null,"suffix":null})");
  const std::lock_guard lock(*mutex);
  // Ends the test if a call did not reach the exporter, as the lines below index three entries.
  ASSERT_EQ(seen->size(), 3U);
  EXPECT_EQ((*seen)[0].dir, " /x/out ");
  EXPECT_EQ((*seen)[0].format, mirl::reading::ExportFormat::Markdown);
  EXPECT_EQ((*seen)[0].prefix, "");
  EXPECT_EQ((*seen)[0].suffix, "");
  EXPECT_EQ((*seen)[1].prefix, "P");
  EXPECT_EQ((*seen)[1].suffix, "S");
  EXPECT_EQ((*seen)[1].format, mirl::reading::ExportFormat::Html);
  // An explicit null reaches the exporter as an empty string, just like the absent key in the
  // first call.
  EXPECT_EQ((*seen)[2].prefix, "");
  EXPECT_EQ((*seen)[2].suffix, "");
}

TEST_F(ExportSeam, NoLibraryAndAThrowingExport) {
  // A state without a store, and an exporter that throws. Were the exporter reached, the answer
  // would carry "boom" instead of the messages expected below.
  start(std::make_shared<mirl::desktop::ReadingState>(),
        [](const mirl::reading::ReadingStore&, std::string_view, mirl::reading::ExportFormat, const fs::path&,
           std::string_view,
           std::string_view) -> mirl::Result<mirl::reading::ArticleExport> { throw std::runtime_error("boom"); });
  // Both faults are present, a blank folder and no library, and the folder is reported.
  auto a = call(R"({"id":"r1","format":"html","dir":"  "})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "保存目录为空");
  a = call(R"({"id":"r1","format":"html","dir":"/x"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "阅读库不可用：无法确定用户主目录");
}

TEST_F(ExportSeam, AThrowAnswersTheInterruption) {
  auto reading = std::make_shared<mirl::desktop::ReadingState>();
  // With a store present the command gets past the library check and as far as the exporter.
  reading->store = mirl::reading::ReadingStore{"/lib", {}};
  start(reading,
        [](const mirl::reading::ReadingStore&, std::string_view, mirl::reading::ExportFormat, const fs::path&,
           std::string_view,
           std::string_view) -> mirl::Result<mirl::reading::ArticleExport> { throw std::runtime_error("boom"); });
  // The exception does not leave the call: it becomes an error answer, with the text of `what()`
  // after the fixed beginning.
  const auto a = call(R"({"id":"r1","format":"html","dir":"/x"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "另存为任务中断：boom");
}

}  // namespace
}  // namespace reading_export_command_test
