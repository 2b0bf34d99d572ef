// Writes the folder the table tests embed: the shapes a web build has, plus an
// empty file and a large one that needs many decoder rounds.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

// Creates the parent folders and replaces the file; an empty string still leaves an empty file.
// The flush comes before the stream state is read, so an error on bytes that were still buffered
// shows in the result.
static bool put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out.flush());
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_web_fixture <folder>\n";
    return 2;
  }
  const fs::path root = argv[1];
  std::error_code ec;
  // Clears what an earlier run left, so files no longer written here do not stay in the fixture.
  fs::remove_all(root, ec);

  // Half pseudo-random bytes, half repeated text: not trivially compressible,
  // not incompressible either.
  std::string big;
  big.reserve(5u << 20);
  // A fixed start value gives the same bytes on every run. It must not be zero, since the shifts
  // and xors below would then yield zero forever.
  std::uint64_t x = 0x9e3779b97f4a7c15ULL;
  while (big.size() < (5u << 20)) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    if ((x & 1) != 0) {
      for (int i = 0; i < 8 && big.size() < (5u << 20); ++i) big.push_back(static_cast<char>(x >> (i * 8)));
    } else {
      const std::string word = "task-" + std::to_string(x % 97) + " ";
      // Cuts the last word to the room left, so that big ends at exactly 5 << 20 = 5242880 bytes.
      big.append(word.substr(0, std::min(word.size(), (5u << 20) - big.size())));
    }
  }

  std::string icon("\x89PNG\r\n\x1a\n", 8);
  for (int i = 0; i < 3000; ++i) icon.push_back(static_cast<char>((i * 37) ^ (i >> 3)));

  // The explicit lengths keep the zero bytes inside the font and icon literals, where a plain C
  // string would end. Three PNG names get the same bytes, which embed_web stores as one blob. The
  // chain stops at the first file that fails.
  const bool ok =
      put(root / "index.html",
          "<!doctype html>\n<html lang=\"zh-CN\"><head><meta charset=\"UTF-8\"><title>Fixture 页面</title>"
          "<script type=\"module\" src=\"/assets/app.js\"></script></head><body><div id=\"root\"></div></body></html>\n") &&
      put(root / "assets" / "app.js", "export const label = \"速记\";\nconsole.log(label);\n") &&
      put(root / "assets" / "style.css", "body { margin: 0; }\n") &&
      put(root / "manifest.webmanifest", "{\n  \"name\": \"Fixture\"\n}\n") &&
      put(root / "data.json", "{\"a\":1}\n") && put(root / "font.woff2", std::string("wOF2\0\1", 6)) &&
      put(root / "logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n") &&
      put(root / "favicon.ico", std::string("\0\0\1\0", 4)) && put(root / "notes.txt", "plain\n") &&
      put(root / "icon-512.png", icon) && put(root / "favicon.png", icon) &&
      put(root / "favicon-dark.png", icon) && put(root / "empty.txt", "") &&
      put(root / "deep" / "nested" / "big.bin", big);
  if (!ok) {
    std::cerr << "make_web_fixture: cannot write " << root << "\n";
    return 1;
  }
  return 0;
}
