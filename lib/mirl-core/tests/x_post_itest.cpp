// X posts through loopback post and embedding services; names reach them
// through the resolve seam and the settings record's origins.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "http/test_hooks.hpp"
#include "mirl/reading/fetch.hpp"
#include "mirl/reading/html_text.hpp"
#include "mirl/reading/settings.hpp"
#include "mirl/reading/x_post.hpp"
#include "support/fixture_file.hpp"
#include "support/loopback_server.hpp"
#include "util/regex.hpp"

namespace {

namespace hooks = mirl::http::test_hooks;
using mirl::testing::LoopbackServer;
using namespace std::chrono_literals;

// Getting this body back shows that neither JSON service was used and the link itself was fetched.
constexpr const char* kOrdinaryPage = "<html><body>ordinary page</body></html>";

std::string fixture(const std::string& name) { return mirl::testing::fixture_text("x_post/" + name); }

// What the two services answer: a status and a body each (status 0: refuse
// with 500 and no body, like a dead service would give nothing usable).
struct Answers {
  // The tests fill this struct by position, as {post status, post body, embed status, embed body},
  // so reordering the fields would silently swap the services' answers.
  int post_status = 200;
  std::string post_body;
  int embed_status = 200;
  std::string embed_body;
};

// One loopback server plays the post service, the embedding service and the linked site, told
// apart by path. A test sets the answers, fetches the link and compares the resulting page with
// the exact expected HTML.
class XPostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server must be up first, because its port goes into the resolve overrides, the service
    // origins and the link.
    server_ = std::make_unique<LoopbackServer>([this](httplib::Server& s) {
      s.Get(R"(/i/status/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
        // Handlers run on the server's threads, so the count is atomic and everything else shared
        // with the test body is taken under the mutex. Both services add to the same counter.
        ++json_requests_;
        std::lock_guard lock(mutex_);
        // The flag is only ever set, so it means that at least one post request asked for JSON,
        // not that the latest one did.
        if (req.get_header_value("Accept") == "application/json") accept_json_ = true;
        res.status = answers_.post_status;
        res.set_content(answers_.post_body, "application/json");
      });
      s.Get("/tweet-result", [this](const httplib::Request& req, httplib::Response& res) {
        ++json_requests_;
        std::lock_guard lock(mutex_);
        // Each request overwrites the last, so a test sees the query of the most recent embedding
        // call.
        embed_query_ = req.get_param_value("id") + "|" + req.get_param_value("token") + "|" + req.get_param_value("lang");
        res.status = answers_.embed_status;
        res.set_content(answers_.embed_body, "application/json");
      });
      s.Get("/big/i/status/1", [this](const httplib::Request&, httplib::Response& res) {
        ++json_requests_;
        // The reply is streamed without a declared length, so its size is not known to the client
        // up front. It opens with {"a": and ends with 1} after a long run of spaces, which makes
        // the full body valid JSON: a missing result cannot be put down to a parse error.
        res.set_content_provider("application/json", [this](std::size_t offset, httplib::DataSink& sink) {
          static const std::string chunk(64 * 1024, ' ');
          if (offset == 0) return sink.write("{\"a\":", 5);
          if (offset >= 64 * 1024 * 1024) {  // past what loopback socket buffers hold
            sink.write("1}", 2);
            sink.done();
            return true;
          }
          // A failed write means the client has closed the connection. Returning false ends the
          // stream, and the flag tells the waiting test about it.
          if (!sink.write(chunk.data(), chunk.size())) {
            transfer_cut_ = true;
            return false;
          }
          return true;
        });
      });
      s.Get(R"(/someone/status/(\d+))", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kOrdinaryPage, "text/html; charset=utf-8");
      });
    });
    const std::string port = std::to_string(server_->port());
    hooks::set_resolve_overrides({"posts.test:" + port + ":127.0.0.1", "embed.test:" + port + ":127.0.0.1",
                                  "xsite.test:" + port + ":127.0.0.1"});
    hooks::allow_loopback_port(static_cast<std::uint16_t>(server_->port()));
    auto settings = mirl::reading::default_reading_settings();
    // The site host also appears in generated links, such as the author link of a quoted post,
    // where it is used with https and without the port.
    settings.x_site_host = "xsite.test";
    settings.x_post_hosts = {"xsite.test"};
    settings.x_post_json_origin = "http://posts.test:" + port;
    settings.x_embed_origin = "http://embed.test:" + port;
    // These settings are shared by the whole process, which is why TearDown puts the defaults
    // back.
    mirl::reading::replace_reading_settings(settings);
    link_ = "http://xsite.test:" + port + "/someone/status/123";
  }
  void TearDown() override {
    // The server goes first because its handlers use the mutex, answers and flags of this fixture.
    // Left to the destructor it would outlive them, since it is the first member declared and so
    // the last destroyed. A test that has already reset it does no harm.
    server_.reset();
    hooks::reset();
    mirl::reading::replace_reading_settings(mirl::reading::default_reading_settings());
  }

  // Both services' answers are swapped under one lock, so a handler cannot see a half-replaced
  // set.
  void answer(Answers a) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(a);
  }

  // The page fetch_page makes of the link.
  std::string fetched() {
    // The final address must equal the link even when the content came from a JSON service. On
    // failure the helper returns an empty string, so the caller's comparison fails too.
    auto page = mirl::reading::fetch_page(link_);
    EXPECT_TRUE(page.has_value());
    if (!page) return {};
    EXPECT_EQ(page->final_url, link_);
    return page->html;
  }

  std::unique_ptr<LoopbackServer> server_;
  // Guards answers_, embed_query_ and accept_json_, which the handlers and the test body both
  // touch.
  std::mutex mutex_;
  Answers answers_;
  std::string embed_query_;
  bool accept_json_ = false;
  std::atomic<int> json_requests_{0};
  std::atomic<bool> transfer_cut_{false};
  std::string link_;
};

// The pieces are joined as they are, so callers pass text and attributes already escaped. An empty
// cover_meta stands for a page without a cover image.
std::string page(const std::string& title_text, const std::string& cover_meta, const std::string& attrs,
                 const std::string& body) {
  return "<html><head><title>" + title_text + " on X</title>" + cover_meta +
         "</head><body><article id=\"x-tweet\" " + attrs + ">" + body + "</article></body></html>";
}

const std::string kVideo = "<p>（该推文包含视频，请访问原文查看）</p>";

// Each post is well-formed but unusable: the code is a string, the code is written 200.0, or the
// author name is only an ASCII and an ideographic space. Both services answer 200, so the content
// alone decides that the embedding is used.
TEST_F(XPostTest, TextCodeAndBlankAuthorFallThroughToTheEmbedding) {
  const std::string embed = R"({"user":{"name":"Em","screen_name":"em"},"text":"From embed"})";
  const std::string posts[] = {
      R"({"code":"200","tweet":{"author":{"name":"A","screen_name":"a"},"text":"post"}})",
      R"({"code":200.0,"tweet":{"author":{"name":"A","screen_name":"a"},"text":"post"}})",
      R"({"code":200,"tweet":{"author":{"name":" \u3000","screen_name":"a"},"text":"post"}})",
  };
  for (const auto& post : posts) {
    answer({200, post, 200, embed});
    EXPECT_EQ(fetched(), page("From embed (@em)", "", R"(data-author="Em" data-handle="em" data-title="From embed")",
                              "<p>From embed</p>"))
        << post;
  }
  // The fields read below are written on server threads, so the lock is needed here too.
  std::lock_guard lock(mutex_);
  // The id comes from the end of the link; the token and language are fixed values.
  EXPECT_EQ(embed_query_, "123|x|zh");
  EXPECT_TRUE(accept_json_);
}

// The title is the first line of the text and the cover is the first photo. The video stands
// between two photos in the input, but its notice comes after all figures. "Photo" with a capital
// is not taken as a photo. The embedding answers 404, so the page can only come from the post.
TEST_F(XPostTest, PhotosAndVideo) {
  answer({200,
          R"({"code":200,"tweet":{"author":{"name":"Ann \"A\"","screen_name":"ann"},"text":"Say \"hi\"\n\na < b",
              "url":"https://xsite.test/ann/status/123",
              "media":{"all":[{"type":"photo","url":"https://p/1.jpg"},{"type":"video","url":"v"},
                              {"type":"Photo","url":"no"},{"type":"photo","url":"https://p/2.jpg?a=1&b=\""}]}}})",
          404, ""});
  EXPECT_EQ(fetched(),
            page("Say \"hi\" (@ann)", R"(<meta property="og:image" content="https://p/1.jpg">)",
                 R"(data-author="Ann &quot;A&quot;" data-handle="ann" data-title="Say &quot;hi&quot;")",
                 "<p>Say \"hi\"</p><p>a &lt; b</p><figure><img src=\"https://p/1.jpg\"></figure>"
                 "<figure><img src=\"https://p/2.jpg?a=1&amp;b=&quot;\"></figure>" +
                     kVideo + "<p><a href=\"https://xsite.test/ann/status/123\">查看原推</a></p>"));
}

TEST_F(XPostTest, LongFormArticle) {
  // With article blocks present, the post's own text and photo are left out and the trimmed
  // article title is used. An empty cover address still produces a meta tag, an ftp address gives
  // no link to the original, a block without a type becomes a paragraph, and a quote without an
  // author is credited to "unknown".
  answer({200, R"({"code":200,"tweet":{"author":{"name":"W","screen_name":"w"},"text":"ignored\nlines",
                   "url":"ftp://not-a-web-link",
                   "media":{"all":[{"type":"photo","url":"p.jpg"}]},
                   "article":{"title":"  Long read \n","cover_media":{"media_info":{"original_img_url":""}},
                              "content":{"blocks":[{"type":"header-one","text":"Head"},{"text":"Body"}]}},
                   "quote":{"text":"line1\nline<2>"}}})",
          404, ""});
  EXPECT_EQ(fetched(), page("Long read (@w)", R"(<meta property="og:image" content="">)",
                            R"(data-author="W" data-handle="w" data-title="Long read")",
                            "<h1>Head</h1><p>Body</p><blockquote><p><a href=\"https://xsite.test/unknown\">@unknown</a>: "
                            "line1\nline&lt;2&gt;</p></blockquote>"));

  // An empty block list makes the article count for nothing: title and body come from the post
  // text again. The quote is dropped because its text is blank, and the https address now earns
  // its closing link.
  answer({200, R"({"code":200,"tweet":{"author":{"name":"W","screen_name":"w"},"text":"t","url":"https://l",
                   "article":{"content":{"blocks":[]}},"quote":{"author":{"screen_name":"q"},"text":"  "}}})",
          404, ""});
  EXPECT_EQ(fetched(), page("t (@w)", "", R"(data-author="W" data-handle="w" data-title="t")",
                            "<p>t</p><p><a href=\"https://l\">查看原推</a></p>"));
}

// The embedding accepts an empty author name, which the post service's answer may not have.
// Removing the two listed media links leaves no text, so the title is only the handle. The entry
// whose url is a number and the detail without an image address are passed over.
TEST_F(XPostTest, EmbedTextOfOnlyMediaLinksLeavesAnEmptyBody) {
  answer({500, "", 200, R"({"user":{"name":"","screen_name":"someone"},"text":"https://t.co/a https://t.co/b \n",
                            "entities":{"media":[{"url":"https://t.co/a"},{"url":7},{"url":"https://t.co/b"}]},
                            "mediaDetails":[{"media_url_https":"https://m/1.jpg"},{"type":"x"}]})"});
  const std::string html = fetched();
  EXPECT_EQ(html, page(" (@someone)", R"(<meta property="og:image" content="https://m/1.jpg">)",
                       R"(data-author="" data-handle="someone" data-title="")",
                       "<figure><img src=\"https://m/1.jpg\"></figure>"));
  EXPECT_NE(html.find("<title> (@someone) on X</title>"), std::string::npos);

  // With no image either, the body is completely empty, yet the result is still an X page and not
  // the ordinary one.
  answer({500, "", 200, R"({"user":{"name":"","screen_name":"someone"},"text":"https://t.co/a",
                            "entities":{"media":[{"url":"https://t.co/a"}]}})"});
  EXPECT_EQ(fetched(), page(" (@someone)", "", R"(data-author="" data-handle="someone" data-title="")", ""));
}

TEST_F(XPostTest, UnusableServicesLeadToTheOrdinaryFetch) {
  // The rows cover error statuses with parseable bodies, bodies that are not JSON, an array in
  // place of an object beside a blank text, and answers lacking a handle.
  const Answers cases[] = {
      {404, R"({"code":200})", 404, R"({"user":{}})"},
      {200, "not json", 200, "<html>"},
      {200, "[1]", 200, R"({"user":{"name":"n","screen_name":"s"},"text":"  "})"},
      {200, R"({"code":200,"tweet":{"author":{"name":"a"}}})", 200, R"({"user":{"name":"n"},"text":"t"})"},
  };
  for (const auto& c : cases) {
    answer(c);
    EXPECT_EQ(fetched(), kOrdinaryPage) << c.post_body;
  }
  // The linked page lives on the same server, so stopping it takes away the last fallback as well.
  server_.reset();  // both services dead, and the ordinary fetch fails in the X wording
  auto page = mirl::reading::fetch_page(link_);
  ASSERT_FALSE(page.has_value());
  EXPECT_NE(mirl::fmt_core_error(page.error()).find("解析 X（推特）链接失败："), std::string::npos);
}

TEST_F(XPostTest, EmptyOriginsMakeNoJsonRequest) {
  auto settings = mirl::reading::reading_settings();
  settings.x_post_json_origin.clear();
  settings.x_embed_origin.clear();
  mirl::reading::replace_reading_settings(settings);
  // This post would be usable if it were asked for, so the ordinary page together with a zero
  // count shows that an empty origin switches the request off.
  answer({200, R"({"code":200,"tweet":{"author":{"name":"A","screen_name":"a"},"text":"post"}})", 200, ""});
  EXPECT_EQ(fetched(), kOrdinaryPage);
  EXPECT_EQ(json_requests_.load(), 0);
}

TEST_F(XPostTest, OversizedAnswerIsNothingAndTheTransferIsCut) {
  auto client = mirl::reading::build_page_client();
  ASSERT_TRUE(client.has_value());
  const std::string origin = "http://posts.test:" + std::to_string(server_->port());
  // fetch_json is called directly because fetch_page would hide the missing result behind its
  // fallback.
  EXPECT_EQ(mirl::reading::fetch_json(*client, origin + "/big/i/status/1"), std::nullopt);
  // The server notices the closed connection only on a later write, possibly after fetch_json has
  // returned, so the flag is polled for up to 20 seconds.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!transfer_cut_ && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(transfer_cut_);
}

// Quotes and angle brackets are placed in the handle, the photo address and the quoted handle,
// which between them reach the title, attributes and link text.
TEST_F(XPostTest, HostileHandleAndAddressStayInsideTheirAttributes) {
  answer({200, R"({"code":200,"tweet":{"author":{"name":"N","screen_name":"a\"b><script>"},"text":"hi",
                   "media":{"all":[{"type":"photo","url":"https://p/\"><b>x"}]},
                   "quote":{"author":{"screen_name":"q\"><i>"},"text":"quoted"}}})",
          404, ""});
  const std::string html = fetched();
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(html.find("<i>"), std::string::npos);
  // The attribute part stops at the first raw >, so an unescaped one in the handle would end the
  // match early.
  const mirl::util::Regex x_tweet(R"((?is)<article\s+id="x-tweet"\s+([^>]*?)>(.*?)</article>)");
  const auto m = x_tweet.find(html);
  ASSERT_TRUE(m.has_value());
  // The match must span everything from the article tag to the closing body tag, which shows that
  // the values did not break the element apart.
  EXPECT_EQ(html.substr(m->begin, m->end - m->begin), html.substr(html.find("<article"), html.find("</body>") - html.find("<article")));
  // Reading the attribute back gives the original handle, so escaping loses nothing.
  EXPECT_EQ(mirl::reading::html_attr_value(*m->groups[1], "data-handle"), "a\"b><script>");
  EXPECT_NE(html.find("<title>hi (@a\"b&gt;&lt;script&gt;) on X</title>"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"https://xsite.test/q&quot;&gt;&lt;i&gt;\">@q\"&gt;&lt;i&gt;</a>: quoted"), std::string::npos);
}

TEST_F(XPostTest, LiveShapedAnswerGivesTheGoldenPage) {
  answer({200, fixture("post.json"), 404, ""});
  std::string golden = fixture("post.golden.html");
  // One final newline in the stored file is dropped, since the generated page ends without one.
  if (!golden.empty() && golden.back() == '\n') golden.pop_back();
  EXPECT_EQ(fetched(), golden);
}

}  // namespace
