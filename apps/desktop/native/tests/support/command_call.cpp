/*
 * Turns the dispatcher's callback style into a plain blocking call: it parses the arguments,
 * invokes the command and waits on a future for the answer.
 */
#include "support/command_call.hpp"

#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "mirl/json.hpp"

namespace mirl::desktop::testing {

Answer call_command(commands::Dispatcher& dispatcher, std::string name, std::string_view args) {
  using namespace commands;
  // Shared with the callback, so the promise lives as long as either side needs it.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  auto parsed = json::parse(args);
  EXPECT_TRUE(parsed.has_value()) << args;
  Payload payload = parsed ? Payload::json(std::move(*parsed)) : Payload();
  dispatcher.invoke(Invocation{name, std::move(payload), Responder(name, [promise](bool ok, std::string v) {
                                 if (!ok) {
                                   // An error that is a JSON string is unwrapped to its plain
                                   // text; anything else stays as received.
                                   auto m = json::parse(v);
                                   if (m && m->is_string()) v = m->as_string();
                                 }
                                 promise->set_value(Answer{ok, std::move(v)});
                               })});
  return future.get();
}

}  // namespace mirl::desktop::testing
