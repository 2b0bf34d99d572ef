/*
 * Carries a command from its name to its answer. The name selects a table row and a routed
 * handler; the row then says whether the call runs on the calling thread, on the pool or on the
 * single-worker lane. Wherever it runs, the parameters are read first, then the handler is called
 * and its reply, or the exception it threw, goes to the responder. Record readers must be in place
 * before a command that needs them is routed.
 */
#include <exception>

#include <fmt/format.h>

#include "commands/column_selection_reader.hpp"
#include "commands/dispatcher.hpp"
#include "commands/exception_text.hpp"
#include "commands/intent_reader.hpp"
#include "commands/reading_record_readers.hpp"

namespace mirl::desktop::commands {

// A name missing from the row's arguments is a mistake in the handler, not in the request, so it
// throws instead of returning an error.
const ArgValue& Call::arg(std::string_view key) const {
  for (const auto& [k, v] : args_) {
    if (k == key) return v;
  }
  throw std::logic_error(fmt::format("command {} has no argument {}", row_->name, key));
}

std::optional<std::string> Call::opt_string(std::string_view key) const {
  const auto& v = arg(key);
  // Any other alternative held by the argument gives nullopt, but a key the row does not have
  // still throws in arg().
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return std::nullopt;
}

std::optional<bool> Call::opt_boolean(std::string_view key) const {
  const auto& v = arg(key);
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  return std::nullopt;
}

std::optional<std::vector<std::string>> Call::opt_strings(std::string_view key) const {
  const auto& v = arg(key);
  if (const auto* s = std::get_if<std::vector<std::string>>(&v)) return *s;
  return std::nullopt;
}

namespace {


// A record reader over a parser that answers the record or its message.
template <auto Parse>
RecordReader reader_of() {
  return [](const json::Value& v) -> std::expected<std::any, std::string> {
    auto r = Parse(v);
    if (!r) return std::unexpected(std::move(r.error()));
    // The record is stored under the parser's result type, and Call::record must ask for exactly
    // that type or any_cast throws.
    return std::any(std::move(*r));
  };
}

}  // namespace

Dispatcher::Dispatcher(DesktopHandle handle, std::size_t workers)
    : handle_(std::move(handle)),
      pool_(std::make_unique<ThreadPool>(workers)),
      lane_(std::make_unique<ThreadPool>(1)) {
  set_record_reader(RecordKind::DesktopIntent, reader_of<parse_desktop_intent>());
  set_record_reader(RecordKind::ColumnSetupSelection, reader_of<parse_column_setup_selection>());
  set_record_reader(RecordKind::ReadingContextInput, reader_of<parse_reading_context_input>());
  set_record_reader(RecordKind::AnnotationPayload, reader_of<parse_annotation_payload>());
}

// Jobs hold `this` and use the handle and the readers, so both pools must be gone before those
// members are destroyed.
Dispatcher::~Dispatcher() {
  lane_.reset();
  pool_.reset();
}

void Dispatcher::set_record_reader(RecordKind kind, RecordReader reader) {
  readers_[static_cast<std::size_t>(kind)] = std::move(reader);
}

void Dispatcher::route(std::string_view name, Handler handler) {
  const CommandRow* row = find_command(name);
  if (!row) throw std::invalid_argument(fmt::format("no command {} in the index", name));
  for (const auto& p : row->params) {
    if (p.kind == ParamKind::Arg && p.arg == ArgKind::Record && !readers_[static_cast<std::size_t>(p.record)]) {
      throw std::invalid_argument(fmt::format("command {} needs a reader for argument {}", name, p.name));
    }
  }
  // Keyed by the row's name, not by the parameter: the map stores only a view, and the caller's
  // text may not outlive this call.
  routes_[row->name] = std::move(handler);
}

bool Dispatcher::routed(std::string_view name) const { return routes_.contains(name); }

std::optional<Call> Dispatcher::read_params(const CommandRow& row, Invocation& call) const {
  Call c(row, handle_);
  for (const auto& p : row.params) {
    switch (p.kind) {
      case ParamKind::Handle:
        break;
      case ParamKind::State: {
        // Taken as void because the type is known only to the handler, which casts it back in
        // Call::state.
        auto s = handle_.states().get<void>(p.state);
        if (!s) {
          call.responder.reject(fmt::format(
              "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
              p.name, row.name));
          return std::nullopt;
        }
        c.set_state(p.state, std::move(s));
        break;
      }
      case ParamKind::Arg: {
        // Only record arguments have a reader; the rest are read from the payload with a null one.
        const RecordReader* reader = p.arg == ArgKind::Record ? &readers_[static_cast<std::size_t>(p.record)] : nullptr;
        auto v = read_arg(call.payload, row.name, p, reader);
        if (!v) {
          call.responder.reject(v.error());
          return std::nullopt;
        }
        c.add_arg(p.name, std::move(*v));
        break;
      }
    }
  }
  return c;
}

void Dispatcher::run(const CommandRow& row, const Handler& handler, Invocation& call) const {
  auto c = read_params(row, call);
  // read_params has already rejected the call, so answering here would be a second answer.
  if (!c) return;
  const bool spawned = row.run == Run::Spawned;
  try {
    Reply r = handler(*c);
    if (r) {
      call.responder.resolve(std::move(*r));
    } else {
      call.responder.reject(r.error());
    }
  } catch (const std::exception& e) {
    const std::string text = exception_text(e);
    // Only spawned rows put the row's interruption text before the message; immediate and lane
    // rows give the message alone.
    call.responder.reject(spawned ? fmt::format("{}{}", row.interruption, text) : text);
  } catch (...) {
    call.responder.reject(spawned ? fmt::format("{}{}", row.interruption, "unknown failure") : "unknown failure");
  }
}

bool Dispatcher::dispatch_command(Invocation& call) {
  // Both lookups come before the call is moved away, so invoke can still use its name and
  // responder after a false.
  const CommandRow* row = find_command(call.name);
  if (!row) return false;
  auto it = routes_.find(row->name);
  if (it == routes_.end()) return false;
  if (row->run == Run::Immediate) {
    run(*row, it->second, call);
    return true;
  }
  // The handler is copied so the job never refers back into the table.
  auto job = std::make_shared<Invocation>(std::move(call));
  // Parameters are read inside the job, so a bad argument of a spawned or lane command is rejected
  // from the worker and this function still returns true.
  ThreadPool& where = row->run == Run::Lane ? *lane_ : *pool_;
  where.submit([this, row, handler = it->second, job] { run(*row, handler, *job); });
  return true;
}

void Dispatcher::invoke(Invocation call) {
  if (!dispatch_command(call)) call.responder.reject(fmt::format("Command {} not found", call.name));
}

}  // namespace mirl::desktop::commands
