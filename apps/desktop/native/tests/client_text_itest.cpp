// The texts of HTTP outcomes: a table over built outcomes, then the same
// texts from real requests (a raw socket server for an odd reason phrase).

#include <string>

#include <gtest/gtest.h>

#include "mirl/http.hpp"
#include "support/raw_http_server.hpp"
#include "sync/client_text.hpp"

namespace clienttext_itest {

using namespace mirl::desktop::sync;
using mirl::http::Error;
using mirl::http::ErrorKind;
using mirl::http::Response;
using mirl::desktop::testing::RawHttpServer;

// Checks the wording of HTTP outcomes in two stages. Tables first pass hand-built statuses,
// responses and errors to the text functions; the last test then gets its outcomes from a real
// client, mostly against a raw local server. A response that arrived goes to status_error_text and
// a failed send to request_error_text, each with its URL passed alongside. Whole strings are
// compared, so a change in wording, reason phrase or URL form fails here.
TEST(ClientText, StatusTexts) {
  struct Case {
    int status;
    const char* want;
  } cases[] = {{409, "409 Conflict"}, {404, "404 Not Found"}, {201, "201 Created"}, {418, "418 I'm a teapot"},
               {503, "503 Service Unavailable"}, {599, "599 <unknown status code>"}, {299, "299 <unknown status code>"}};
  for (const auto& c : cases) EXPECT_EQ(status_text(c.status), c.want) << c.status;
}

TEST(ClientText, StatusErrors) {
  const std::string url = "http://127.0.0.1:5/articles";
  struct Case {
    int status;
    const char* reason;
    std::string want;
  } cases[] = {
      {401, "Unauthorized", "HTTP status client error (401 Unauthorized) for url (http://127.0.0.1:5/articles)"},
      {401, "Nope", "HTTP status client error (401 Nope) for url (http://127.0.0.1:5/articles)"},
      {401, "", "HTTP status client error (401 Unauthorized) for url (http://127.0.0.1:5/articles)"},
      {499, "", "HTTP status client error (499 <unknown status code>) for url (http://127.0.0.1:5/articles)"},
      {502, "Bad Gateway", "HTTP status server error (502 Bad Gateway) for url (http://127.0.0.1:5/articles)"},
      {200, "OK", ""},
      {302, "Found", ""},
  };
  // A reason sent by the server wins over the standard phrase: 401 with "Nope" keeps "Nope", while
  // 401 with an empty reason falls back to "Unauthorized" and 499 to the unknown-code placeholder.
  // The 200 and 302 rows expect an empty string, meaning no error.
  for (const auto& c : cases) {
    Response r;
    r.status = c.status;
    r.reason = c.reason;
    EXPECT_EQ(status_error_text(r, url), c.want) << c.status << " " << c.reason;
  }
  Response r;
  r.status = 404;
  // The URL is printed in normalised form: scheme and host in lower case, the default port 80
  // dropped, and /a/../b resolved to /b. No reason is set, so the phrase comes from the status.
  EXPECT_EQ(status_error_text(r, "HTTP://LOCALHOST:80/a/../b"), "HTTP status client error (404 Not Found) for url (http://localhost/b)");
}

TEST(ClientText, RequestErrors) {
  struct Case {
    const char* url;
    ErrorKind kind;
    std::string want;
  } cases[] = {
      {"/articles", ErrorKind::InvalidRequest, "builder error"},
      {"", ErrorKind::InvalidRequest, "builder error"},
      {"localhost:5/articles", ErrorKind::InvalidRequest, "builder error for url (localhost:5/articles)"},
      {"ftp://h/x", ErrorKind::InvalidRequest, "builder error for url (ftp://h/x)"},
      {"http://127.0.0.1:5/articles", ErrorKind::InvalidRequest, "builder error"},  // a header refused
      {"http://127.0.0.1:5/articles", ErrorKind::Connect, "error sending request for url (http://127.0.0.1:5/articles)"},
      {"http://127.0.0.1:5/articles", ErrorKind::Timeout, "error sending request for url (http://127.0.0.1:5/articles)"},
      {"HTTP://Example.TEST/a", ErrorKind::Transport, "error sending request for url (http://example.test/a)"},
      {"http://127.0.0.1:5/articles", ErrorKind::AddressRefused, "error sending request for url (http://127.0.0.1:5/articles)"},
      {"http://127.0.0.1:5/articles", ErrorKind::BodyTooLarge, "服务器的回答过大，已停止读取"},
  };
  // An InvalidRequest text names the URL only when it parses but has a scheme other than http:
  // "localhost:5/articles" reads as scheme "localhost", while "/articles" has none. Connect,
  // Timeout, Transport and AddressRefused share one text. The error's own "curl text" must not
  // appear in any result.
  for (const auto& c : cases) EXPECT_EQ(request_error_text(c.url, Error{c.kind, "curl text"}), c.want) << c.url;
  // Past the cap even when the head had come; the cap is named when known.
  EXPECT_EQ(request_error_text("http://127.0.0.1:5/articles", Error{ErrorKind::BodyTooLarge, "x", true}, 16u << 20),
            "服务器的回答过大（超过 16 MiB），已停止读取");
}

TEST(ClientText, RedirectError) {
  EXPECT_EQ(redirect_error_text("http://Host.test:80/a"), "error following redirect for url (http://host.test/a)");
}

mirl::http::Client any_client() {
  mirl::http::ClientOptions o;
  o.timeout = std::chrono::seconds(10);
  o.address_rule = mirl::http::AddressRule::Any;
  return mirl::http::Client::create(o).value();
}

mirl::http::Request get_request(std::string url) {
  mirl::http::Request r;
  r.url = std::move(url);
  return r;
}

TEST(ClientText, FromRealRequests) {
  const auto client = any_client();
  {
    // A raw reply is needed to put a nonstandard reason on the wire, proving that the client
    // carries "Nope" through to the text.
    RawHttpServer server("HTTP/1.1 401 Nope\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/articles";
    auto r = client.send(get_request(url));
    // Must be an ASSERT, since the next line dereferences the result.
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(status_error_text(*r, url), "HTTP status client error (401 Nope) for url (" + url + ")");
  }
  {
    // A head announcing 900 GB and then closing: an error, not an allocation of that size.
    RawHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: 900000000000\r\nConnection: close\r\n\r\nshort");
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/articles";
    auto r = client.send(get_request(url));
    // Only five body bytes arrive before the close, so the send must fail; which error kind it
    // gives is left open.
    EXPECT_FALSE(r.has_value());
  }
  {
    int port = 0;
    {
      // The inner scope destroys the server before the request is sent, so the port number
      // outlives its listener and the connection should fail.
      RawHttpServer closed("");
      port = closed.port();
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/articles";
    auto r = client.send(get_request(url));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(request_error_text(url, r.error()), "error sending request for url (" + url + ")");
  }
  {
    mirl::http::Request req = get_request("http://127.0.0.1:1/articles");
    // The line break makes the header value invalid, so the send fails although the URL is good,
    // and the text therefore leaves the URL out.
    req.headers.push_back({"Authorization", "Bearer a\nb"});
    auto r = client.send(req);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(request_error_text(req.url, r.error()), "builder error");
    auto foreign = client.send(get_request("localhost:1/articles"));
    ASSERT_FALSE(foreign.has_value());
    EXPECT_EQ(request_error_text("localhost:1/articles", foreign.error()), "builder error for url (localhost:1/articles)");
  }
}

}  // namespace clienttext_itest
