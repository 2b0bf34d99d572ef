#pragma once
// Signing of image-proxy requests. The sign-in side hands out a signer over
// the device key; the reading library only calls it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mirl::reading {

struct RequestSignature {
  std::uint64_t timestamp = 0;  // whole UNIX seconds
  std::string nonce;
  std::string signature;
};

// Called from any thread at any time; an implementation keeps its own locks.
class RequestSigner {
 public:
  virtual ~RequestSigner() = default;
  virtual std::optional<RequestSignature> sign(std::string_view text) const = 0;
};

using SharedRequestSigner = std::shared_ptr<const RequestSigner>;

}  // namespace mirl::reading
