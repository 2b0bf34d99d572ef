#pragma once
// One command call as the shell delivers it: name, argument payload and the
// responder that answers it exactly once.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "mirl/json.hpp"

namespace mirl::desktop::commands {

// The argument payload: a JSON value, or raw bytes (which carry no members).
class Payload {
 public:
  Payload() : data_(json::Value::object()) {}
  static Payload json(json::Value v) { return Payload(std::move(v)); }
  static Payload bytes(std::string b) {
    Payload p;
    p.data_ = Bytes{std::move(b)};
    return p;
  }

  bool is_bytes() const { return std::holds_alternative<Bytes>(data_); }
  // nullptr for a bytes payload.
  const json::Value* value() const { return std::get_if<json::Value>(&data_); }

 private:
  struct Bytes {
    std::string data;
  };
  explicit Payload(json::Value v) : data_(std::move(v)) {}
  std::variant<json::Value, Bytes> data_;
};

// Answers one call exactly once: a success with a JSON text, or a failure
// whose value is a JSON string of the message. A responder dropped without an
// answer answers with an error, so no call is left waiting.
class Responder {
 public:
  // ok: `json` is the result; !ok: `json` is the failure value (a JSON string).
  using Callback = std::function<void(bool ok, std::string json)>;

  Responder() = default;
  Responder(std::string command, Callback callback);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(std::string result_json);
  void reject(std::string_view message);
  bool answered() const { return !callback_; }
  const std::string& command() const { return command_; }

 private:
  void finish(bool ok, std::string json);
  std::string command_;
  Callback callback_;
};

}  // namespace mirl::desktop::commands

namespace mirl::desktop::commands {

struct Invocation {
  std::string name;
  Payload payload;
  Responder responder;
};

}  // namespace mirl::desktop::commands
