// A signed request with the device key (deterministic k) against OpenSSL's
// own ECDSA signing (random k) with the same key and a text of the same size.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "auth/device_key.hpp"
#include "auth/key_store.hpp"
#include "auth/proxy.hpp"

namespace {

using namespace mirl::desktop::auth;

DeviceKey bench_key() {
  std::array<unsigned char, 32> d{};
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<unsigned char>(0x11 * (i % 7) + 1);
  return key_of_scalar(d).value();
}

const std::string kText(100, 'x');

void BM_SignRequest(benchmark::State& state) {
  const DeviceKey key = bench_key();
  for (auto _ : state) {
    auto sig = sign_request(key, kText);
    benchmark::DoNotOptimize(sig);
  }
}
BENCHMARK(BM_SignRequest);

void BM_OpensslDigestSign(benchmark::State& state) {
  const DeviceKey key = bench_key();
  // The same key through its stored PKCS#8 document.
  const KeyBytes doc = encode_private_document(key);
  const unsigned char* p = doc.bytes().data();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(doc.size())), EVP_PKEY_free);
  if (!pkey) {
    state.SkipWithError("key not read");
    return;
  }
  // What sign_request signs: the text, a timestamp and a nonce.
  const std::string message = kText + "\n1800000000\nAAAAAAAAAAAAAAAA";
  std::vector<unsigned char> sig(80);
  for (auto _ : state) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t len = sig.size();
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &len, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
      state.SkipWithError("sign failed");
      return;
    }
    benchmark::DoNotOptimize(len);
  }
}
BENCHMARK(BM_OpensslDigestSign);

}  // namespace

BENCHMARK_MAIN();
