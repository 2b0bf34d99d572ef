#pragma once
// A request signer for tests: records every text it is given and answers a
// numbered signature (or nothing, when told).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/reading/request_signer.hpp"

namespace mirl::testing {

class RecordingSigner : public reading::RequestSigner {
 public:
  explicit RecordingSigner(bool answers = true) : answers_(answers) {}

  std::optional<reading::RequestSignature> sign(std::string_view text) const override {
    const std::lock_guard lock(mutex_);
    texts_.emplace_back(text);
    if (!answers_) return std::nullopt;
    const auto n = texts_.size();
    return reading::RequestSignature{1'700'000'000ULL + n, "nonce-" + std::to_string(n), "sig-" + std::to_string(n)};
  }

  std::vector<std::string> texts() const {
    const std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  bool answers_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> texts_;
};

}  // namespace mirl::testing
