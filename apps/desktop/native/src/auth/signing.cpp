// ECDSA_do_sign_ex is the one call that takes a chosen k, and it lives on the
// EC_KEY interface that OpenSSL 3.0 marks deprecated; nothing else here is.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "auth/signing.hpp"

#include <array>
#include <memory>
#include <new>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include "auth/helpers.hpp"

namespace mirl::desktop::auth {

namespace {

using Block = std::array<unsigned char, 32>;

[[noreturn]] void out_of_memory() { throw std::bad_alloc(); }

template <class T>
T* must(T* p) {
  if (p == nullptr) out_of_memory();
  return p;
}
void must(int ok) {
  if (ok != 1) out_of_memory();
}

// One deleter for every handle used here; secrets are cleared as they go.
struct Free {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
  void operator()(EC_KEY* k) const { EC_KEY_free(k); }
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// The HMAC-SHA-256 algorithm, fetched once for the process.
EVP_MAC* hmac_algorithm() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return must(mac);
}

// HMAC_K over the concatenated parts.
class Hmac {
 public:
  Hmac() : ctx_(must(EVP_MAC_CTX_new(hmac_algorithm()))) {
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
    must(EVP_MAC_CTX_set_params(ctx_.get(), params));
  }
  void run(const Block& key, std::initializer_list<std::span<const unsigned char>> parts, Block& out) {
    must(EVP_MAC_init(ctx_.get(), key.data(), key.size(), nullptr));
    for (auto p : parts) must(EVP_MAC_update(ctx_.get(), p.data(), p.size()));
    std::size_t len = 0;
    must(EVP_MAC_final(ctx_.get(), out.data(), &len, out.size()));
  }

 private:
  Owned<EVP_MAC_CTX> ctx_;
};

// The HMAC-DRBG of the deterministic scalar: seeded with the private scalar
// and the reduced digest, then drawn from as often as a candidate is refused.
class ScalarStream {
 public:
  ScalarStream(const Block& x, const Block& h) {
    V_.fill(0x01);
    K_.fill(0x00);
    const unsigned char zero = 0x00, one = 0x01;
    mac_.run(K_, {V_, {&zero, 1}, x, h}, K_);
    mac_.run(K_, {V_}, V_);
    mac_.run(K_, {V_, {&one, 1}, x, h}, K_);
    mac_.run(K_, {V_}, V_);
  }
  ~ScalarStream() {
    OPENSSL_cleanse(K_.data(), K_.size());
    OPENSSL_cleanse(V_.data(), V_.size());
  }
  ScalarStream(const ScalarStream&) = delete;
  ScalarStream& operator=(const ScalarStream&) = delete;

  // The next candidate T (qlen is one HMAC output for P-256).
  void next(Block& t) {
    if (drawn_) {
      const unsigned char zero = 0x00;
      mac_.run(K_, {V_, {&zero, 1}}, K_);
      mac_.run(K_, {V_}, V_);
    }
    drawn_ = true;
    mac_.run(K_, {V_}, V_);
    t = V_;
  }

 private:
  Hmac mac_;
  Block K_{}, V_{};
  bool drawn_ = false;
};

// The curve, n - 2 and the Montgomery form of n: made once for the process
// and only read afterwards, so every thread may use them at once.
struct Curve {
  EC_GROUP* group = must(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  const BIGNUM* order = EC_GROUP_get0_order(group);
  BIGNUM* order_minus_2 = must(BN_dup(order));
  BN_MONT_CTX* order_mont = must(BN_MONT_CTX_new());
  Curve() {
    must(BN_sub_word(order_minus_2, 2));
    Owned<BN_CTX> ctx(must(BN_CTX_new()));
    must(BN_MONT_CTX_set(order_mont, order, ctx.get()));
  }
};

const Curve& curve() {
  static const Curve c;
  return c;
}

}  // namespace

std::vector<unsigned char> sign_message_der(const DeviceKey& key, std::string_view message) {
  const Curve& c = curve();
  Owned<BN_CTX> ctx(must(BN_CTX_secure_new()));
  Block digest{};
  SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data());

  // bits2octets: the digest as an integer (qlen = hlen = 256) reduced mod n.
  Owned<BIGNUM> h(must(BN_new()));
  must(BN_bin2bn(digest.data(), static_cast<int>(digest.size()), h.get()));
  if (BN_cmp(h.get(), c.order) >= 0) must(BN_sub(h.get(), h.get(), c.order));
  Block h_octets{};
  must(BN_bn2binpad(h.get(), h_octets.data(), 32) == 32 ? 1 : 0);

  Owned<BIGNUM> d(must(BN_secure_new()));
  BN_set_flags(d.get(), BN_FLG_CONSTTIME);
  must(BN_bin2bn(key.d.data(), static_cast<int>(key.d.size()), d.get()));
  Owned<EC_KEY> eckey(must(EC_KEY_new()));
  must(EC_KEY_set_group(eckey.get(), c.group));
  must(EC_KEY_set_private_key(eckey.get(), d.get()));

  Owned<BIGNUM> k(must(BN_secure_new())), kinv(must(BN_secure_new())), r(must(BN_new())), x(must(BN_new()));
  BN_set_flags(k.get(), BN_FLG_CONSTTIME);
  Owned<EC_POINT> point(must(EC_POINT_new(c.group)));

  ScalarStream stream(key.d, h_octets);
  Block t{};
  for (;;) {
    stream.next(t);
    must(BN_bin2bn(t.data(), static_cast<int>(t.size()), k.get()));
    OPENSSL_cleanse(t.data(), t.size());
    if (BN_is_zero(k.get()) || BN_cmp(k.get(), c.order) >= 0) continue;
    // r = x(k·G) mod n; kinv = k^(n-2) mod n, in constant time.
    must(EC_POINT_mul(c.group, point.get(), k.get(), nullptr, nullptr, ctx.get()));
    must(EC_POINT_get_affine_coordinates(c.group, point.get(), x.get(), nullptr, ctx.get()));
    must(BN_nnmod(r.get(), x.get(), c.order, ctx.get()));
    if (BN_is_zero(r.get())) continue;
    must(BN_mod_exp_mont_consttime(kinv.get(), k.get(), c.order_minus_2, c.order, ctx.get(), c.order_mont));
    Owned<ECDSA_SIG> sig(ECDSA_do_sign_ex(digest.data(), static_cast<int>(digest.size()), kinv.get(), r.get(),
                                          eckey.get()));
    if (!sig) {
      // With chosen values this reason means s came out 0: draw again.
      const bool zero_s = ERR_GET_REASON(ERR_peek_last_error()) == EC_R_NEED_NEW_SETUP_VALUES;
      ERR_clear_error();
      if (zero_s) continue;
      out_of_memory();
    }
    unsigned char* der = nullptr;
    const int len = i2d_ECDSA_SIG(sig.get(), &der);
    if (len <= 0) out_of_memory();
    std::vector<unsigned char> out(der, der + len);
    OPENSSL_free(der);
    return out;
  }
}

std::string sign_message(const DeviceKey& key, std::string_view message) {
  return base64_encode(sign_message_der(key, message));
}

}  // namespace mirl::desktop::auth
