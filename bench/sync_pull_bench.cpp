// A reading server on loopback for the pull benchmark: 1,000 articles of 3
// images each, every answer 5 ms late.
//   sync_pull_bench --serve DIR   serves; writes DIR/port and the curl
//                                 configs DIR/details.curl, DIR/images.curl;
//                                 ends when standard input closes
//   sync_pull_bench --pull BASE   one run into the empty library of
//                                 $MIRL_READING_STORE; prints "ms pulled errors"
//                                 and each error line

#define CPPHTTPLIB_THREAD_POOL_COUNT 96  // idle keep-alive connections hold a thread each
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "commands/desktop_handle.hpp"
#include "mirl/reading/records.hpp"
#include "reading/records_json.hpp"
#include "sync/run.hpp"

namespace {

// The list, the detail answers and the curl configs all take their article count, image count or
// numbering from these, so the three stay in step.
constexpr int kArticles = 1000;
constexpr int kImages = 3;
constexpr auto kDelay = std::chrono::milliseconds(5);
constexpr const char* kToken = "bench-token";

// The leading s matters: the detail route matches s followed by digits and turns the digits back
// into the index. Article 7 is s7, and a request for /articles/s7 captures 7.
std::string id_of(int i) { return "s" + std::to_string(i); }

// Built from the index alone, so an article's entry in the list and its detail answer carry the
// same fields. The added_at values differ by one per article: the last, index 999, gets
// 1'700'000'000'999.
mirl::reading::ReadingArticle summary(int i) {
  mirl::reading::ReadingArticle a;
  a.id = id_of(i);
  a.url = "https://news.test/" + std::to_string(i);
  a.title = "Article " + std::to_string(i);
  a.site_name = "News";
  a.excerpt = "An excerpt of the article.";
  a.word_count = 800;
  a.reading_minutes = 4;
  a.added_at = 1'700'000'000'000 + i;
  a.parse_status = "ok";
  a.kind = "article";
  return a;
}

// Runs anew for each detail request, after the delay, so its cost comes on top of the 5 ms. The
// image sources are relative and count from 1: images/1.png to images/3.png.
std::string detail_body(int i) {
  mirl::reading::ReadingArticleDetail d;
  d.article = summary(i);
  for (int p = 0; p < 8; ++p) d.content_html += "<p>Paragraph " + std::to_string(p) + " of a pulled article.</p>";
  for (int k = 1; k <= kImages; ++k) d.content_html += "<img src=\"images/" + std::to_string(k) + ".png\">";
  d.context = mirl::reading::reading_context_default();
  std::string out;
  mirl::desktop::serialize_article_detail(out, d);
  return out;
}

// Binding comes first because the port is needed for the addresses in the curl configs; listening
// begins only after the inner block has closed all the files. The handlers hold references to
// locals of this function, which is sound because the server thread is joined before they go away.
int serve(const std::string& dir) {
  std::vector<mirl::reading::ReadingArticle> list;
  for (int i = 0; i < kArticles; ++i) list.push_back(summary(i));
  // Serialized once, before any request, so a list answer costs the delay and the sending only.
  // The serializer appends to the text already there, which is why the closing brace is added
  // afterwards.
  std::string list_body = "{\"articles\":";
  mirl::desktop::serialize_reading_list(list_body, list);
  list_body += "}";
  // A PNG signature with filler behind it, 2,008 bytes in all: enough to carry the type, but no
  // picture that could be decoded.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(2000, 'x');

  httplib::Server s;
  s.Get("/articles", [&](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(kDelay);
    res.set_content(list_body, "application/json");
  });
  s.Get(R"(/articles/s(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(kDelay);
    res.set_content(detail_body(std::stoi(req.matches[1])), "application/json");
  });
  s.Get(R"(/images/.+)", [&](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(kDelay);
    res.set_content(png, "image/png");
  });
  const int port = s.bind_to_any_port("127.0.0.1");
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  {
    std::ofstream details(dir + "/details.curl"), images(dir + "/images.curl");
    for (int i = 0; i < kArticles; ++i) {
      details << "url = \"" << base << "/articles/" << id_of(i) << "\"\nheader = \"Authorization: Bearer " << kToken
              << "\"\noutput = \"/dev/null\"\n";
      for (int k = 1; k <= kImages; ++k)
        images << "url = \"" << base << "/images/" << id_of(i) << "/" << k << ".png\"\noutput = \"/dev/null\"\n";
    }
    std::ofstream(dir + "/port") << port << "\n";
  }
  std::thread t([&] { s.listen_after_bind(); });
  std::string line;
  // The lines themselves are dropped; the read blocks until end of input, which is the signal to
  // shut down.
  while (std::getline(std::cin, line)) {
  }
  // Must come before the join: the thread returns from listening only once the server is stopped.
  s.stop();
  t.join();
  return 0;
}

class NoEvents : public mirl::desktop::commands::EventSink {
 public:
  // The sync runs without a window here, so whatever it emits is discarded.
  void emit(mirl::desktop::commands::Event) override {}
};

// Answers 2 when the store variable is unset, 1 when the whole run fails, and 0 otherwise, even if
// single articles reported errors; those show in the third number and the lines after it.
int pull(const std::string& base) {
  const char* root = std::getenv("MIRL_READING_STORE");
  if (!root) {
    std::cerr << "MIRL_READING_STORE is not set\n";
    return 2;
  }
  mirl::desktop::commands::DesktopHandle handle(std::make_shared<mirl::desktop::commands::StateRegistry>(),
                                                std::make_shared<NoEvents>());
  // The handle is built before the clock starts, so only run_sync is timed. The cast cuts to whole
  // milliseconds: 812.9 prints as 812.
  const auto start = std::chrono::steady_clock::now();
  auto r = mirl::desktop::sync::run_sync(handle, mirl::reading::ReadingStore{root, {}}, base, kToken);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (!r) {
    std::cerr << r.error() << "\n";
    return 1;
  }
  std::cout << ms.count() << " " << r->pulled << " " << r->errors.size() << "\n";
  for (const auto& e : r->errors) std::cout << e << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Any argument count other than two leaves the mode empty, which falls through to the usage text
  // and status 2.
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode == "--serve") return serve(argv[2]);
  if (mode == "--pull") return pull(argv[2]);
  std::cerr << "usage: sync_pull_bench --serve DIR | --pull BASE\n";
  return 2;
}
