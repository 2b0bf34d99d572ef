/*
 * Checks a command's path from its name and payload to its answer: the index lookup, the reading
 * of arguments and states, the handler's run, and the text sent back through a Responder. The
 * fixture gives a Dispatcher fake states and echoing handlers, and a Capture turns the responder
 * callback into a future that a test can wait on. Tests going through call() use invoke and get an
 * answer even for an unknown name, while those using dispatch_command also see whether the command
 * was accepted. Promise-backed gates hold handlers back, so that the concurrency tests do not rest
 * on timing alone.
 */
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <string>

#include <atomic>
#include <mutex>
#include <thread>
#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "commands/index.hpp"
#include "mirl/json.hpp"

namespace {

using namespace mirl::desktop::commands;
namespace json = mirl::json;

// Placeholder object for a managed state. The fixture stores the numeric StateKind in it, so each
// registered kind holds a distinguishable object.
struct FakeState {
  int id = 0;
};

// What a responder callback received. On success `value` is the handler's reply text; on failure
// it is a JSON string literal, quotes included, which failure_text decodes.
struct DispatchAnswer {
  bool ok = false;
  std::string value;
};

// Collects the one answer of a call.
struct Capture {
  // Declared before `future`, whose initializer reads it, so the order of these two members
  // matters. It is shared because the callback keeps its own reference and can then answer from
  // another thread whatever happens to this object.
  std::shared_ptr<std::promise<DispatchAnswer>> promise = std::make_shared<std::promise<DispatchAnswer>>();
  std::future<DispatchAnswer> future = promise->get_future();

  // A promise takes one value, so a second call of this callback would throw std::future_error
  // instead of quietly replacing the first answer.
  Responder responder(std::string name) {
    return Responder(std::move(name), [p = promise](bool ok, std::string v) { p->set_value(DispatchAnswer{ok, std::move(v)}); });
  }
};

// Also builds argument payloads from literals. Bad JSON records a test failure and yields a
// default Value, so the caller goes on without dereferencing an empty result.
json::Value parse_answer(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// Strips the JSON string layer from an error, so an answer of "\"boom\"" compares as boom.
// Anything that is not a JSON string comes back inside a marker text, which makes the caller's
// comparison fail and show the raw value.
std::string failure_text(const DispatchAnswer& a) {
  EXPECT_FALSE(a.ok) << a.value;
  auto v = json::parse(a.value);
  if (!v || !v->is_string()) return "<not a JSON string: " + a.value + ">";
  return v->as_string();
}

class DispatcherTest : public ::testing::Test {
 protected:
  // Registers all the state kinds the tests' commands ask for, so a refusal seen through this
  // fixture comes from names or arguments. The test for missing states builds its own partial
  // registry instead.
  DispatcherTest() {
    states_ = std::make_shared<StateRegistry>();
    for (auto kind : {StateKind::App, StateKind::Reading, StateKind::Workspace, StateKind::SyncWatch, StateKind::Auth}) {
      states_->manage(kind, std::make_shared<FakeState>(FakeState{static_cast<int>(kind)}));
    }
    events_ = std::make_shared<EventQueue>();
  }

  // Gives a fresh dispatcher that shares the fixture's states and events. Tests may add routes to
  // it or replace one before calling.
  std::unique_ptr<Dispatcher> make() {
    auto d = std::make_unique<Dispatcher>(DesktopHandle(states_, events_));
    // Test handlers echo what they read, so the reading rules are visible.
    auto echo = [](Call& c) -> Reply {
      std::string out;
      json::Writer w(out);
      w.begin_object();
      // Walks the parameters in table order, so the echoed keys follow the index and not the
      // payload: {"percent":1,"id":"a"} comes back with id first. State and handle parameters are
      // skipped, since they have no value in the payload.
      for (const auto& p : c.row().params) {
        if (p.kind != ParamKind::Arg) continue;
        w.key(p.name);
        switch (p.arg) {
          case ArgKind::String: w.string(c.string(p.name)); break;
          case ArgKind::OptString:
            // An absent key and an explicit null both give an empty optional here, and both echo
            // as null.
            if (auto s = c.opt_string(p.name)) w.string(*s); else w.null();
            break;
          case ArgKind::U32: w.uinteger(c.u32(p.name)); break;
          case ArgKind::U64: w.uinteger(c.u64(p.name)); break;
          case ArgKind::Bool: w.boolean(c.boolean(p.name)); break;
          case ArgKind::OptBool:
            if (auto b = c.opt_boolean(p.name)) w.boolean(*b); else w.null();
            break;
          case ArgKind::OptStrings:
            // An empty array still gives an engaged optional, so it echoes as [] and stays
            // distinct from a missing list, which echoes as null.
            if (auto v = c.opt_strings(p.name)) {
              w.begin_array();
              for (const auto& s : *v) w.string(s);
              w.end_array();
            } else {
              w.null();
            }
            break;
          // The handler never reads a record argument, it just notes its presence. A refusal of a
          // bad record therefore has to come from the dispatcher before this code runs.
          default: w.string("record"); break;
        }
      }
      w.end_object();
      return out;
    };
    // `snapshot` is left out on purpose for the not-found test, which needs a name that is in the
    // index but has no handler. Routing it here would break that test.
    for (auto name : {"open_project", "history_list", "reading_progress", "project_snapshot", "capture_triage",
                      "reading_list", "history_preview", "scan_repository", "mutate", "reading_sync_cancel"}) {
      d->route(name, echo);
    }
    return d;
  }

  // Runs one command through invoke and waits for its answer. The wait covers handlers that run
  // inside invoke as well as those that answer later from another thread.
  DispatchAnswer call(Dispatcher& d, std::string name, Payload payload) {
    Capture cap;
    Invocation inv{name, std::move(payload), cap.responder(name)};
    d.invoke(std::move(inv));
    EXPECT_EQ(cap.future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return cap.future.get();
  }

  // Takes the arguments as JSON text. Tests of a bytes payload must use the overload above,
  // because this one wraps whatever it parses as JSON.
  DispatchAnswer call(Dispatcher& d, std::string name, std::string_view args) {
    return call(d, std::move(name), Payload::json(parse_answer(args)));
  }

  std::shared_ptr<StateRegistry> states_;
  std::shared_ptr<EventQueue> events_;
};

// Pins the index as a whole: adding, removing or respawning a command means changing these counts
// too. Comparing the row count with the size of the name set is what exposes a duplicate name.
TEST(CommandIndex, HoldsTheNinetyFiveDistinctCommands) {
  auto rows = command_rows();
  EXPECT_EQ(rows.size(), 95u);
  std::set<std::string_view> names;
  std::size_t spawned = 0;
  for (const auto& r : rows) {
    names.insert(r.name);
    EXPECT_GE(r.name.size(), 6u) << r.name;
    EXPECT_LE(r.name.size(), 28u) << r.name;
    if (r.run == Run::Spawned) {
      ++spawned;
      // The sync run's own texts say what stopped it: no prefix of its own.
      if (r.name != "reading_sync_now") {
        EXPECT_TRUE(r.interruption.ends_with("任务中断：")) << r.name;
      }
    }
    // Compares addresses, not contents: the lookup must return the very row that command_rows
    // exposes. A second row of the same name would fail here, as one name can lead to just one
    // address.
    EXPECT_EQ(find_command(r.name), &r);
  }
  EXPECT_EQ(names.size(), 95u);
  EXPECT_EQ(spawned, 11u);
  EXPECT_EQ(find_command("reading_sync_now")->interruption, "");
  EXPECT_EQ(find_command("auth_refresh")->interruption, "刷新任务中断：");
  EXPECT_EQ(find_command("secret_store")->interruption, "密钥任务中断：");
  // Lookup is exact: a different case or a trailing space finds nothing.
  EXPECT_EQ(find_command("Snapshot"), nullptr);
  EXPECT_EQ(find_command("snapshot "), nullptr);
  // Parameter order of a row with the handle in front and states after.
  const auto* q = find_command("reading_quick_add");
  // Fatal on a mismatch, because the lines below index into the list.
  ASSERT_EQ(q->params.size(), 6u);
  EXPECT_EQ(q->params[0].state, StateKind::Reading);
  EXPECT_EQ(q->params[1].name, "auth");
  EXPECT_EQ(q->params[2].kind, ParamKind::Handle);
  EXPECT_EQ(q->params[3].name, "url");
  EXPECT_TRUE(find_command("reading_sync_cancel")->params.empty());
}

TEST_F(DispatcherTest, UnknownOrUnroutedNamesAreNotFound) {
  auto d = make();
  EXPECT_EQ(failure_text(call(*d, "Snapshot", "{}")), "Command Snapshot not found");
  EXPECT_EQ(failure_text(call(*d, "snapshot ", "{}")), "Command snapshot  not found");
  // In the index but not routed yet: never a fake success.
  EXPECT_EQ(failure_text(call(*d, "snapshot", "{}")), "Command snapshot not found");
  Capture cap;
  Invocation inv{"nope", Payload(), cap.responder("nope")};
  // Unlike invoke, dispatch_command reports an unknown name by returning false and leaves the
  // responder unanswered, so the caller can still decide what to reply.
  EXPECT_FALSE(d->dispatch_command(inv));
  EXPECT_FALSE(inv.responder.answered());
  // Routing is checked against the index, so a misspelled name fails at registration rather than
  // when someone first calls it.
  EXPECT_THROW(d->route("no_such_command", [](Call&) -> Reply { return "null"; }), std::invalid_argument);
}

TEST_F(DispatcherTest, ArgumentRefusals) {
  auto d = make();
  const std::string prefix = "invalid args `path` for command `open_project`: ";
  EXPECT_EQ(failure_text(call(*d, "open_project", "{}")), prefix + "command open_project missing required key path");
  EXPECT_EQ(failure_text(call(*d, "open_project", R"({"path":null})")), prefix + "invalid type: null, expected a string");
  EXPECT_EQ(failure_text(call(*d, "open_project", R"({"path":5})")), prefix + "invalid type: integer `5`, expected a string");
  EXPECT_EQ(failure_text(call(*d, "open_project", Payload::bytes("raw"))),
            prefix + "command open_project expected a value for key path but the IPC call used a bytes payload");
  // Optional arguments refuse a bytes payload too.
  EXPECT_EQ(failure_text(call(*d, "history_list", Payload::bytes("raw"))),
            "invalid args `sourcePath` for command `history_list`: command history_list expected a value for key "
            "sourcePath but the IPC call used a bytes payload");
  // Snake_case keys are not the camelCase ones; a payload that is no object has no members.
  auto snake = call(*d, "history_preview", R"({"version":1,"source_path":"x"})");
  EXPECT_TRUE(snake.ok);
  EXPECT_EQ(snake.value, R"({"version":1,"sourcePath":null})");
  EXPECT_EQ(failure_text(call(*d, "open_project", "[\"x\"]")), prefix + "command open_project missing required key path");

  const std::string percent = "invalid args `percent` for command `reading_progress`: ";
  // The u32 cases sit on the edges: a fraction, a negative, and 4294967296, one above the largest
  // u32. The number's written form counts too: 1e3 is a whole number but is read as floating point
  // and refused, shown as 1000.0.
  EXPECT_EQ(failure_text(call(*d, "reading_progress", R"({"id":"a","percent":50.5})")),
            percent + "invalid type: floating point `50.5`, expected u32");
  EXPECT_EQ(failure_text(call(*d, "reading_progress", R"({"id":"a","percent":-1})")),
            percent + "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(failure_text(call(*d, "reading_progress", R"({"id":"a","percent":4294967296})")),
            percent + "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(failure_text(call(*d, "reading_progress", R"({"id":"a","percent":1e3})")),
            percent + "invalid type: floating point `1000.0`, expected u32");
  EXPECT_EQ(failure_text(call(*d, "history_preview", R"({"version":-3})")),
            "invalid args `version` for command `history_preview`: invalid value: integer `-3`, expected u64");
  EXPECT_EQ(failure_text(call(*d, "project_snapshot", R"({"looseSources":[1]})")),
            "invalid args `looseSources` for command `project_snapshot`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(failure_text(call(*d, "project_snapshot", R"({"looseSources":"a"})")),
            "invalid args `looseSources` for command `project_snapshot`: invalid type: string \"a\", expected a sequence");
  EXPECT_EQ(failure_text(call(*d, "scan_repository", R"({"markdown":"yes","comments":true})")),
            "invalid args `markdown` for command `scan_repository`: invalid type: string \"yes\", expected a boolean");
  // The first failing parameter in table order answers.
  EXPECT_EQ(failure_text(call(*d, "reading_progress", R"({"percent":"x"})")),
            "invalid args `id` for command `reading_progress`: command reading_progress missing required key id");
  // Record arguments are refused by their reader, null included.
  EXPECT_EQ(failure_text(call(*d, "mutate", R"({"intent":null})")),
            "invalid args `intent` for command `mutate`: invalid type: null, expected internally tagged enum DesktopIntent");
}

TEST_F(DispatcherTest, ArgumentsRead) {
  auto d = make();
  // Uses the largest u32, an unknown key and a reversed key order at once. The extra key is
  // dropped, the trailing space in id survives, and the absent anchor becomes null.
  auto a = call(*d, "reading_progress", R"({"percent":4294967295,"extra":1,"id":"a b "})");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, R"({"id":"a b ","percent":4294967295,"anchor":null})");
  a = call(*d, "history_list", R"({"sourcePath":null})");
  EXPECT_EQ(a.value, R"({"sourcePath":null})");
  a = call(*d, "history_list", "{}");
  EXPECT_EQ(a.value, R"({"sourcePath":null})");
  a = call(*d, "project_snapshot", R"({"looseSources":[]})");
  EXPECT_EQ(a.value, R"({"sourcePath":null,"looseSources":[]})");
  // The largest u64 must come back digit for digit; a detour through a double would round it.
  a = call(*d, "history_preview", R"({"version":18446744073709551615,"sourcePath":"MIRL.md"})");
  EXPECT_EQ(a.value, R"({"version":18446744073709551615,"sourcePath":"MIRL.md"})");
  a = call(*d, "mutate", R"({"intent":{"type":"set_body","id":"t1","body":"x"}})");
  EXPECT_EQ(a.value, R"({"intent":"record"})");
  // No parameter at all: any payload is ignored, bytes included.
  a = call(*d, "reading_sync_cancel", Payload::bytes("x"));
  EXPECT_TRUE(a.ok);
}

TEST_F(DispatcherTest, MissingStateNamesTheParameter) {
  // Only App is managed here, so a command passes or fails by which states its table row lists.
  auto partial = std::make_shared<StateRegistry>();
  partial->manage(StateKind::App, std::make_shared<FakeState>());
  Dispatcher d(DesktopHandle(partial, events_));
  // The handler touches App alone, yet the call is refused for `reading`. States are checked from
  // the row's parameters before the handler runs, not when it asks for one.
  d.route("capture_triage", [](Call& c) -> Reply { return std::to_string(c.state<FakeState>(StateKind::App).id); });
  d.route("reading_list", [](Call&) -> Reply { return "[]"; });
  d.route("open_project", [](Call& c) -> Reply { return json::to_string(json::Value(c.string("path"))); });
  EXPECT_EQ(failure_text(call(d, "capture_triage", R"({"id":"x"})")),
            "state not managed for field `reading` on command `capture_triage`. You must call `.manage()` before using "
            "this command");
  EXPECT_EQ(failure_text(call(d, "reading_list", "{}")),
            "state not managed for field `state` on command `reading_list`. You must call `.manage()` before using this "
            "command");
  auto ok = call(d, "open_project", R"({"path":"/p"})");
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.value, "\"/p\"");
}

TEST_F(DispatcherTest, HandlerErrorsAndThrowsAnswerTheirText) {
  auto d = make();
  // A handler can fail in two ways, by returning an unexpected text or by throwing. Both reach the
  // caller as the bare text, with no prefix for these commands.
  d->route("snapshot", [](Call&) -> Reply { return std::unexpected(std::string("no project is open")); });
  d->route("contract_check", [](Call&) -> Reply { throw std::runtime_error("boom"); });
  EXPECT_EQ(failure_text(call(*d, "snapshot", "{}")), "no project is open");
  EXPECT_EQ(failure_text(call(*d, "contract_check", "{}")), "boom");
  // Out of memory is said in the person's words, never by the library's name.
  d->route("contract_check", [](Call&) -> Reply { throw std::bad_alloc(); });
  EXPECT_EQ(failure_text(call(*d, "contract_check", "{}")), "内存不足，操作没有完成");
}

TEST_F(DispatcherTest, SpawnedCommandsAnswerAfterDispatchReturns) {
  auto d = make();
  std::promise<void> release;
  // A shared future lets each handler hold its own copy of the gate and lets one set_value release
  // them both.
  auto gate = release.get_future().share();
  d->route("reading_add", [gate](Call& c) -> Reply {
    gate.wait();
    throw std::runtime_error("fetch failed for " + c.string("url"));
  });
  d->route("reading_refetch", [gate](Call& c) -> Reply {
    gate.wait();
    return json::to_string(json::Value(c.string("id")));
  });

  Capture failing;
  Invocation inv{"reading_add", Payload::json(parse_answer(R"({"url":"u"})")), failing.responder("reading_add")};
  // Were the handler run on this thread, the call would never return, because the gate is opened
  // further down. Getting past this line already shows that the work went elsewhere.
  EXPECT_TRUE(d->dispatch_command(inv));
  Capture fine;
  Invocation inv2{"reading_refetch", Payload::json(parse_answer(R"({"id":"r1"})")), fine.responder("reading_refetch")};
  EXPECT_TRUE(d->dispatch_command(inv2));
  // Neither has answered: both wait on the gate on the pool.
  EXPECT_EQ(failing.future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(failing.future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The command's interruption text from the index is put in front of what the handler threw.
  EXPECT_EQ(failure_text(failing.future.get()), "抓取任务中断：fetch failed for u");
  auto ok = fine.future.get();
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.value, "\"r1\"");

  // A spawned command with wrong arguments is still accepted; its task answers.
  Capture bad;
  Invocation inv3{"reading_add", Payload::json(parse_answer("{}")), bad.responder("reading_add")};
  EXPECT_TRUE(d->dispatch_command(inv3));
  ASSERT_EQ(bad.future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // An argument refusal carries no interruption prefix, unlike the exception thrown by the handler
  // above.
  EXPECT_EQ(failure_text(bad.future.get()), "invalid args `url` for command `reading_add`: command reading_add missing required key url");
}

// The open project's commands run off the caller's thread: a long write
// leaves the status answering at once, and the project's commands still run
// one after another in the order they came.
TEST_F(DispatcherTest, LaneCommandsLeaveTheCallerFreeAndKeepTheirOrder) {
  auto d = make();
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::mutex mu;
  std::vector<std::string> ran;
  // Handlers on different threads append here, hence the lock. They hold `mu` and `ran` by
  // reference, so the test waits for every lane answer before it reads the list.
  auto note = [&](std::string what) {
    std::lock_guard lock(mu);
    ran.push_back(std::move(what));
  };
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> on_caller{false};
  d->route("project_mutate", [&, gate](Call&) -> Reply {
    if (std::this_thread::get_id() == caller) on_caller = true;
    // Waits before noting its name, so the list shows when the write got through and not when it
    // started. A later command that overtook it would be listed ahead of it.
    gate.wait();
    note("project_mutate");
    return std::string("1");
  });
  for (const char* name : {"snapshot", "history_list", "project_snapshot"}) {
    // `name` is captured by value because the loop variable changes while the handler lives on.
    d->route(name, [&, name](Call&) -> Reply {
      if (std::this_thread::get_id() == caller) on_caller = true;
      note(name);
      return std::string("2");
    });
  }
  d->route("desktop_status", [&](Call&) -> Reply {
    note("desktop_status");
    return std::string("3");
  });

  std::vector<std::unique_ptr<Capture>> lane;
  for (const char* name : {"project_mutate", "snapshot", "history_list", "project_snapshot"}) {
    lane.push_back(std::make_unique<Capture>());
    // One payload serves all four commands: project_mutate needs the intent, and the others ignore
    // the key. `inv` dies at the end of each turn while its command may still be pending, so the
    // dispatcher must have taken the responder out of it; one left behind would answer with an
    // error when destroyed.
    Invocation inv{name, Payload::json(parse_answer(R"({"intent":{"type":"set_body","id":"a","body":"b"}})")),
                   lane.back()->responder(name)};
    EXPECT_TRUE(d->dispatch_command(inv)) << name;
  }
  // The write waits on its gate; the status does not wait for it.
  Capture status;
  Invocation st{"desktop_status", Payload::json(json::Value::object()), status.responder("desktop_status")};
  EXPECT_TRUE(d->dispatch_command(st));
  // A zero wait means the status must have been answered by the time dispatch_command returned.
  ASSERT_EQ(status.future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(status.future.get().value, "3");
  EXPECT_EQ(lane.front()->future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  release.set_value();
  for (auto& c : lane) {
    ASSERT_EQ(c->future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(c->future.get().ok);
  }
  EXPECT_FALSE(on_caller.load());
  std::lock_guard lock(mu);
  // The status comes first although it was sent last, because it ran while the gate was still
  // closed. The other four keep the order in which they were dispatched.
  EXPECT_EQ(ran, (std::vector<std::string>{"desktop_status", "project_mutate", "snapshot", "history_list",
                                           "project_snapshot"}));
}

TEST(Responder, AnswersExactlyOnceAndWhenDropped) {
  int calls = 0;
  std::string last;
  {
    Responder r("x", [&](bool ok, std::string v) {
      ++calls;
      last = (ok ? "ok:" : "err:") + v;
    });
    r.resolve("1");
    // Comes after an answer, so it must be dropped silently. The destructor at the end of the
    // block must add nothing either, which leaves the count at 1.
    r.reject("late");
    EXPECT_TRUE(r.answered());
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(last, "ok:1");
  {
    Responder r("open_project", [&](bool ok, std::string v) {
      ++calls;
      last = (ok ? "ok:" : "err:") + v;
    });
    // The duty to answer moves with the object. Both responders are destroyed at the end of the
    // block, yet the count rises by just one, from 1 to 2, so the moved-from one stays silent.
    Responder moved = std::move(r);
  }
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(last, "err:\"command open_project ended without an answer\"");
}

// An emitted event waits in the queue until someone pops it, with its payload text unchanged. The
// second pop finds nothing, so one emit makes one entry.
TEST(DesktopHandle, EmitOnlyQueues) {
  auto q = std::make_shared<EventQueue>();
  DesktopHandle h(std::make_shared<StateRegistry>(), q);
  h.emit("desktop://ready", "{\"startup_ms\":3}");
  auto e = q->try_pop();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->name, "desktop://ready");
  EXPECT_EQ(e->payload_json, "{\"startup_ms\":3}");
  EXPECT_FALSE(q->try_pop().has_value());
}

}  // namespace
