#pragma once
// The system's credential store as the account sees it: text secrets named
// by (service, account). Lookups tell "no entry" apart from a failure.

#include <cstddef>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace mirl::desktop::auth {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret text; none when there is no entry; the failure's text.
  virtual std::expected<std::optional<std::string>, std::string> lookup(std::string_view service,
                                                                        std::string_view account) = 0;
  // Sets the secret, replacing an earlier one.
  virtual std::expected<void, std::string> store(std::string_view service, std::string_view account,
                                                 std::string_view secret) = 0;
  // Removes the entry; no entry is no failure.
  virtual std::expected<void, std::string> erase(std::string_view service, std::string_view account) = 0;
};

// A store in memory with call counts and failures to inject.
class MemorySecretStore : public SecretStore {
 public:
  std::expected<std::optional<std::string>, std::string> lookup(std::string_view service,
                                                                std::string_view account) override {
    std::lock_guard lock(mutex_);
    ++lookups_;
    if (lookup_failure_) return std::unexpected(*lookup_failure_);
    auto it = entries_.find({std::string(service), std::string(account)});
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }
  std::expected<void, std::string> store(std::string_view service, std::string_view account,
                                         std::string_view secret) override {
    std::lock_guard lock(mutex_);
    ++stores_;
    if (store_failure_) return std::unexpected(*store_failure_);
    entries_[{std::string(service), std::string(account)}] = std::string(secret);
    return {};
  }
  std::expected<void, std::string> erase(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    ++erases_;
    if (store_failure_) return std::unexpected(*store_failure_);
    entries_.erase({std::string(service), std::string(account)});
    return {};
  }

  void fail_lookups(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    lookup_failure_ = std::move(text);
  }
  void fail_stores(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    store_failure_ = std::move(text);
  }
  std::optional<std::string> entry(std::string_view service, std::string_view account) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find({std::string(service), std::string(account)});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  std::size_t lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
  }
  std::size_t stores() const {
    std::lock_guard lock(mutex_);
    return stores_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::optional<std::string> lookup_failure_, store_failure_;
  std::size_t lookups_ = 0, stores_ = 0, erases_ = 0;
};

// Answers every call with a failure: for start-ups given no credential store.
class UnavailableSecretStore : public SecretStore {
 public:
  std::expected<std::optional<std::string>, std::string> lookup(std::string_view, std::string_view) override {
    return std::unexpected(std::string(kText));
  }
  std::expected<void, std::string> store(std::string_view, std::string_view, std::string_view) override {
    return std::unexpected(std::string(kText));
  }
  std::expected<void, std::string> erase(std::string_view, std::string_view) override {
    return std::unexpected(std::string(kText));
  }

 private:
  static constexpr std::string_view kText = "系统钥匙库不可用：no credential store";
};

}  // namespace mirl::desktop::auth
