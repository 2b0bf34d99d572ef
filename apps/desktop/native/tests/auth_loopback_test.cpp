// The loopback sign-in's pure pieces: query decoding, the request-line
// checks and the result page.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "auth/loopback.hpp"

namespace authloop_test {

using namespace mirl::desktop::auth;
using Kind = CallbackVerdict::Kind;

// Checks the sign-in callback's text handling without a socket. query_param and percent_decode
// turn a query into values, judge_request_line weighs one request line against the expected state
// and yields a verdict with an error text or a ticket, and login_result_page builds the page that
// login_reply wraps in an HTTP answer. Two of the tests are tables whose rows feed one call each,
// with the input printed on a failure.
TEST(LoopbackQuery, DecodesTicketValues) {
  struct Case {
    const char* query;
    // nullopt means the name is absent, an empty string that it is there without a value.
    std::optional<std::string> ticket;
  } cases[] = {
      {"ticket=a%2Bb", "a+b"},
      {"ticket=a+b", "a b"},
      {"ticket=%zz", "%zz"},
      {"ticket=%4", "%4"},
      {"ticket=%", "%"},
      {"tick%65t=5", "5"},
      {"ticket&ticket=5", "5"},
      {"ticket=1&ticket=2", "1"},
      {"ticket=%E4%BD%A0", "你"},
      {"ticket=%ff", "\uFFFD"},
      {"ticket=%FF", "\uFFFD"},
      {"ticket=", ""},
      {"Ticket=1", std::nullopt},
      {"", std::nullopt},
      {"state=S", std::nullopt},
      {"x=1&&ticket=a=b", "a=b"},
  };
  // Names are decoded before they are compared, so tick%65t matches, but case counts. The first
  // entry with an equals sign wins: a bare ticket is passed over, and of 1 and 2 the answer is 1.
  // Only the first equals sign splits, which leaves a=b whole.
  for (const auto& c : cases) EXPECT_EQ(query_param(c.query, "ticket"), c.ticket) << c.query;
}

TEST(LoopbackQuery, PercentDecodeKeepsOtherBytes) {
  EXPECT_EQ(percent_decode("a%20b%2fc"), "a b/c");
  EXPECT_EQ(percent_decode("100%"), "100%");
  // The first percent sign is followed by %4, not by two hex digits, so it stays and decoding
  // resumes at the next byte, where %41 gives A.
  EXPECT_EQ(percent_decode("%%41"), "%A");
  // A UTF-8 lead byte with nothing after it comes out as the replacement character, so the result
  // is valid UTF-8.
  EXPECT_EQ(percent_decode("\xC3"), "\uFFFD");
}

TEST(LoopbackRequestLine, ChecksInOrder) {
  // 32 characters. The last Mismatch row drops the A and appends a 6, so it has the right length
  // and fails on content alone.
  const std::string s = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  struct Case {
    std::string line;
    Kind kind;
    std::string error = {};
    std::string ticket = {};
  } cases[] = {
      {"GET /auth?ticket=T1&state=" + s + " HTTP/1.1", Kind::Accepted, "", "T1"},
      {"  GET\t/auth?state=" + s + "&ticket=T%201   HTTP/1.1", Kind::Accepted, "", "T 1"},
      {"POST /auth?ticket=T1&state=" + s + " HTTP/1.1", Kind::Invalid, "回跳请求方法不对"},
      {"get /auth?ticket=T1&state=" + s + " HTTP/1.1", Kind::Invalid, "回跳请求方法不对"},
      {"GET /auth HTTP/1.1", Kind::Invalid, "回跳地址缺少票据"},
      {"GET /auth?state=" + s + " HTTP/1.1", Kind::Invalid, "回跳缺少票据"},
      {"GET /auth?ticket=&state=" + s + " HTTP/1.1", Kind::Invalid, "回跳票据为空"},
      {"GET /auth?ticket=T1 HTTP/1.1", Kind::Mismatch},
      {"GET /auth?ticket=T1&state=" + s.substr(1) + " HTTP/1.1", Kind::Mismatch},
      {"GET /auth?ticket=T1&state=" + s.substr(1) + "6 HTTP/1.1", Kind::Mismatch},
      // Anything else a browser asks for is not the callback.
      {"GET /favicon.ico HTTP/1.1", Kind::Stray},
      {"GET /auth/?ticket=T1&state=" + s + " HTTP/1.1", Kind::Stray},
      {"POST /favicon.ico HTTP/1.1", Kind::Stray},
      {"GET", Kind::Stray},
      {"", Kind::Stray},
  };
  for (const auto& c : cases) {
    // The path outweighs the method: a POST to /auth is Invalid, a POST to /favicon.ico is Stray.
    const auto v = judge_request_line(c.line, s);
    EXPECT_EQ(v.kind, c.kind) << c.line;
    EXPECT_EQ(v.error, c.error) << c.line;
    EXPECT_EQ(v.ticket, c.ticket) << c.line;
  }
}

TEST(LoopbackPage, SuccessReplyByteForByte) {
  const std::string page =
      "<!doctype html><html lang=\"zh\"><meta charset=\"utf-8\"><title>登录成功 · Bresk</title><body "
      "style=\"margin:0;display:grid;place-items:center;height:100vh;font:16px/1.5 "
      "-apple-system,BlinkMacSystemFont,'Segoe "
      "UI',sans-serif;background:#faf9f6;color:#1c1b19\"><main style=\"text-align:center;padding:32px\"><div "
      "style=\"font-size:40px;color:#b8860b\">●</div><h1 style=\"font-size:20px;margin:12px "
      "0\">登录成功</h1><p style=\"color:#6b6a66;max-width:28em\">可以关闭这个页面，回到 Bresk "
      "继续。</p></main></body></html>";
  const auto built = login_result_page(true, "登录成功", "可以关闭这个页面，回到 Bresk 继续。");
  EXPECT_TRUE(built.ok);
  EXPECT_EQ(built.html, page);
  // size() counts bytes, as Content-Length must; the Chinese characters take several bytes each.
  EXPECT_EQ(login_reply(built), "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                    std::to_string(page.size()) +
                                    "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + page);
}

TEST(LoopbackPage, FailurePagesUseTheErrorColourAndStatus) {
  const auto page = login_result_page(false, "登录回跳无效", "<b>x</b>");
  EXPECT_FALSE(page.ok);
  EXPECT_NE(page.html.find("color:#b3261e\">●"), std::string::npos);
  // Inserted unescaped, the title twice.
  EXPECT_NE(page.html.find("<p style=\"color:#6b6a66;max-width:28em\"><b>x</b></p>"), std::string::npos);
  EXPECT_NE(page.html.find("<title>登录回跳无效 · Bresk</title>"), std::string::npos);
  EXPECT_NE(page.html.find("0\">登录回跳无效</h1>"), std::string::npos);
  EXPECT_TRUE(login_reply(page).starts_with("HTTP/1.1 400 Bad Request\r\n"));
  // The 404 answer carries the same kind of failure page under its own status line, where
  // login_reply gives a failure 400.
  EXPECT_EQ(not_found_reply(), "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                   std::to_string(login_result_page(false, "登录回跳无效", "回跳路径不对").html.size()) +
                                   "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" +
                                   login_result_page(false, "登录回跳无效", "回跳路径不对").html);
}

}  // namespace authloop_test
