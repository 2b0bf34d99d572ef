/*
 * Stores, reads and removes secrets with libsecret's synchronous calls, behind the
 * auth::SecretStore interface. An operation copies its arguments into zero-terminated strings,
 * starts a Deadline and passes that object's cancellable to the call. When the time runs out, the
 * cancelled call comes back with a GError, which failure() turns into the returned message.
 * Operations share just the fixed schema and the time-out, and they block the calling thread until
 * the call has ended.
 */
#include "platform/credentials.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace mirl::desktop::platform {

namespace {

constexpr std::string_view kUnavailable = "系统钥匙库不可用：";

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.ostrel.bresk.Credential",
      // Stores always record the schema name; lookups and clears match it too,
      // so another tool's item with the same service and account is never read
      // or removed in place of ours.
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Cancels the call if it has not ended within the time-out.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds timeout) : cancellable_(g_cancellable_new()) {
    // The thread starts in the body, when the mutex, the condition and the flag it uses have been
    // initialised.
    thread_ = std::thread([this, timeout] {
      std::unique_lock lock(mutex_);
      // The predicate covers a call that ended before this thread began to wait, and wake-ups
      // without a cause. wait_for returns false only if `finished_` is still false when the time
      // is up.
      if (!done_.wait_for(lock, timeout, [this] { return finished_; })) g_cancellable_cancel(cancellable_);
    });
  }
  ~Deadline() {
    {
      // Setting the flag under the mutex keeps the change from falling between the thread's test
      // of it and its sleep, where the notification would be lost.
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_one();
    // Joined before the unref, because the thread may still be about to cancel this object.
    thread_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* get() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

// Takes ownership of `error` and frees it, so the message is copied out first. A null error is
// accepted and gives "unknown error".
std::string failure(GError* error) {
  std::string text(kUnavailable);
  text += error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

class SecretServiceStore : public auth::SecretStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  std::expected<std::optional<std::string>, std::string> lookup(std::string_view service,
                                                                std::string_view account) override {
    // A string_view need not end in a zero byte, which the C calls require.
    const std::string s(service), a(account);
    Deadline deadline(timeout_);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), deadline.get(), &error, "service", s.c_str(), "account",
                                                a.c_str(), nullptr);
    if (error) {
      if (secret) secret_password_free(secret);
      return std::unexpected(failure(error));
    }
    if (!secret) return std::optional<std::string>{};  // no entry
    std::optional<std::string> text{std::string(secret)};
    secret_password_free(secret);  // overwrites the copy libsecret held
    return text;
  }

  std::expected<void, std::string> store(std::string_view service, std::string_view account,
                                         std::string_view secret) override {
    const std::string s(service), a(account), label = s + " " + a;
    std::string value(secret);
    Deadline deadline(timeout_);
    GError* error = nullptr;
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                   deadline.get(), &error, "service", s.c_str(), "account", a.c_str(),
                                                   nullptr);
    // Wipes this function's own copy whether or not the store succeeded; it has to come after the
    // call that reads it.
    secret_password_wipe(value.data());
    // A false result without an error is still a failure, and failure() copes with the null.
    if (!ok || error) return std::unexpected(failure(error));
    return {};
  }

  std::expected<void, std::string> erase(std::string_view service, std::string_view account) override {
    const std::string s(service), a(account);
    Deadline deadline(timeout_);
    GError* error = nullptr;
    // The boolean result is left aside: false without an error means that nothing matched, so
    // erasing an absent entry succeeds.
    secret_password_clear_sync(schema(), deadline.get(), &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error) return std::unexpected(failure(error));
    return {};
  }

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::shared_ptr<auth::SecretStore> secret_service_store(std::chrono::milliseconds timeout) {
  return std::make_shared<SecretServiceStore>(timeout);
}

}  // namespace mirl::desktop::platform
