#pragma once
// The one entry of every command: selects the row by name, reads its
// parameters in table order (the first failure answers), runs the routed
// handler at once or on the pool, and answers exactly once.

#include <any>
#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/args.hpp"
#include "commands/desktop_handle.hpp"
#include "commands/index.hpp"
#include "commands/invocation.hpp"
#include "commands/thread_pool.hpp"

namespace mirl::desktop::commands {

// A handler's outcome: the result as JSON text, or the error message.
using Reply = std::expected<std::string, std::string>;

// The parameters of one call, read by the dispatcher before the handler runs.
class Call {
 public:
  Call(const CommandRow& row, DesktopHandle handle) : row_(&row), handle_(std::move(handle)) {}

  const CommandRow& row() const { return *row_; }
  std::string_view command() const { return row_->name; }
  const DesktopHandle& handle() const { return handle_; }

  // The state as managed; the row must name it.
  template <class T>
  T& state(StateKind kind) const {
    auto p = std::static_pointer_cast<T>(states_[static_cast<std::size_t>(kind)]);
    if (!p) throw std::logic_error("state not read for this command");
    return *p;
  }
  template <class T>
  std::shared_ptr<T> state_ptr(StateKind kind) const {
    return std::static_pointer_cast<T>(states_[static_cast<std::size_t>(kind)]);
  }

  const std::string& string(std::string_view key) const { return std::get<std::string>(arg(key)); }
  std::optional<std::string> opt_string(std::string_view key) const;
  bool boolean(std::string_view key) const { return std::get<bool>(arg(key)); }
  std::optional<bool> opt_boolean(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const { return std::get<std::uint32_t>(arg(key)); }
  std::uint64_t u64(std::string_view key) const { return std::get<std::uint64_t>(arg(key)); }
  std::optional<std::vector<std::string>> opt_strings(std::string_view key) const;
  ExportFormat format(std::string_view key) const { return std::get<ExportFormat>(arg(key)); }
  template <class T>
  const T& record(std::string_view key) const {
    return std::any_cast<const T&>(std::get<std::any>(arg(key)));
  }

  // Used by the dispatcher while reading.
  void set_state(StateKind kind, std::shared_ptr<void> s) { states_[static_cast<std::size_t>(kind)] = std::move(s); }
  void add_arg(std::string_view key, ArgValue v) { args_.emplace_back(key, std::move(v)); }

 private:
  const ArgValue& arg(std::string_view key) const;
  const CommandRow* row_;
  DesktopHandle handle_;
  std::array<std::shared_ptr<void>, kStateKindCount> states_{};
  std::vector<std::pair<std::string_view, ArgValue>> args_;
};

using Handler = std::function<Reply(Call&)>;

class Dispatcher {
 public:
  // Room for many slow fetches, syncs and exports at once.
  explicit Dispatcher(DesktopHandle handle, std::size_t workers = 16);
  ~Dispatcher();  // waits for spawned and lane calls still running
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Routes a command of the index to its handler; names outside the index
  // are refused (std::invalid_argument), as is a row whose record arguments
  // have no reader.
  void route(std::string_view name, Handler handler);
  void set_record_reader(RecordKind kind, RecordReader reader);
  bool routed(std::string_view name) const;

  // True when the name is a routed command: the call has been answered
  // (immediate) or handed to the pool (spawned) or the lane. False leaves `call` as it was,
  // unanswered.
  bool dispatch_command(Invocation& call);

  // dispatch_command, answering "Command {name} not found" when unhandled.
  void invoke(Invocation call);

  const DesktopHandle& handle() const { return handle_; }

 private:
  // Reads every parameter; on failure answers and returns nullopt.
  std::optional<Call> read_params(const CommandRow& row, Invocation& call) const;
  void run(const CommandRow& row, const Handler& handler, Invocation& call) const;

  DesktopHandle handle_;
  std::unordered_map<std::string_view, Handler> routes_;
  std::array<RecordReader, kRecordKindCount> readers_{};
  std::unique_ptr<ThreadPool> pool_;
  std::unique_ptr<ThreadPool> lane_;  // one worker: the lane rows in arrival order
};

}  // namespace mirl::desktop::commands
