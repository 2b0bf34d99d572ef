#include "support/signature_check.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "auth/key_store.hpp"

namespace mirl::desktop::testing {

namespace {

std::vector<unsigned char> decoded(std::string_view text) {
  auto r = auth::decode_base64_strict(text);
  return r ? std::vector<unsigned char>(r->bytes().begin(), r->bytes().end()) : std::vector<unsigned char>{};
}

}  // namespace

bool signature_verifies(std::string_view public_key, std::string_view message, std::string_view signature) {
  const auto spki = decoded(public_key);
  const unsigned char* p = spki.data();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pub(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())),
                                                          EVP_PKEY_free);
  if (!pub) return false;
  const auto der = decoded(signature);
  if (der.empty()) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pub.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), der.data(), der.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace mirl::desktop::testing
