// Build-time tool: compresses every file of a web build folder and writes a C++
// source holding the table and its perfect-hash lookup.
//
//   embed_web <folder> <output.cpp> <function name> [brotli quality, default 11]

#include "mirl/desktop/config/embedded_files.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using mirl::desktop::config::embedded_key_hash;

namespace {

struct Entry {
  std::string key;
  std::size_t blob;
};

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = std::move(ss).str();
  return !in.bad();
}

bool compress(const std::string& in, std::string& out, int quality) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) size = in.size() + 1024;
  out.resize(size);
  // A window no larger than the file keeps the decoder's ring buffer small,
  // which is most of the cost of serving a small file.
  int lgwin = BROTLI_MIN_WINDOW_BITS;
  while (lgwin < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << lgwin) - 16 < in.size()) ++lgwin;
  if (!BrotliEncoderCompress(quality, lgwin, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return false;
  }
  out.resize(size);
  return true;
}

// Bytes as a string literal: printable characters as they are, the rest as
// three-digit octal escapes (which never swallow a following digit).
void write_literal(std::ostream& os, std::string_view bytes) {
  os << '"';
  std::size_t col = 0;
  for (unsigned char c : bytes) {
    if (col >= 100) {
      os << "\"\n\"";
      col = 0;
    }
    if (c == '"' || c == '\\') {
      os << '\\' << c;
      col += 2;
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      os << c;
      ++col;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      os << buf;
      col += 4;
    }
  }
  os << '"';
}

std::string key_literal(std::string_view key) {
  std::ostringstream os;
  write_literal(os, key);
  return os.str();
}

struct Lookup {
  std::vector<std::uint32_t> seeds;
  std::vector<std::int32_t> slots;
};

// Hash and displace: place the fullest buckets first, each with the first
// seed that sends all its keys to free slots.
bool build_lookup(const std::vector<Entry>& entries, Lookup& out) {
  const std::size_t n = entries.size();
  const std::size_t buckets = std::max<std::size_t>(1, (n + 3) / 4);
  const std::size_t slots = std::max<std::size_t>(1, n + n / 4 + 1);
  std::vector<std::vector<std::size_t>> members(buckets);
  for (std::size_t i = 0; i < n; ++i) members[embedded_key_hash(entries[i].key, 0) % buckets].push_back(i);
  std::vector<std::size_t> order(buckets);
  std::iota(order.begin(), order.end(), 0);
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });

  out.seeds.assign(buckets, 0);
  out.slots.assign(slots, -1);
  for (std::size_t b : order) {
    if (members[b].empty()) continue;
    bool placed = false;
    for (std::uint32_t seed = 1; seed < 10'000'000 && !placed; ++seed) {
      std::vector<std::size_t> taken;
      bool ok = true;
      for (std::size_t i : members[b]) {
        const std::size_t s = embedded_key_hash(entries[i].key, seed) % slots;
        if (out.slots[s] != -1 || std::ranges::find(taken, s) != taken.end()) {
          ok = false;
          break;
        }
        taken.push_back(s);
      }
      if (!ok) continue;
      for (std::size_t k = 0; k < taken.size(); ++k) out.slots[taken[k]] = static_cast<std::int32_t>(members[b][k]);
      out.seeds[b] = seed;
      placed = true;
    }
    if (!placed) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::cerr << "usage: embed_web <folder> <output.cpp> <function name> [quality 0-11]\n";
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path output = argv[2];
  const std::string function = argv[3];
  // The program's tables take the smallest output; a test fixture may trade
  // size for a build that does not spend its time compressing.
  int quality = BROTLI_MAX_QUALITY;
  if (argc == 5) {
    const std::string q = argv[4];
    if (q.empty() || q.size() > 2 || !std::ranges::all_of(q, [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(q) > BROTLI_MAX_QUALITY) {
      std::cerr << "embed_web: quality is 0 to 11: " << q << "\n";
      return 2;
    }
    quality = std::stoi(q);
  }

  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    std::cerr << "embed_web: not a folder: " << root << "\n";
    return 1;
  }

  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (ec) {
    std::cerr << "embed_web: cannot walk " << root << ": " << ec.message() << "\n";
    return 1;
  }
  std::ranges::sort(files);

  std::vector<Entry> entries;
  std::vector<std::string> blobs;
  std::map<std::string, std::size_t> blob_of_content;
  for (const auto& path : files) {
    std::string key = "/" + path.lexically_relative(root).generic_string();
    std::string content;
    if (!read_file(path, content)) {
      std::cerr << "embed_web: cannot read " << path << "\n";
      return 1;
    }
    auto [it, fresh] = blob_of_content.try_emplace(std::move(content), blobs.size());
    if (fresh) {
      std::string packed;
      if (!compress(it->first, packed, quality)) {
        std::cerr << "embed_web: cannot compress " << path << "\n";
        return 1;
      }
      blobs.push_back(std::move(packed));
    }
    entries.push_back({std::move(key), it->second});
  }

  Lookup lookup;
  if (!build_lookup(entries, lookup)) {
    std::cerr << "embed_web: no perfect hash found\n";
    return 1;
  }

  std::ostringstream os;
  os << "// Generated by embed_web from " << root.generic_string() << "; do not edit.\n"
     << "#include \"mirl/desktop/config/embedded_files.hpp\"\n\n"
     << "namespace {\n\n";
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    os << "const unsigned char kBlob" << i << "[] = ";
    write_literal(os, blobs[i]);
    os << ";\n\n";
  }
  os << "constexpr mirl::desktop::config::EmbeddedFile kFiles[] = {\n";
  for (const auto& e : entries) {
    os << "    {" << key_literal(e.key) << ", " << e.key.size() << "u, kBlob"
       << e.blob << ", " << blobs[e.blob].size() << "u},\n";
  }
  if (entries.empty()) os << "    {\"\", 0u, nullptr, 0u},\n";
  os << "};\n\nconstexpr std::uint32_t kSeeds[] = {";
  for (auto s : lookup.seeds) os << s << "u, ";
  os << "};\n\nconstexpr std::int32_t kSlots[] = {";
  for (auto s : lookup.slots) os << s << ", ";
  os << "};\n\n}  // namespace\n\n";
  // A qualified name is defined inside its namespace.
  std::string ns, name = function;
  if (const auto colons = function.rfind("::"); colons != std::string::npos) {
    ns = function.substr(0, colons);
    name = function.substr(colons + 2);
  }
  if (!ns.empty()) os << "namespace " << ns << " {\n\n";
  os << "const mirl::desktop::config::EmbeddedFileTable& " << name << "();\n"
     << "const mirl::desktop::config::EmbeddedFileTable& " << name << "() {\n"
     << "  static const mirl::desktop::config::EmbeddedFileTable table{\n"
     << "      std::span<const mirl::desktop::config::EmbeddedFile>(kFiles, " << entries.size() << "), kSeeds, kSlots};\n"
     << "  return table;\n}\n";
  if (!ns.empty()) os << "\n}  // namespace " << ns << "\n";

  const std::string text = std::move(os).str();
  const fs::path tmp = output.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::cerr << "embed_web: cannot write " << tmp << "\n";
      return 1;
    }
  }
  fs::rename(tmp, output, ec);
  if (ec) {
    std::cerr << "embed_web: cannot write " << output << ": " << ec.message() << "\n";
    return 1;
  }
  return 0;
}
