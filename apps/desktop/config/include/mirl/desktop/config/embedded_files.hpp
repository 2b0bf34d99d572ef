#pragma once
// The web interface, compressed into the program at build time and looked up
// by the path the page requests. Nothing here reads the disk.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace mirl::desktop::config {

// Four machine words, so the generated table is plain constant data.
struct EmbeddedFile {
  const char* key;
  std::uint64_t key_len;
  const unsigned char* data;
  std::uint64_t data_len;

  std::string_view key_view() const { return {key, static_cast<std::size_t>(key_len)}; }
};
static_assert(sizeof(EmbeddedFile) == 32);

// The lookup is a two-level perfect hash fixed when the table was generated:
// the key picks a bucket, the bucket's seed picks a slot, the slot names the
// record (or -1); the key is compared on a hit.
class EmbeddedFileTable {
 public:
  constexpr EmbeddedFileTable(std::span<const EmbeddedFile> files,
                              std::span<const std::uint32_t> seeds,
                              std::span<const std::int32_t> slots)
      : files_(files), seeds_(seeds), slots_(slots) {}

  const EmbeddedFile* find(std::string_view key) const;
  std::span<const EmbeddedFile> files() const { return files_; }

 private:
  std::span<const EmbeddedFile> files_;
  std::span<const std::uint32_t> seeds_;
  std::span<const std::int32_t> slots_;
};

// Decompresses one entry as a stream into the returned bytes.
std::expected<std::string, std::string> decode(const EmbeddedFile& entry);

// The Content-Type served for a key, by its extension.
std::string_view content_type(std::string_view key);

// Seeded 64-bit hash shared by the generator and the lookup.
constexpr std::uint64_t embedded_key_hash(std::string_view key, std::uint32_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (static_cast<std::uint64_t>(seed) * 0x9e3779b97f4a7c15ULL);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  // FNV alone mixes the high bits poorly; finish with a splitmix step.
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  h ^= h >> 31;
  return h;
}

}  // namespace mirl::desktop::config
