#pragma once
// Where a synchronisation finds its token when the page leaves it out: the
// entry "sync-token" of the credential store.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "auth/secret_store.hpp"

namespace mirl::desktop::sync {

inline constexpr std::string_view kSyncTokenEntry = "sync-token";

class SyncTokenSource {
 public:
  virtual ~SyncTokenSource() = default;
  // The token; none when none is kept; the failure's text.
  virtual std::expected<std::optional<std::string>, std::string> sync_token() = 0;
};

// Keeps no token.
class NoSyncTokenSource : public SyncTokenSource {
 public:
  std::expected<std::optional<std::string>, std::string> sync_token() override { return std::nullopt; }
};

// A token held in memory, or a failure to answer with.
class MemorySyncTokenSource : public SyncTokenSource {
 public:
  explicit MemorySyncTokenSource(std::expected<std::optional<std::string>, std::string> answer)
      : answer_(std::move(answer)) {}
  std::expected<std::optional<std::string>, std::string> sync_token() override { return answer_; }

 private:
  std::expected<std::optional<std::string>, std::string> answer_;
};

// The entry (service, "sync-token") of a credential store.
class SecretSyncTokenSource : public SyncTokenSource {
 public:
  SecretSyncTokenSource(std::shared_ptr<auth::SecretStore> secrets, std::string_view service)
      : secrets_(std::move(secrets)), service_(service) {}
  std::expected<std::optional<std::string>, std::string> sync_token() override {
    if (!secrets_) return std::unexpected(std::string("no credential store"));
    return secrets_->lookup(service_, kSyncTokenEntry);
  }

 private:
  std::shared_ptr<auth::SecretStore> secrets_;
  std::string service_;
};

}  // namespace mirl::desktop::sync
