/*
 * Answers three commands that store, probe and erase named secrets in a credential store shared by
 * their handlers. Each handler checks the name against a fixed list first, then calls the store
 * under one service name, and turns a store failure into a text with a common prefix. Secret
 * values go in but are not sent back.
 */
#include "commands/secret_commands.hpp"

#include <expected>
#include <string>
#include <utility>

#include "mirl/json.hpp"

namespace mirl::desktop::commands {

namespace {

// Only these entries are ours to touch; the name is the account of the entry.
std::expected<void, std::string> known_name(const std::string& name) {
  if (name == "provider-api-key" || name == "sync-token") return {};
  return std::unexpected("未知的密钥条目：" + name);
}

// The store's texts already start with "系统钥匙库不可用："; a store that
// says otherwise still reads as unreachable.
std::string unreachable(std::string detail) {
  constexpr std::string_view prefix = "系统钥匙库不可用：";
  // A detail that already has the prefix is returned as is, so the prefix is not doubled.
  if (detail.starts_with(prefix)) return detail;
  return std::string(prefix) + detail;
}

}  // namespace

void route_secret_commands(Dispatcher& dispatcher, std::shared_ptr<auth::SecretStore> secrets) {
  // Each lambda copies this pointer and uses it unchecked, so null must be replaced before the
  // first route.
  if (!secrets) secrets = std::make_shared<auth::UnavailableSecretStore>();

  dispatcher.route("secret_store", [secrets](Call& call) -> Reply {
    const auto& name = call.string("name");
    if (auto ok = known_name(name); !ok) return std::unexpected(ok.error());
    const auto& value = call.string("value");
    if (value.empty()) return std::unexpected(std::string("密钥不能为空"));
    // size() counts bytes, not characters: a value of exactly 16384 bytes passes and one of 16385
    // is refused.
    if (value.size() > kSecretMaxBytes) return std::unexpected(std::string("密钥过长"));
    if (auto stored = secrets->store(kSecretService, name, value); !stored) {
      return std::unexpected(unreachable(std::move(stored.error())));
    }
    return std::string("null");
  });

  dispatcher.route("secret_status", [secrets](Call& call) -> Reply {
    const auto& name = call.string("name");
    if (auto ok = known_name(name); !ok) return std::unexpected(ok.error());
    auto found = secrets->lookup(kSecretService, name);
    if (!found) return std::unexpected(unreachable(std::move(found.error())));
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("stored");
    // A lookup that succeeds without a value is no error: it answers stored as false.
    w.boolean(found->has_value());
    w.end_object();
    return out;
  });

  dispatcher.route("secret_delete", [secrets](Call& call) -> Reply {
    const auto& name = call.string("name");
    if (auto ok = known_name(name); !ok) return std::unexpected(ok.error());
    if (auto erased = secrets->erase(kSecretService, name); !erased) {
      return std::unexpected(unreachable(std::move(erased.error())));
    }
    return std::string("null");
  });
}

}  // namespace mirl::desktop::commands
