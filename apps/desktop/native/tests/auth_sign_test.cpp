// Deterministic device-key signatures, signed requests and the image-proxy
// credentials handed to the image fetcher.

#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth/device_key.hpp"
#include "auth/key_store.hpp"
#include "auth/proxy.hpp"
#include "auth/signing.hpp"
#include "auth/state.hpp"
#include "support/signature_check.hpp"

namespace authsign_test {

using namespace mirl::desktop::auth;
using Bytes = std::vector<unsigned char>;

// The key of RFC 6979 A.2.5.
constexpr std::string_view kVectorD = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";

// Each step takes two digits, so "C9AF" gives 0xC9 and 0xAF. Writing the bound as i + 1 < size
// keeps an empty string from wrapping round and drops a lone last digit. std::stoi throws when a
// pair does not begin with a hex digit.
Bytes from_hex(std::string_view h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// The fixed-size span reads exactly 32 bytes whatever the length of d, so h needs at least 64
// digits. The scalar must also be one that key_of_scalar accepts, because the result is
// dereferenced even after the expectation has failed.
DeviceKey key_from_hex(std::string_view h) {
  auto d = from_hex(h);
  auto k = key_of_scalar(std::span<const unsigned char, 32>(d.data(), 32));
  EXPECT_TRUE(k.has_value());
  return *k;
}

// BN_bn2hex writes upper-case digits in whole bytes, so a value starting with byte 01 keeps its
// zero and compares equal to "019F…". The string belongs to the caller and has to go back through
// OPENSSL_free, hence the copy.
std::string bn_hex(const BIGNUM* b) {
  char* s = BN_bn2hex(b);
  std::string out(s);
  OPENSSL_free(s);
  return out;
}

// The check runs on the encoded public key, not on the key object, so a wrong encoding fails here
// as well as a wrong signature.
bool verifies(const DeviceKey& key, std::string_view message, std::string_view signature_b64) {
  return mirl::desktop::testing::signature_verifies(encode_public_key(key).value(), message, signature_b64);
}

TEST(DeviceSignature, KnownVectors) {
  const DeviceKey key = key_from_hex(kVectorD);
  struct Case {
    std::string message, r, s, text;
  } cases[] = {
      {"sample", "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
       "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8",
       "MEYCIQDv1IsqrLao/RFA3ZzUXoHWnSyHe1aq+ZHDTQ6oTq83FgIhAPfLHJQtZXxB1DbHobbin2Xz6QDbua/0Bk3Eqy+EOs2o"},
      {"test", "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
       "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083",
       "MEUCIQDxq7AjUYNRzXHYgVZ7HqZj7T789sUTKzVPKNOwt9ODZwIgAZ9BE3QqKxS9JZJrScZJFV8mfmDTgUtMDMhCUORvAIM="},
  };
  for (const auto& c : cases) {
    // d2i_ECDSA_SIG moves the pointer it is given past the bytes it has read, so it gets the
    // separate p. The parsed r and s can then be compared with the vector number by number.
    const auto der = sign_message_der(key, c.message);
    const unsigned char* p = der.data();
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())),
                                                              ECDSA_SIG_free);
    ASSERT_TRUE(sig) << c.message;
    EXPECT_EQ(bn_hex(ECDSA_SIG_get0_r(sig.get())), c.r) << c.message;
    // The high s of the vector is kept as it is.
    EXPECT_EQ(bn_hex(ECDSA_SIG_get0_s(sig.get())), c.s) << c.message;
    // The text form is base64 of the same DER bytes. For "sample" both r and s have their top bit
    // set and take a padding zero: 2 + (2 + 33) + (2 + 33) = 72 bytes, which is 96 characters.
    EXPECT_EQ(sign_message(key, c.message), c.text) << c.message;
    // Signing twice must give the same text; a signer that drew a random nonce would verify and
    // still fail here.
    EXPECT_EQ(sign_message(key, c.message), sign_message(key, c.message)) << c.message;
    EXPECT_TRUE(verifies(key, c.message, c.text)) << c.message;
  }
}

TEST(DeviceSignature, RandomKeysAndMessagesVerify) {
  // The fixed seed makes a failing round come back on the next run; the assertion below prints its
  // index.
  std::mt19937_64 rng(20261216);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 300);
  std::set<std::string> texts;
  for (int i = 0; i < 1000; ++i) {
    std::array<unsigned char, 32> d{};
    for (auto& b : d) b = static_cast<unsigned char>(byte(rng));
    auto key = key_of_scalar(d);
    if (!key) continue;  // out of range: the next draw
    std::string message(static_cast<std::size_t>(length(rng)), '\0');
    for (auto& ch : message) ch = static_cast<char>(byte(rng));
    const auto der = sign_message_der(*key, message);
    // 72 is the largest DER size for two 32-byte numbers, each with a padding zero: 2 + 2 × (2 +
    // 33). The 96 below is its base64 length, 72 / 3 × 4.
    EXPECT_LE(der.size(), 72U);
    const std::string text = sign_message(*key, message);
    EXPECT_LE(text.size(), 96U);
    ASSERT_TRUE(verifies(*key, message, text)) << i;
    texts.insert(text);
  }
  // Of 1000 rounds, fewer than ten may be lost to rejected scalars or repeated texts. It also
  // catches a loop that skips nearly everything and so checks nothing.
  EXPECT_GT(texts.size(), 990U);
}

// The padding sign '=' is refused along with '+' and '/'. An empty string passes, so callers check
// the length separately.
bool url_safe(const std::string& s) {
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

TEST(SignRequest, FreshNonceSameSecondAndAVerifyingSignature) {
  const DeviceKey key = key_from_hex(kVectorD);
  // Two signatures within one second: retried when a second boundary fell between.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Both calls sign the same text with the same key, so any difference between the results has
    // to come from the timestamp or the nonce.
    const auto a = sign_request(key, "GET\n/img?url=h/a/b.png");
    const auto b = sign_request(key, "GET\n/img?url=h/a/b.png");
    // With different timestamps the signatures would differ even if the nonce were constant, so
    // such a pair proves nothing and is drawn again.
    if (a.timestamp != b.timestamp) continue;
    // The clock is read after signing, so neither timestamp may lie ahead of it. The 60 seconds
    // below are slack for a slow machine.
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    EXPECT_LE(a.timestamp, now);
    EXPECT_GE(a.timestamp + 60, now);
    EXPECT_NE(a.nonce, b.nonce);
    EXPECT_NE(a.signature, b.signature);
    for (const auto* s : {&a, &b}) {
      EXPECT_EQ(s->nonce.size(), 16U);
      EXPECT_TRUE(url_safe(s->nonce)) << s->nonce;
      // The signed text is the request, the timestamp in decimal and the nonce, joined by
      // newlines. Rebuilding it from the returned fields proves that those are the values that
      // were signed.
      EXPECT_TRUE(verifies(key, "GET\n/img?url=h/a/b.png\n" + std::to_string(s->timestamp) + "\n" + s->nonce,
                           s->signature));
    }
    return;
  }
  FAIL() << "no two signatures fell into one second";
}

TEST(SignRequest, SignerCopiesShareOneKeyAndAlwaysAnswer) {
  const DeviceKey key = key_from_hex(kVectorD);
  auto first = std::make_shared<DeviceKeySigner>(key);
  DeviceKeySigner copy = *first;
  EXPECT_EQ(copy.key(), first->key());
  // Two owners are expected, one per signer: copying a signer shares the key, and asking for it
  // adds no lasting owner.
  EXPECT_EQ(first->key().use_count(), 2);
  // Dropping the first signer shows that the copy keeps the key alive by itself.
  first.reset();
  const auto sig = copy.sign("GET\n/x");
  ASSERT_TRUE(sig.has_value());
  EXPECT_TRUE(verifies(key, "GET\n/x\n" + std::to_string(sig->timestamp) + "\n" + sig->nonce, sig->signature));
}

// ---- image-proxy credentials

struct ProxyFixture {
  // Declared before state because members are initialised in order and state's initialiser passes
  // this pointer on. Keeping it here lets a test plant a secret directly.
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  std::shared_ptr<AuthState> state =
      load_auth_state(std::unexpected(std::string("no folder")), secrets, "https://img.example/img?url=");
};

TEST(ImageProxySettings, OnlyATokenValidBeyondTheMarginWithASignerWhenAKeyLoads) {
  const std::int64_t now = 1'800'000'000;
  struct Case {
    const char* what;
    std::optional<std::string> token;
    std::int64_t expires_at;
    bool key;
    bool want;
  } cases[] = {
      {"no token", std::nullopt, now + 5000, true, false},
      {"expires at now + 300", "T", now + 300, true, false},
      {"expired", "T", now - 1, true, false},
      {"expires at now + 301", " T ", now + 301, true, true},
      {"no device key", "T", now + 301, false, true},
  };
  for (const auto& c : cases) {
    // A new fixture for each row keeps a key made for one row from supplying a signer to the "no
    // device key" row.
    ProxyFixture f;
    if (c.key) {
      ASSERT_TRUE(ensure_device_key(*f.state).has_value());
    }
    {
      // The braces release the guard before image_proxy_settings is handed the same state.
      auto held = lock_auth(*f.state);
      held->token = c.token;
      held->token_expires_at = c.expires_at;
    }
    // The time is passed in, so the margin is tested to the second: a token expiring at now + 300
    // is refused and one expiring at now + 301 is accepted.
    auto got = image_proxy_settings(*f.state, now);
    ASSERT_EQ(got.has_value(), c.want) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->base, "https://img.example/img?url=") << c.what;
    // The " T " row expects its spaces back: the token is handed on untrimmed.
    EXPECT_EQ(got->token, *c.token) << c.what;
    EXPECT_TRUE(got->token_header) << c.what;
    EXPECT_EQ(static_cast<bool>(got->signer), c.key) << c.what;
    if (got->signer) {
      const auto sig = got->signer->sign("GET\n/img?url=h/a");
      ASSERT_TRUE(sig.has_value());
      // The outer layer tells whether loading worked, the inner one whether there is a key.
      // Verifying with a freshly loaded key ties the signer to the one in the store.
      auto key = load_device_key(*f.state);
      ASSERT_TRUE(key && *key);
      EXPECT_TRUE(verifies(**key, "GET\n/img?url=h/a\n" + std::to_string(sig->timestamp) + "\n" + sig->nonce,
                           sig->signature));
    }
  }
}

TEST(ImageProxySettings, AnUnreadableKeyOnlyDropsTheSigner) {
  ProxyFixture f;
  // The entry exists but cannot be decoded, which is a different case from having no key at all.
  // The token must still be handed out, without a signer.
  f.secrets->store(kKeyService, kKeyAccount, "not base64!").value();
  {
    auto held = lock_auth(*f.state);
    held->token = "T";
    held->token_expires_at = 1'800'000'000 + 1000;
  }
  auto got = image_proxy_settings(*f.state, 1'800'000'000);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->signer, nullptr);
  EXPECT_TRUE(got->token_header);
  EXPECT_FALSE(lock_auth(*f.state)->error.has_value());  // nothing recorded
}

}  // namespace authsign_test
