/*
 * Checks lookup, decoding and content types against tables compiled into the test program. The
 * fixture table is compared with its source folder, read back from disk as the expected values, so
 * folder and table must stay in step. The last test turns to the program's own table and compares
 * it with the web folder when that is present.
 */
#include "mirl/desktop/config/embedded_files.hpp"
#include "mirl/desktop/config/web_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

// Declared at global scope because a declaration inside the namespace would name a different
// function.
const mirl::desktop::config::EmbeddedFileTable& fixture_web_files();

namespace mirl::desktop::config {
namespace {

namespace fs = std::filesystem;

// Binary mode prevents line-ending translation, so the comparison with decoded bytes is exact.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Builds keys in the table's form, with a leading slash and forward slashes, such as
// "/deep/nested/big.bin". Directories are skipped, as they have no record.
std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> keys;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) keys.insert("/" + e.path().lexically_relative(root).generic_string());
  }
  return keys;
}

TEST(EmbeddedFiles, OneRecordPerFileAndEveryEntryDecodesToItsBytes) {
  const auto& table = fixture_web_files();
  const fs::path root = MIRL_WEB_FIXTURE_DIR;
  const auto keys = files_under(root);
  // Equal counts, plus a hit for each file below, rule out surplus records as well as missing
  // ones.
  ASSERT_EQ(table.files().size(), keys.size());
  for (const auto& key : keys) {
    const EmbeddedFile* f = table.find(key);
    ASSERT_NE(f, nullptr) << key;
    EXPECT_EQ(f->key_view(), key);
    const auto bytes = decode(*f);
    ASSERT_TRUE(bytes.has_value()) << key << ": " << bytes.error();
    // Without substr(1) the key would be an absolute path, and root / key would discard root.
    EXPECT_EQ(*bytes, slurp(root / key.substr(1))) << key;
  }
  // An empty file must decode to success with no bytes, which is distinct from an error.
  const auto empty = decode(*table.find("/empty.txt"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  const auto big = decode(*table.find("/deep/nested/big.bin"));
  ASSERT_TRUE(big.has_value());
  // This is 5,242,880 bytes; if the data shrinks more than fourfold, decode has to enlarge its
  // buffer on the way.
  EXPECT_EQ(big->size(), 5u << 20);
}

TEST(EmbeddedFiles, IdenticalFilesShareOneStream) {
  const auto& table = fixture_web_files();
  const EmbeddedFile* a = table.find("/icon-512.png");
  const EmbeddedFile* b = table.find("/favicon.png");
  const EmbeddedFile* c = table.find("/favicon-dark.png");
  ASSERT_TRUE(a && b && c);
  // Equal addresses, not just equal bytes, show that the names refer to one stored stream.
  EXPECT_EQ(a->data, b->data);
  EXPECT_EQ(a->data, c->data);
  EXPECT_EQ(a->data_len, c->data_len);
  // Different content never shares.
  std::set<const unsigned char*> streams;
  // The set drops repeated addresses. Three names on one stream leave two fewer addresses than
  // records, so any further sharing would fail the count.
  for (const auto& f : table.files()) streams.insert(f.data);
  EXPECT_EQ(streams.size(), table.files().size() - 2);
}

TEST(EmbeddedFiles, LookupIsExact) {
  const auto& table = fixture_web_files();
  // Near misses in case, slashes and length, plus bare folders: the lookup does not normalise
  // keys.
  for (const char* miss : {"/nope", "index.html", "/INDEX.HTML", "/index.html/", "//index.html", "/index.htm",
                           "/assets", "/assets/", "", "/"}) {
    EXPECT_EQ(table.find(miss), nullptr) << miss;
  }
  // "/index.html" has 11 characters, so length 12 takes in the zero byte and makes a different
  // key.
  EXPECT_EQ(table.find(std::string_view("/index.html\0", 12)), nullptr);
  EXPECT_NE(table.find("/index.html"), nullptr);
}

TEST(EmbeddedFiles, CorruptStreamIsAnErrorNotACrash) {
  static const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff, 0x00};
  const EmbeddedFile bad{"/x", 2, junk, sizeof junk};
  EXPECT_FALSE(decode(bad).has_value());
  const auto& good = *fixture_web_files().find("/index.html");
  // One byte short, the stream cannot finish, and decode must return an error rather than partial
  // text.
  const EmbeddedFile cut{"/x", 2, good.data, good.data_len - 1};
  EXPECT_FALSE(decode(cut).has_value());
}

TEST(EmbeddedFiles, ContentTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-BKwssN5A.js", "text/javascript; charset=utf-8"},
      {"/assets/index-BvJb_Owo.css", "text/css; charset=utf-8"},
      {"/icon-192.png", "image/png"},
      {"/logo.svg", "image/svg+xml"},
      {"/manifest.webmanifest", "application/manifest+json"},
      {"/data.json", "application/json"},
      {"/font.woff2", "font/woff2"},
      {"/favicon.ico", "image/x-icon"},
      {"/notes.txt", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/noext", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/.js", "application/octet-stream"},
  };
  // "/archive.tar.gz" is judged by "gz" alone, which is not in the list, so it gets the generic
  // type.
  for (const auto& [key, type] : cases) EXPECT_EQ(content_type(key), type) << key;
}

// The table the program embeds decodes without its folder (the bytes are
// compiled in) and matches that folder's host page.
TEST(EmbeddedFiles, ProgramTableServesTheHostPage) {
  const auto& table = embedded_web_files();
  const EmbeddedFile* index = table.find("/index.html");
  ASSERT_NE(index, nullptr);
  const auto bytes = decode(*index);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_NE(bytes->find("<div id=\"root\"></div>"), std::string::npos);
  // The folder may be absent where the test runs; the checks above need only the compiled bytes.
  const fs::path web = MIRL_WEB_DIR;
  if (fs::exists(web / "index.html")) {
    EXPECT_EQ(*bytes, slurp(web / "index.html"));
    EXPECT_EQ(table.files().size(), files_under(web).size());
  }
}

}  // namespace
}  // namespace mirl::desktop::config
