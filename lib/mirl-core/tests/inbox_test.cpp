/*
 * Checks read_capture_inbox against files built byte by byte, comparing the records it returns or
 * the full text of its error, and then checks how capture_inbox_path finds its folder. The string
 * builders frame a payload as a record behind a preamble, and the fixture writes the result into a
 * temporary folder of its own. Table rows reuse the one inbox.md, so a row's write must replace
 * the whole file of the row before. The path test changes HOME for the process and leans on a
 * guard to put it back.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mirl/desktop.hpp"

namespace mirl::desktop {
namespace {

namespace fs = std::filesystem;

class InboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID and a random number keep test programs running side by side out of each
    // other's folder, which TearDown deletes whole.
    dir_ = fs::temp_directory_path() / fmt::format("mirl-inbox-{}-{}", ::getpid(), std::random_device{}());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& bytes) {
    const fs::path p = dir_ / "inbox.md";
    // Opening truncates, so a short row keeps no tail of a longer one, and binary mode leaves the
    // bytes as given. The temporary stream closes at the end of the statement, so the file is
    // complete before its path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  fs::path dir_;
};

// 12 bytes long, which is why stray text right behind it is reported at byte 12.
const std::string kPre = "# Captures\n\n";

// Takes the header fields as raw text and checks none of them, so a row can spoil one field inside
// a sound frame. The two line feeds at the end belong to the record: a file with one of them cut
// off is refused.
std::string rec(std::string_view id, std::string_view at, std::string_view bytes, std::string_view payload) {
  return fmt::format("<!--capture:{} {} {}-->\n{}\n<!--/capture-->\n\n", id, at, bytes, payload);
}

std::string good(std::string_view id = "abc123", std::string_view payload = "hello") {
  // The length counts bytes, not characters: "hello" gives bytes=5.
  return rec(id, "2024-01-02T03:04:05Z", fmt::format("bytes={}", payload.size()), payload);
}

TEST_F(InboxTest, MissingFileAndBarePreambleAreEmpty) {
  // A missing file is an empty inbox, while a file that exists with no bytes is refused for its
  // missing preamble.
  auto missing = read_capture_inbox(dir_ / "nope.md");
  ASSERT_TRUE(missing) << fmt_core_error(missing.error());
  EXPECT_TRUE(missing->empty());
  auto bare = read_capture_inbox(write(kPre));
  ASSERT_TRUE(bare) << fmt_core_error(bare.error());
  EXPECT_TRUE(bare->empty());
}

struct Accepted {
  const char* name;
  std::string file;
  std::vector<std::string> texts;
};

TEST_F(InboxTest, AcceptsWellFormedRecords) {
  const std::string big(65536, 'a');
  // The byte length, not the closing marker, decides where a payload ends. The payload holding
  // markers is 24 bytes long, so the marker inside it is plain data. Header fields may be parted
  // by line feeds, tabs or a no-break space.
  const std::vector<Accepted> cases = {
      {"one record", kPre + good(), {"hello"}},
      {"plus sign", kPre + rec("abc123", "2024-01-02T03:04:05Z", "bytes=+5", "hello"), {"hello"}},
      {"leading zeros", kPre + rec("abc123", "2024-01-02T03:04:05Z", "bytes=005", "hello"), {"hello"}},
      {"empty payload", kPre + rec("abc123", "2024-01-02T03:04:05Z", "bytes=0", ""), {""}},
      {"largest payload", kPre + rec("abc123", "2024-01-02T03:04:05Z", "bytes=65536", big), {big}},
      {"payload holding markers",
       kPre + good("abc123", "a -->\n<!--/capture-->\n\nb"), {"a -->\n<!--/capture-->\n\nb"}},
      {"white space around fields",
       kPre + "<!--capture:\n abc123\t2024-02-29T23:59:59Z \u00a0bytes=2 \n-->\n\xc3\xa9\n<!--/capture-->\n\n", {"\xc3\xa9"}},
      {"two records", kPre + good("abc123", "x") + good("zzz999", "y"), {"x", "y"}},
  };
  for (const auto& c : cases) {
    auto got = read_capture_inbox(write(c.file));
    ASSERT_TRUE(got) << c.name << ": " << fmt_core_error(got.error());
    // Stops here on a wrong count, since the loop below indexes the result by the expected size.
    ASSERT_EQ(got->size(), c.texts.size()) << c.name;
    for (std::size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ((*got)[i].text, c.texts[i]) << c.name;
  }
  auto one = read_capture_inbox(write(kPre + good()));
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)[0].id, "abc123");
  EXPECT_EQ((*one)[0].created_at, "2024-01-02T03:04:05Z");
}

struct Refused {
  const char* name;
  std::string file;
  std::string message;
};

TEST_F(InboxTest, RefusesDamageWithItsMessage) {
  const std::string t = "2024-01-02T03:04:05Z";
  // Rows sit just past a limit where there is one: 65537 bytes against 65536, and
  // 18446744073709551616, which is 2 to the power 64 and one more than 64 bits hold. The unclosed
  // header does contain its closing characters, but a space stands before the line feed. With
  // bytes=1 the two-byte character is cut in half.
  const std::vector<Refused> cases = {
      {"not UTF-8", kPre + good("abc123", "a\xff"), "file is not valid UTF-8"},
      {"byte-order mark", "\xef\xbb\xbf" + kPre, "missing '# Captures' preamble"},
      {"empty file", "", "missing '# Captures' preamble"},
      {"short preamble", "# Captures\n", "missing '# Captures' preamble"},
      {"stray text before record", kPre + "x" + good(), "unexpected content at byte 12"},
      {"unclosed header", kPre + "<!--capture:abc123 " + t + " bytes=5--> \nhello", "record 1 has an unclosed header"},
      {"two fields", kPre + rec("abc123", t, "", "hello"), "record 1 has an invalid header"},
      {"four fields", kPre + rec("abc123", t, "bytes=5 x", "hello"), "record 1 has an invalid header"},
      {"capital in ID", kPre + good("Abc123"), "record 1 has invalid ID 'Abc123'"},
      {"short ID", kPre + good("abc12"), "record 1 has invalid ID 'abc12'"},
      {"ID with dash", kPre + good("abc-123"), "record 1 has invalid ID 'abc-123'"},
      {"numeric offset", kPre + rec("abc123", "2024-01-02T03:04:05+00:00", "bytes=5", "hello"),
       "record 1 has an invalid RFC3339 timestamp"},
      {"fraction", kPre + rec("abc123", "2024-01-02T03:04:05.000Z", "bytes=5", "hello"),
       "record 1 has an invalid RFC3339 timestamp"},
      {"lower-case t", kPre + rec("abc123", "2024-01-02t03:04:05Z", "bytes=5", "hello"),
       "record 1 has an invalid RFC3339 timestamp"},
      {"lower-case z", kPre + rec("abc123", "2024-01-02T03:04:05z", "bytes=5", "hello"),
       "record 1 has an invalid RFC3339 timestamp"},
      {"no such day", kPre + rec("abc123", "2023-02-29T03:04:05Z", "bytes=5", "hello"),
       "record 1 has an invalid RFC3339 timestamp"},
      {"hour 24", kPre + rec("abc123", "2024-01-02T24:00:00Z", "bytes=5", "hello"),
       "record 1 has an invalid RFC3339 timestamp"},
      {"minus sign", kPre + rec("abc123", t, "bytes=-5", "hello"), "record 1 has an invalid byte length"},
      {"letter after digits", kPre + rec("abc123", t, "bytes=5a", "hello"), "record 1 has an invalid byte length"},
      {"no digits", kPre + rec("abc123", t, "bytes=", "hello"), "record 1 has an invalid byte length"},
      {"plus alone", kPre + rec("abc123", t, "bytes=+", "hello"), "record 1 has an invalid byte length"},
      {"beyond 64 bits", kPre + rec("abc123", t, "bytes=18446744073709551616", "hello"),
       "record 1 has an invalid byte length"},
      {"too long", kPre + rec("abc123", t, "bytes=65537", std::string(65537, 'a')), "record 1 exceeds 65536 bytes"},
      {"ends inside a character", kPre + rec("abc123", t, "bytes=1", "\xc3\xa9"),
       "record 1 has a truncated UTF-8 payload"},
      {"past the end", kPre + rec("abc123", t, "bytes=500", "hello"), "record 1 has a truncated UTF-8 payload"},
      {"single final line feed", kPre + good().substr(0, good().size() - 1),
       "record 1 byte length does not end at its closing marker"},
      {"length too short", kPre + rec("abc123", t, "bytes=4", "hello"),
       "record 1 byte length does not end at its closing marker"},
      {"repeated ID", kPre + good("abc123", "x") + good("abc123", "y"), "record 2 repeats capture ID 'abc123'"},
      {"stray byte after last record", kPre + good() + "x",
       fmt::format("unexpected content at byte {}", kPre.size() + good().size())},
      {"second record broken", kPre + good("abc123") + good("ZZZ999"), "record 2 has invalid ID 'ZZZ999'"},
  };
  for (const auto& c : cases) {
    const fs::path p = write(c.file);
    auto got = read_capture_inbox(p);
    // Ends the test if damage is accepted, because error() below needs a failed result.
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind, ErrorKind::CaptureInboxCorrupt) << c.name;
    EXPECT_EQ(fmt_core_error(got.error()), fmt::format("capture inbox {} is corrupt: {}", p.string(), c.message))
        << c.name;
  }
}

TEST_F(InboxTest, OtherReadFailureIsAnIoError) {
  // A path that exists but cannot be read as a file must not pass for the empty inbox of a missing
  // one.
  fs::create_directories(dir_ / "inbox-dir");
  auto got = read_capture_inbox(dir_ / "inbox-dir");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::Io);
  EXPECT_EQ(fmt_core_error(got.error()), fmt::format("I/O error for {}: Is a directory", (dir_ / "inbox-dir").string()));
}

// Puts HOME back when the scope ends, also when a failed ASSERT leaves the test early. The
// optional keeps an unset HOME apart from an empty one.
class HomeGuard {
 public:
  HomeGuard() {
    // Copied into a string, because a later setenv may overwrite the text getenv points to.
    if (const char* h = std::getenv("HOME")) saved_ = h;
  }
  ~HomeGuard() {
    if (saved_) ::setenv("HOME", saved_->c_str(), 1);
    else ::unsetenv("HOME");
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(InboxTest, PathComesFromHomeThenFromPasswd) {
  HomeGuard guard;
  ::setenv("HOME", dir_.c_str(), 1);
  auto from_env = capture_inbox_path();
  ASSERT_TRUE(from_env);
  EXPECT_EQ(*from_env, dir_ / ".mirl" / "inbox.md");
  EXPECT_FALSE(fs::exists(dir_ / ".mirl"));  // nothing is created

  // The entry lives in storage owned by the C library, so it is not freed here.
  passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  // An empty HOME has to count as an unset one: both rounds expect the folder from the passwd
  // entry.
  for (bool unset : {false, true}) {
    if (unset) ::unsetenv("HOME");
    else ::setenv("HOME", "", 1);
    auto from_passwd = capture_inbox_path();
    ASSERT_TRUE(from_passwd);
    EXPECT_EQ(*from_passwd, fs::path(pw->pw_dir) / ".mirl" / "inbox.md");
  }
}

}  // namespace
}  // namespace mirl::desktop
