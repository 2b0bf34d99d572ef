/*
 * Loads and saves the device private key, and overwrites the copies it handles once they are done
 * with. read_device_key asks the credential store first and turns to the key file only when that
 * store reports an error; write_device_key saves to the store alone and then removes the file.
 * Text from the store goes through decode_base64_strict, while the file holds the raw key bytes.
 * KeyBytes carries the result and wipes its buffer on release, which the error paths also use to
 * clear partial data.
 */
#include "auth/key_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <openssl/crypto.h>

#include "auth/helpers.hpp"

namespace mirl::desktop::auth {

namespace fs = std::filesystem;

// The old bytes are wiped first, since the vector's own assignment may free or reuse its buffer
// without clearing it. The self check matters: wiping would otherwise empty the source too.
KeyBytes& KeyBytes::operator=(const KeyBytes& other) {
  if (this != &other) {
    wipe();
    bytes_ = other.bytes_;
  }
  return *this;
}

KeyBytes& KeyBytes::operator=(KeyBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

KeyBytes::~KeyBytes() { wipe(); }

// OPENSSL_cleanse is used because a plain memset just before the memory is released may be
// optimised away.
void KeyBytes::wipe() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
}

DeviceKeyStore device_key_store(const std::optional<fs::path>& folder, std::shared_ptr<SecretStore> secrets) {
  DeviceKeyStore s;
  if (folder) s.file = *folder / "device.key";
  // A null store is replaced here, because read_device_key and write_device_key use the pointer
  // without checking it.
  s.secrets = secrets ? std::move(secrets) : std::make_shared<UnavailableSecretStore>();
  return s;
}

namespace {

// Gives -1 for "=" as well, so the decoder has to handle padding before it calls this.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

void wipe_string(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

constexpr off_t kKeyFileReadLimit = 64 << 10;

// The file's bytes; none when it is missing. Only a regular file of this
// user closed to group and others counts: a planted key would sign for us.
std::expected<std::optional<KeyBytes>, std::string> read_key_file(const fs::path& path) {
  const std::string prefix = "读取设备私钥失败：";
  // O_NOFOLLOW makes a symbolic link at the final name fail with ELOOP. O_NONBLOCK keeps the open
  // from waiting on a FIFO, which the regular-file test then refuses.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<KeyBytes>{};
    if (errno == ELOOP) return std::unexpected(prefix + path.string() + " is not a private file of this user");
    return std::unexpected(prefix + std::strerror(errno));
  }
  // The checks use the open descriptor, not the path, so they describe the very file that is read
  // below.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may change errno, so the value is kept before it.
    const int e = errno;
    ::close(fd);
    return std::unexpected(prefix + std::strerror(e));
  }
  // Mode 0600 passes; 0640 leaves 040 under the mask and is refused.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    return std::unexpected(prefix + path.string() + " is not a private file of this user");
  }
  // A key is a few hundred bytes; a huge file is not read into memory.
  if (st.st_size > kKeyFileReadLimit) {
    ::close(fd);
    return std::unexpected(prefix + std::strerror(EFBIG));
  }
  std::vector<unsigned char> bytes;
  unsigned char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      OPENSSL_cleanse(buf, sizeof buf);
      // Takes over the bytes read so far so that its destructor wipes them on return.
      KeyBytes discard(std::move(bytes));
      ::close(fd);
      return std::unexpected(prefix + std::strerror(e));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  OPENSSL_cleanse(buf, sizeof buf);
  ::close(fd);
  return std::optional<KeyBytes>(KeyBytes(std::move(bytes)));
}

}  // namespace

std::expected<KeyBytes, std::string> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string("length is not a multiple of four"));
  std::vector<unsigned char> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    // Padding is accepted only in the last group and only in its third and fourth places. "AA=A"
    // fails as padding at offset 3, "A===" as a bad character at offset 1.
    const bool last = i + 4 == text.size();
    int v[4];
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pads;
        continue;
      }
      if (pads > 0) return std::unexpected("invalid padding at offset " + std::to_string(i + k));
      v[k] = base64_value(c);
      if (v[k] < 0) {
        KeyBytes discard(std::move(out));
        return std::unexpected("invalid character at offset " + std::to_string(i + k));
      }
    }
    const std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) |
                            std::uint32_t(v[3]);
    // Bits that padding leaves unused must be zero, so each key has one spelling. "TWE=" gives n =
    // 0x4D6100 and the bytes 4D 61; "TWF=" gives 0x4D6140 and is refused at offset 2.
    if ((pads == 1 && (n & 0xFF) != 0) || (pads == 2 && (n & 0xFFFF) != 0)) {
      KeyBytes discard(std::move(out));
      return std::unexpected("non-zero trailing bits at offset " + std::to_string(i + 3 - pads));
    }
    out.push_back(static_cast<unsigned char>(n >> 16));
    if (pads < 2) out.push_back(static_cast<unsigned char>(n >> 8));
    if (pads < 1) out.push_back(static_cast<unsigned char>(n));
  }
  return KeyBytes(std::move(out));
}

std::expected<std::optional<KeyBytes>, std::string> read_device_key(const DeviceKeyStore& store) {
  auto found = store.secrets->lookup(store.service, store.account);
  if (!found) {
    // The credential store cannot be used: the file is the second source.
    if (!store.file) return std::optional<KeyBytes>{};
    return read_key_file(*store.file);
  }
  // A working store without an entry means no key; the file is not consulted then.
  if (!*found) return std::optional<KeyBytes>{};
  std::string text = std::move(**found);
  const auto trimmed = trim_white_space(text);
  if (trimmed.empty()) {
    wipe_string(text);
    return std::optional<KeyBytes>{};
  }
  auto bytes = decode_base64_strict(trimmed);
  // `trimmed` is a view into `text`, so the wipe has to wait until decoding is done.
  wipe_string(text);
  if (!bytes) return std::unexpected("凭据库内容不是有效私钥：" + bytes.error());
  return std::optional<KeyBytes>(std::move(*bytes));
}

std::expected<void, std::string> write_device_key(const DeviceKeyStore& store, std::span<const unsigned char> bytes) {
  std::string text = base64_encode(bytes);
  auto stored = store.secrets->store(store.service, store.account, text);
  wipe_string(text);
  // Returning here leaves the key file in place, so a failed save does not remove the older copy.
  if (!stored) return std::unexpected("写入设备私钥失败：" + stored.error());
  if (store.file) ::unlink(store.file->c_str());  // only the credential store holds it now
  return {};
}

}  // namespace mirl::desktop::auth
