// Helpers, settings, the device-key codec and the key store over an in-memory
// credential store and the fallback file.

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth/device_key.hpp"
#include "auth/helpers.hpp"
#include "auth/key_store.hpp"
#include "auth/settings.hpp"
#include "auth/state.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mirl::desktop::auth;
using mirl::desktop::testing::ScratchDir;
using Bytes = std::vector<unsigned char>;

Bytes hex(std::string_view h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

Bytes b64(std::string_view text) {
  auto r = decode_base64_strict(text);
  EXPECT_TRUE(r.has_value()) << text;
  return r ? Bytes(r->bytes().begin(), r->bytes().end()) : Bytes{};
}

Bytes fixture(std::string_view name) {
  std::ifstream in(fs::path(MIRL_TEST_FIXTURES) / "device_keys" / name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A DER element built by hand (lengths below 256).
Bytes tlv(unsigned char tag, const Bytes& content) {
  Bytes out{tag};
  if (content.size() >= 0x80) out.push_back(0x81);
  out.push_back(static_cast<unsigned char>(content.size()));
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

constexpr std::string_view kD = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
constexpr std::string_view kDocument =
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgya+p2EW6dRZrXCFXZ7HWk05Qw9s26JsSe4piKxIPZyGhRANCAARg/"
    "tS6JVqdMclh63TGNW1owEm4kjth+mzmaWIuYPKftnkD/hAIuLyZpBrp6VYovGTy8bIMLX6fUXejwpTURiKZ";
constexpr std::string_view kPublic =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEYP7UuiVanTHJYet0xjVtaMBJuJI7Yfps5mliLmDyn7Z5A/4QCLi8maQa6elWKLxk8vGyDC1+n1F3o8KU1EYimQ==";

DeviceKey known_key() {
  auto d = hex(kD);
  auto k = key_of_scalar(std::span<const unsigned char, 32>(d.data(), 32));
  EXPECT_TRUE(k.has_value());
  return *k;
}

// ---- helpers ------------------------------------------------------------

TEST(AuthHelpers, RandomTokensAreUrlSafeAndDistinct) {
  for (auto [n, len] : {std::pair{24u, 32u}, std::pair{18u, 24u}}) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
      auto t = random_token(n);
      ASSERT_EQ(t.size(), len);
      for (char c : t) ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << t;
      seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 1000u);
  }
}

TEST(AuthHelpers, DeviceName) {
  using Opt = std::optional<std::string>;
  const std::string name64(64, 'a'), name65(65, 'a');
  struct Case {
    Opt variable, file;
    std::string want;
    bool file_read;
  } cases[] = {
      {"  my-pc\n", "other", "Linux \xC2\xB7 my-pc", false},
      {"", "other", "Linux", false},  // an empty variable still wins over the file
      {name64, std::nullopt, "Linux \xC2\xB7 " + name64, false},
      {name65, std::nullopt, "Linux", false},
      {std::nullopt, "box\n", "Linux \xC2\xB7 box", true},
      {std::string("\xFF"), "box", "Linux \xC2\xB7 box", true},  // not Unicode: the file
      {"\xE3\x80\x80name\xE3\x80\x80", std::nullopt, "Linux \xC2\xB7 name", false},
      {std::nullopt, std::nullopt, "Linux", true},
  };
  for (const auto& c : cases) {
    bool read = false;
    HostNameSources s{[&] { return c.variable; }, [&] {
                        read = true;
                        return c.file;
                      }};
    EXPECT_EQ(device_name(s), c.want) << c.want;
    EXPECT_EQ(read, c.file_read) << c.want;
  }
}

TEST(AuthHelpers, UnixSeconds) {
  using namespace std::chrono;
  EXPECT_EQ(unix_seconds_of(system_clock::time_point(seconds(-5))), 0);
  EXPECT_EQ(unix_seconds_of(system_clock::time_point(milliseconds(-1))), 0);
  EXPECT_EQ(unix_seconds_of(system_clock::time_point(milliseconds(1'700'000'000'999))), 1'700'000'000);
  const auto now = now_unix_seconds();
  EXPECT_GT(now, 1'700'000'000);
}

// ---- settings -------------------------------------------------------------

TEST(AuthSettings, OnlyOriginsReplaceTheBuiltValue) {
  struct Case {
    const char* value;
    bool accepted;
  } cases[] = {
      {"https://auth.example.com", true}, {"https://auth.example.com:8443", true}, {"http://127.0.0.1:4000", true},
      {"https://[::1]:9", true},          {"https://auth.example.com/", false},    {"https://a.example/v1", false},
      {"http://example.com", false},      {"http://127.0.0.1/x", false},           {"http://127.0.0.10", false},
      {"ftp://a", false},                 {"https://user@a.example", false},       {"https://a.example:0", false},
      {"https://", false},                {"https://a.example?x", false},
  };
  for (const auto& c : cases) {
    ::setenv("MIRL_AUTH_BASE", c.value, 1);
    ::setenv("MIRL_IMAGE_PROXY_BASE", c.value, 1);
    std::ostringstream err;
    auto s = auth_settings(err, "https://built", "");
    EXPECT_EQ(s.auth_base, c.accepted ? c.value : "https://built") << c.value;
    EXPECT_EQ(s.image_proxy_base, c.accepted ? c.value : "") << c.value;
    EXPECT_EQ(err.str(), c.accepted ? ""
                                    : "sign-in address refused: MIRL_AUTH_BASE\n"
                                      "sign-in address refused: MIRL_IMAGE_PROXY_BASE\n")
        << c.value;
  }
  ::unsetenv("MIRL_AUTH_BASE");
  ::unsetenv("MIRL_IMAGE_PROXY_BASE");
  std::ostringstream err;
  auto s = auth_settings(err, "https://built", "https://img.example");
  EXPECT_EQ(s.auth_base, "https://built");
  EXPECT_EQ(proxy_prefix(s), "https://img.example/img?url=");
  EXPECT_EQ(proxy_prefix(AuthSettings{}), "");
}

// ---- Base64 -----------------------------------------------------------------

TEST(StrictBase64, RefusesWhatTheEncoderNeverWrites) {
  for (std::string_view bad : {"QQ", "QQ=", "QR==", "QUI=A===", "Q Q==", "QQ==\n", "QUJD\nREVG", "QU-D", "=QQQ"}) {
    EXPECT_FALSE(decode_base64_strict(bad).has_value()) << bad;
  }
  for (Bytes in : {Bytes{}, Bytes{0x41}, Bytes{0x41, 0x42}, Bytes{0xFF, 0xFE, 0xFD}, hex(kD)}) {
    auto text = base64_encode(in);
    auto back = decode_base64_strict(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(Bytes(back->bytes().begin(), back->bytes().end()), in) << text;
  }
}

// ---- codec ------------------------------------------------------------------

TEST(DeviceKeyCodec, KnownScalarGivesTheFixedDocumentAndText) {
  const auto key = known_key();
  const auto doc = encode_private_document(key);
  ASSERT_EQ(doc.size(), 138u);
  EXPECT_EQ(base64_encode(doc.bytes()), kDocument);
  auto text = encode_public_key(key);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, kPublic);
  EXPECT_EQ(text->size(), 124u);
}

TEST(DeviceKeyCodec, KeyMadeByOpensslGivesItsPublicText) {
  auto key = decode_private_document(fixture("p256_openssl.der"));
  ASSERT_TRUE(key.has_value()) << key.error();
  std::ifstream in(fs::path(MIRL_TEST_FIXTURES) / "device_keys" / "p256_openssl.pub.txt");
  std::string want;
  in >> want;
  EXPECT_EQ(encode_public_key(*key).value(), want);
}

struct Parts {
  Bytes d, point, x;
};
Parts parts_of(const DeviceKey& k) {
  Parts p;
  p.d.assign(k.d.begin(), k.d.end());
  p.x.assign(k.x.begin(), k.x.end());
  p.point = cat({Bytes{0x04}, p.x, Bytes(k.y.begin(), k.y.end())});
  return p;
}

const Bytes kAlgorithm = hex("301306072A8648CE3D020106082A8648CE3D030107");
const Bytes kCurve = hex("06082A8648CE3D030107");

Bytes ec_private_key(const Bytes& d, std::optional<Bytes> params, std::optional<Bytes> point) {
  Bytes body = cat({hex("020101"), tlv(0x04, d)});
  if (params) body = cat({body, tlv(0xA0, *params)});
  if (point) body = cat({body, tlv(0xA1, tlv(0x03, cat({Bytes{0x00}, *point})))});
  return tlv(0x30, body);
}
Bytes pkcs8(int version, const Bytes& ec, std::optional<Bytes> field = std::nullopt) {
  Bytes body = cat({tlv(0x02, Bytes{static_cast<unsigned char>(version)}), kAlgorithm, tlv(0x04, ec)});
  if (field) body = cat({body, tlv(0x81, cat({Bytes{0x00}, *field}))});
  return tlv(0x30, body);
}

TEST(DeviceKeyCodec, DecoderTable) {
  const auto key = known_key();
  const auto p = parts_of(key);
  Bytes compressed = cat({Bytes{static_cast<unsigned char>(0x02 | (key.y[31] & 1))}, p.x});
  Bytes other_point = p.point;
  other_point[10] ^= 1;
  Bytes doc = b64(kDocument);
  Bytes v1_without = doc;
  v1_without[5] = 0x01;
  const std::string pem = "-----BEGIN PRIVATE KEY-----\n" + std::string(kDocument) + "\n-----END PRIVATE KEY-----\n";
  struct Case {
    const char* what;
    Bytes der;
    bool accepted;
  } cases[] = {
      {"our document", doc, true},
      {"no inner curve, no public key", pkcs8(0, ec_private_key(p.d, std::nullopt, std::nullopt)), true},
      {"inner curve and public key", pkcs8(0, ec_private_key(p.d, kCurve, p.point)), true},
      {"compressed inner point", pkcs8(0, ec_private_key(p.d, std::nullopt, compressed)), true},
      {"v1 with its public key field", pkcs8(1, ec_private_key(p.d, std::nullopt, std::nullopt), p.point), true},
      {"attributes", tlv(0x30, cat({hex("020100"), kAlgorithm, tlv(0x04, ec_private_key(p.d, std::nullopt, std::nullopt)), tlv(0xA0, tlv(0x30, {}))})), true},
      {"mismatched inner point", pkcs8(0, ec_private_key(p.d, std::nullopt, other_point)), false},
      {"inner point of the wrong form", pkcs8(0, ec_private_key(p.d, std::nullopt, Bytes(p.point.begin(), p.point.begin() + 40))), false},
      {"other inner curve", pkcs8(0, ec_private_key(p.d, hex("06052B81040022"), std::nullopt)), false},
      {"P-384", fixture("p384.der"), false},
      {"Ed25519", fixture("ed25519.der"), false},
      {"RSA", fixture("rsa.der"), false},
      {"explicit curve parameters", fixture("p256_explicit.der"), false},
      {"PEM text", Bytes(pem.begin(), pem.end()), false},
      {"bare scalar", p.d, false},
      {"bare ECPrivateKey", fixture("ec_bare.der"), false},
      {"v0 with the field", pkcs8(0, ec_private_key(p.d, std::nullopt, std::nullopt), p.point), false},
      {"v1 without the field", v1_without, false},
      {"truncated", Bytes(doc.begin(), doc.begin() + 100), false},
      {"trailing byte", cat({doc, Bytes{0x00}}), false},
      {"empty", Bytes{}, false},
      {"zero scalar", pkcs8(0, ec_private_key(Bytes(32, 0), std::nullopt, std::nullopt)), false},
      {"23-byte scalar", pkcs8(0, ec_private_key(Bytes(p.d.begin() + 9, p.d.end()), std::nullopt, std::nullopt)), false},
      {"scalar n", pkcs8(0, ec_private_key(hex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551"), std::nullopt, std::nullopt)), false},
  };
  for (const auto& c : cases) {
    auto r = decode_private_document(c.der);
    EXPECT_EQ(r.has_value(), c.accepted) << c.what << ": " << (r ? std::string() : r.error());
    if (r) {
      EXPECT_EQ(encode_public_key(*r).value(), kPublic) << c.what;
    }
  }
}

TEST(DeviceKeyCodec, ShortScalarReadsAsItsPaddedForm) {
  auto d = hex(kD);
  d[0] = 0x00;
  auto key = key_of_scalar(std::span<const unsigned char, 32>(d.data(), 32));
  ASSERT_TRUE(key.has_value());
  auto full = decode_private_document(encode_private_document(*key).bytes());
  auto short_form = decode_private_document(pkcs8(0, ec_private_key(Bytes(d.begin() + 1, d.end()), std::nullopt, std::nullopt)));
  ASSERT_TRUE(full.has_value());
  ASSERT_TRUE(short_form.has_value()) << short_form.error();
  EXPECT_EQ(short_form->d, full->d);
  EXPECT_EQ(encode_public_key(*short_form).value(), encode_public_key(*full).value());
}

// ---- key store ---------------------------------------------------------------

void write_private(const fs::path& p, std::string_view bytes, fs::perms mode = fs::perms(0600)) {
  std::ofstream(p, std::ios::binary) << bytes;
  fs::permissions(p, mode);
}

TEST(DeviceKeyStore, CredentialStoreEntries) {
  ScratchDir dir;
  auto secrets = std::make_shared<MemorySecretStore>();
  auto store = device_key_store(dir.path(), secrets);
  write_private(dir / "device.key", "file bytes");
  // No entry while the store works: the file is not consulted.
  auto none = read_device_key(store);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  struct Case {
    std::string entry;
    std::optional<std::string> error_prefix;  // none: read as "AB"
    bool no_key = false;
  } cases[] = {
      {"QUI=", std::nullopt},
      {"  QUI=\n", std::nullopt},
      {"QUI", "凭据库内容不是有效私钥："},
      {"QU\nI=", "凭据库内容不是有效私钥："},
      {" \n\t", std::nullopt, true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(secrets->store(kKeyService, kKeyAccount, c.entry).has_value());
    auto r = read_device_key(store);
    if (c.error_prefix) {
      ASSERT_FALSE(r.has_value()) << c.entry;
      EXPECT_TRUE(r.error().starts_with(*c.error_prefix)) << r.error();
      EXPECT_GT(r.error().size(), c.error_prefix->size());
    } else if (c.no_key) {
      ASSERT_TRUE(r.has_value());
      EXPECT_FALSE(r->has_value()) << c.entry;
    } else {
      ASSERT_TRUE(r.has_value() && r->has_value()) << c.entry;
      EXPECT_EQ(Bytes((*r)->bytes().begin(), (*r)->bytes().end()), (Bytes{'A', 'B'}));
    }
  }
  const Bytes key = {1, 2, 3, 4, 5};
  ASSERT_TRUE(write_device_key(store, key).has_value());
  EXPECT_EQ(secrets->entry(kKeyService, kKeyAccount), base64_encode(key));
  EXPECT_FALSE(fs::exists(dir / "device.key"));  // only the credential store holds it now
}

TEST(DeviceKeyStore, FileWhenTheCredentialStoreFails) {
  ScratchDir dir;
  auto secrets = std::make_shared<MemorySecretStore>();
  secrets->fail_lookups("系统钥匙库不可用：down");
  secrets->fail_stores("系统钥匙库不可用：down");
  auto store = device_key_store(dir.path(), secrets);
  const auto file = dir / "device.key";

  auto missing = read_device_key(store);
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  for (std::string bytes : {std::string(" raw\nbytes \0x", 13), std::string()}) {
    write_private(file, bytes);
    auto r = read_device_key(store);
    ASSERT_TRUE(r.has_value() && r->has_value());
    EXPECT_EQ(std::string((*r)->bytes().begin(), (*r)->bytes().end()), bytes);
  }
  const std::string refused = "读取设备私钥失败：" + file.string() + " is not a private file of this user";
  fs::permissions(file, fs::perms(0644));
  EXPECT_EQ(read_device_key(store).error(), refused);
  fs::remove(file);
  write_private(dir / "elsewhere", "planted");
  fs::create_symlink(dir / "elsewhere", file);
  EXPECT_EQ(read_device_key(store).error(), refused);
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_EQ(read_device_key(store).error(), refused);
  fs::remove(file);

  auto w = write_device_key(store, Bytes{1, 2});
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error(), "写入设备私钥失败：系统钥匙库不可用：down");
  EXPECT_FALSE(fs::exists(file));
}

// ---- ensure / load -------------------------------------------------------------

TEST(EnsureDeviceKey, CreatesOnceAndReadsTheStoreOncePerState) {
  ScratchDir dir;
  auto secrets = std::make_shared<MemorySecretStore>();
  auto state = load_auth_state(dir.path(), secrets);
  auto first = ensure_device_key(*state);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->size(), 124u);
  auto stored = secrets->entry(kKeyService, kKeyAccount);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(b64(*stored).size(), 138u);
  EXPECT_EQ(ensure_device_key(*state).value(), *first);
  EXPECT_EQ(secrets->lookups(), 1u);
  EXPECT_EQ(secrets->stores(), 1u);

  auto restarted = load_auth_state(dir.path(), secrets);
  EXPECT_EQ(ensure_device_key(*restarted).value(), *first);
  auto loaded = load_device_key(*restarted);
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ(encode_public_key(**loaded).value(), *first);
  EXPECT_EQ(secrets->lookups(), 2u);
  EXPECT_EQ(secrets->stores(), 1u);
}

TEST(EnsureDeviceKey, DiscardsDrawsOutOfRange) {
  ScratchDir dir;
  auto secrets = std::make_shared<MemorySecretStore>();
  auto state = load_auth_state(dir.path(), secrets);
  std::vector<Bytes> draws = {Bytes(32, 0), hex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551"), hex(kD)};
  std::size_t next = 0;
  state->set_scalar_draw([&](std::span<unsigned char, 32> out) { std::copy(draws[next].begin(), draws[next].end(), out.begin()), ++next; });
  EXPECT_EQ(ensure_device_key(*state).value(), kPublic);
  EXPECT_EQ(next, 3u);
  EXPECT_EQ(secrets->entry(kKeyService, kKeyAccount), std::string(kDocument));
}

TEST(EnsureDeviceKey, DamagedEntryIsNeverReplaced) {
  ScratchDir dir;
  auto secrets = std::make_shared<MemorySecretStore>();
  const std::string damaged = base64_encode(fixture("p384.der"));
  ASSERT_TRUE(secrets->store(kKeyService, kKeyAccount, damaged).has_value());
  auto state = load_auth_state(dir.path(), secrets);
  for (int i = 0; i < 2; ++i) {
    auto r = ensure_device_key(*state);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("设备私钥格式损坏：")) << r.error();
  }
  EXPECT_EQ(secrets->entry(kKeyService, kKeyAccount), damaged);
  EXPECT_EQ(secrets->stores(), 1u);  // only the planting

  // A failed write leaves nothing and the next call draws anew.
  ScratchDir other;
  auto failing = std::make_shared<MemorySecretStore>();
  failing->fail_stores("系统钥匙库不可用：locked");
  auto s2 = load_auth_state(other.path(), failing);
  EXPECT_EQ(ensure_device_key(*s2).error(), "写入设备私钥失败：系统钥匙库不可用：locked");
  failing->fail_stores(std::nullopt);
  auto made = ensure_device_key(*s2);
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE(failing->entry(kKeyService, kKeyAccount).has_value());
}

}  // namespace
