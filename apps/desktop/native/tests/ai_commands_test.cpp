// The agent feed's commands end to end through mirl-dispatch, with HOME and
// the stores in a scratch folder and a feed file written there.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mirl/ai_feed.hpp"
#include "mirl/io.hpp"
#include "mirl/json.hpp"
#include "support/dispatch_runner.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = mirl::json;
using mirl::ai::AiRecord;
using mirl::ai::AiSessionState;
using mirl::desktop::testing::answer_lines;
using mirl::desktop::testing::DispatchSandbox;
using mirl::desktop::testing::read_text;
using mirl::desktop::testing::write_text;

constexpr std::string_view kFeedBoard =
    "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: done, name: Done, type: done}\n---\n\n"
    "# Tasks\n\n## Todo\n\n- [ ] first <!--t:aaaaa1-->\n\n## Done\n";

// One request line; `args` is a JSON object text.
std::string request(std::string_view cmd, std::string_view args = "{}") {
  // The command is escaped, but the arguments are inserted as they are and must already be valid
  // JSON. The closing newline lets callers join several requests with + into one input.
  std::string line = "{\"cmd\":";
  json::write_string(line, cmd);
  line += ",\"args\":";
  line += args;
  line += "}\n";
  return line;
}

AiRecord record(std::string source, std::string session, std::string workspace, AiSessionState state,
                std::int64_t event_at) {
  AiRecord r;
  r.source = std::move(source);
  r.session_id = std::move(session);
  r.workspace = std::move(workspace);
  r.state = state;
  r.event_at = event_at;
  // Fixed one above event_at so that expected JSON can be written out: an event at 100 is received
  // at 101.
  r.received_at = event_at + 1;
  return r;
}

// Uses EXPECT rather than ASSERT because the function returns a value; after a failure the caller
// gets a default value and the test goes on to report more. The result is a copy, since the parsed
// document ends with this function.
json::Value parse_ok(const std::string& line) {
  EXPECT_TRUE(line.starts_with("{\"ok\":")) << line;
  auto v = json::parse(line);
  EXPECT_TRUE(v.has_value()) << line;
  const json::Value* ok = v ? v->find("ok") : nullptr;
  return ok ? *ok : json::Value();
}

std::string err_of(const std::string& line) {
  auto v = json::parse(line);
  const json::Value* err = v ? v->find("err") : nullptr;
  EXPECT_TRUE(err && err->is_string()) << line;
  // An answer without an error text gives an empty string, so the caller's comparison fails too,
  // instead of the test reading a missing value.
  return err && err->is_string() ? err->as_string() : std::string();
}

// Returns a reference into v, or to a static default value when the key is absent, so nested
// lookups can be chained without checks. The document must outlive the reference: a temporary is
// enough within one expression, but a range loop needs a named variable.
const json::Value& field_of(const json::Value& v, std::string_view key) {
  static const json::Value missing;
  const json::Value* found = v.find(key);
  return found ? *found : missing;
}

// The sandbox and its project are built anew for each test, as googletest constructs the fixture
// per test. The board is written before canonical is called, because canonical requires the path
// to exist.
class AiCommands : public ::testing::Test {
 protected:
  AiCommands() {
    write_text(box_.dir() / "proj/MIRL.md", kFeedBoard);
    proj_ = fs::canonical(box_.dir() / "proj");
  }

  void write_feed(const std::vector<AiRecord>& records) const {
    mirl::ai::AiFile file;
    file.sessions = records;
    // Goes through the library's own writer and replaces the whole feed; a test that needs
    // malformed content writes the text itself.
    write_text(box_.ai_feed(), mirl::ai::write_ai_feed_json(file));
  }
  std::string open_request() const { return request("open_project", "{\"path\":" + json::quoted(proj_.string()) + "}"); }
  // Sends all requests in a single run and returns one answer line for each. The exit status must
  // be 0 even when requests are refused, since refusals come back as err lines. Requests that
  // depend on the open project go in the same input as open_request().
  std::vector<std::string> answers(const std::string& input) const {
    auto r = box_.run(input);
    EXPECT_EQ(r.status, 0) << r.err;
    return answer_lines(r.out);
  }
  std::string task_text() const { return read_text(proj_ / "MIRL.md"); }

  DispatchSandbox box_;
  fs::path proj_;
};

// A null workspace must answer just like an absent one, and listing must not create the feed file
// as a side effect.
TEST_F(AiCommands, ListWithoutAFeedIsEmptyAndNotConnected) {
  auto lines = answers(request("ai_list") + request("ai_list", "{\"workspace\":null}"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "{\"ok\":{\"records\":[],\"connected\":false}}");
  EXPECT_EQ(lines[1], lines[0]);
  EXPECT_FALSE(fs::exists(box_.ai_feed()));
}

// Four records cover the cases: one in the project itself, a hidden one in a subfolder, one in a
// folder that merely shares the name prefix, and one with an address that is not a web link.
TEST_F(AiCommands, ListKeepsTheStoreOrderHiddenRecordsAndTheWorkspace) {
  const std::string w = proj_.string();
  AiRecord plain = record("claude", "s1", w, AiSessionState::Unread, 100);
  plain.title = "t";
  plain.open_url = "https://agent.test/s/1";
  AiRecord hidden = record("codex", "s2", w + "/sub", AiSessionState::Seen, 300);
  hidden.hidden = true;
  hidden.outcome = mirl::ai::AiSessionOutcome::MaxTokens;
  hidden.action = "run";
  hidden.params = "{\"n\":1}";
  hidden.params_digest = "ABCdef12";
  AiRecord sibling = record("claude", "s3", w + "-other", AiSessionState::Waiting, 50);
  AiRecord script = record("browser", "s4", w, AiSessionState::Failed, 200);
  script.open_url = "javascript:alert(1)";
  script.task_id = "aaaaa1";
  write_feed({plain, hidden, sibling, script});

  // The trailing slash on the workspace must not change which records match.
  auto lines = answers(request("ai_list") + request("ai_list", "{\"workspace\":" + json::quoted(w + "/") + "}"));
  ASSERT_EQ(lines.size(), 2u);
  auto all = parse_ok(lines[0]);
  EXPECT_TRUE(field_of(all, "connected").as_bool());
  mirl::ai::AiFeedStore store{box_.ai_feed(), std::chrono::milliseconds(2000), nullptr};
  mirl::ai::AiFeedFilter everything;
  everything.all = true;
  // The expected order comes from the library's own query instead of a fixed list, so this checks
  // that the command keeps the store's order, not what that order is.
  auto order = mirl::ai::query_ai_feed(store, everything);
  ASSERT_TRUE(order.has_value());
  std::vector<std::string> want, got;
  for (const auto& r : *order) want.push_back(r.source + "/" + r.session_id);
  for (const auto& r : field_of(all, "records").as_array()) {
    got.push_back(field_of(r, "source").as_string() + "/" + field_of(r, "session_id").as_string());
  }
  EXPECT_EQ(got, want);
  // Needed beside the comparison above, which would also pass if both lists left out the same
  // record, such as the hidden one.
  EXPECT_EQ(got.size(), 4u);

  // Without the action trio, which is then left out; no task yet.
  const std::string plain_json =
      "{\"source\":\"claude\",\"session_id\":\"s1\",\"workspace\":" + json::quoted(w) +
      ",\"state\":\"unread\",\"outcome\":null,\"title\":\"t\",\"question\":null,\"reply\":null,"
      "\"reply_truncated\":false,\"changed_files\":[],\"changed_file_count\":0,"
      "\"open_url\":\"https://agent.test/s/1\",\"event_at\":100,\"received_at\":101,\"acked_at\":null,"
      "\"hidden\":false,\"task_id\":null}";
  // The expected text ends with the closing brace right after task_id, which is how it proves that
  // no action fields follow.
  EXPECT_NE(lines[0].find(plain_json), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"outcome\":\"max-tokens\""), std::string::npos);
  // params stays a JSON string holding JSON text, hence the escaped quotes; it is not unfolded
  // into an object.
  EXPECT_NE(lines[0].find("\"hidden\":true,\"task_id\":null,\"action\":\"run\",\"params\":\"{\\\"n\\\":1}\","
                          "\"params_digest\":\"ABCdef12\"}"),
            std::string::npos);
  // Refused only when opened; listed as the host wrote it.
  EXPECT_NE(lines[0].find("\"open_url\":\"javascript:alert(1)\""), std::string::npos);

  // The folder and what lies inside it, by components: "-other" is another folder.
  auto within = parse_ok(lines[1]);
  std::vector<std::string> kept;
  for (const auto& r : field_of(within, "records").as_array()) kept.push_back(field_of(r, "session_id").as_string());
  // Sorted because the order was checked above; here only membership matters. The list lacks s3,
  // whose workspace starts with the same characters but is not inside the folder.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"s1", "s2", "s4"}));
}

// The file spells the outcome with an underscore, while the accepted form seen in the list test is
// "max-tokens". One such record makes the whole listing fail, with an error that names the file
// and the value.
TEST_F(AiCommands, AnUnknownOutcomeInTheFileIsTheStoresCorruptError) {
  // The reader accepts only the six outcomes (or null), so no record with
  // another one reaches the writer; null is written as null.
  write_text(box_.ai_feed(),
             "{\"ai-feed-spec\":2,\"sessions\":[{\"source\":\"a\",\"session_id\":\"s\",\"workspace\":\"/w\","
             "\"state\":\"seen\",\"outcome\":\"max_tokens\",\"event_at\":1,\"received_at\":1}]}");
  auto lines = answers(request("ai_list"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(err_of(lines[0]).starts_with("ai feed store " + box_.ai_feed().string() + " is corrupt: unknown variant "
                                           "`max_tokens`"))
      << lines[0];
}

// The first run holds requests that must all be refused and leave the file as it was; the second
// holds accepted ones and two more errors, and then the file is loaded to confirm what was stored.
TEST_F(AiCommands, AcknowledgeLinkAndHide) {
  AiRecord digest = record("codex", "s2", "/w", AiSessionState::Waiting, 300);
  digest.params_digest = "ABCdef12";
  AiRecord plain = record("claude", "s1", "/w", AiSessionState::Unread, 100);
  write_feed({digest, plain});
  const std::string s2 = "\"source\":\"codex\",\"session\":\"s2\"";
  const std::string s1 = "\"source\":\"claude\",\"session\":\"s1\"";
  // Read before the first run, so the later comparison shows that the refusals wrote nothing.
  const std::string written = read_text(box_.ai_feed());

  // In order: no digest, an empty digest, a digest that differs in its last character (13 instead
  // of 12), and a task ID of blanks. Missing and empty digests must give the same message.
  auto first = answers(request("ai_ack", "{" + s2 + "}") + request("ai_ack", "{" + s2 + ",\"confirmDigest\":\"\"}") +
                       request("ai_ack", "{" + s2 + ",\"confirmDigest\":\"abcdef13\"}") +
                       request("ai_link", "{" + s1 + ",\"taskId\":\"  \"}"));
  ASSERT_EQ(first.size(), 4u);
  const std::string needs = "此记录需要参数摘要确认；先用 `mirl ai get` 查看最新参数，再用 --confirm-digest <摘要> 确认";
  EXPECT_EQ(err_of(first[0]), needs);
  EXPECT_EQ(err_of(first[1]), needs);
  EXPECT_EQ(err_of(first[2]), "参数摘要不匹配（期望 ABCdef12）；记录参数已变化，旧审批失效，请查看最新参数后重新确认");
  // The two blanks are trimmed before the check, so the message quotes an empty ID.
  EXPECT_EQ(err_of(first[3]), "invalid task ID ``; expected at least 6 lowercase base36 characters");
  EXPECT_EQ(read_text(box_.ai_feed()), written);  // the refusals changed nothing

  // The digest " abcDEF12 " is accepted for the stored ABCdef12, so surrounding blanks and letter
  // case do not count. The task ID is padded to show that it is trimmed as well.
  auto second = answers(request("ai_ack", "{" + s2 + ",\"confirmDigest\":\" abcDEF12 \"}") +
                        request("ai_link", "{" + s1 + ",\"taskId\":\" nosuch1 \"}") +
                        request("ai_remove", "{" + s1 + "}") + request("ai_remove", "{" + s1 + "}") +
                        request("ai_remove", "{\"source\":\"claude\",\"session\":\"s9\"}") +
                        request("ai_ack", "{\"source\":\"codex\"}"));
  ASSERT_EQ(second.size(), 6u);
  EXPECT_TRUE(field_of(parse_ok(second[0]), "acked_at").is_integer()) << second[0];
  EXPECT_EQ(field_of(parse_ok(second[1]), "task_id").as_string(), "nosuch1");  // no task needs to exist
  EXPECT_TRUE(field_of(parse_ok(second[2]), "hidden").as_bool());
  // Hiding a hidden record is not an error and gives the very same answer.
  EXPECT_EQ(second[3], second[2]);
  EXPECT_EQ(err_of(second[4]), "ai session not found: claude/s9");
  EXPECT_EQ(err_of(second[5]), "invalid args `session` for command `ai_ack`: command ai_ack missing required key session");

  // The link and the hide stayed in the file.
  auto feed = mirl::ai::load_ai_feed(box_.ai_feed());
  ASSERT_TRUE(feed.has_value());
  // Index 1 is s1, because the feed was written with the digest record first.
  EXPECT_EQ(feed->sessions[1].task_id, "nosuch1");
  EXPECT_TRUE(feed->sessions[1].hidden);
}

// Each record exercises one way to form the task text: a title that needs cleaning, a title one
// character too long, an empty title that falls back to the question, and a record with neither,
// which is named after its session.
TEST_F(AiCommands, ToTaskAddsLinksAndNotesTheTask) {
  AiRecord s1 = record("claude", "s1", proj_.string(), AiSessionState::Unread, 100);
  // The double space and the line break each become one space and the comment marks are dropped,
  // giving "Fix the login t:abc123 crash". The old marker's text remains, but no longer acts as a
  // task ID.
  s1.title = "Fix  the\nlogin <!--t:abc123--> crash";
  s1.open_url = "https://agent.test/s/1";
  AiRecord long_ascii = record("claude", "s2", "/w", AiSessionState::Unread, 90);
  // One more than the limit of 200, so the expected task text is 200 letters and an ellipsis.
  long_ascii.title = std::string(201, 'a');
  AiRecord long_cjk = record("claude", "s3", "/w", AiSessionState::Unread, 80);
  long_cjk.title = "";
  for (int i = 0; i < 300; ++i) long_cjk.question = long_cjk.question.value_or("") + "修";
  AiRecord bare = record("claude", "s4", "/w", AiSessionState::Unread, 70);
  write_feed({s1, long_ascii, long_cjk, bare});

  // The first answer belongs to open_project, so the session answers start at lines[1]. The
  // project path ends in a slash and must still count as the open project.
  auto lines = answers(open_request() + request("ai_to_task", "{\"source\":\"claude\",\"session\":\"s1\",\"projectPath\":" +
                                                                  json::quoted(proj_.string() + "/") + "}") +
                       request("ai_to_task", "{\"source\":\"claude\",\"session\":\"s2\"}") +
                       request("ai_to_task", "{\"source\":\"claude\",\"session\":\"s3\",\"column\":\"done\"}") +
                       request("ai_to_task", "{\"source\":\"claude\",\"session\":\"s4\",\"sourcePath\":\"MIRL.md\"}"));
  ASSERT_EQ(lines.size(), 5u);
  auto made = parse_ok(lines[1]);
  const std::string id = field_of(made, "task_id").as_string();
  EXPECT_EQ(field_of(field_of(made, "record"), "task_id").as_string(), id);
  EXPECT_EQ(field_of(field_of(made, "snapshot"), "status").as_string(), "available");
  EXPECT_TRUE(lines[1].starts_with("{\"ok\":{\"task_id\":" + json::quoted(id) + ",\"record\":{\"source\":\"claude\""))
      << lines[1];

  const std::string file = task_text();
  EXPECT_NE(file.find("- [ ] Fix the login t:abc123 crash <!--t:" + id + "-->"), std::string::npos) << file;
  // The note under the task carries the same ID with an n: marker and links back to the session.
  EXPECT_NE(file.find("↳ 来自 claude 会话 s1：https://agent.test/s/1 <!--n:" + id + "-->\n"), std::string::npos) << file;
  EXPECT_NE(file.find("- [ ] " + std::string(200, 'a') + "… <!--t:"), std::string::npos) << file;
  std::string cjk;
  // The limit counts characters, not bytes: each of these takes three bytes in UTF-8, so 200 of
  // them are 600 bytes and are still kept whole.
  for (int i = 0; i < 200; ++i) cjk += "修";
  // The match includes the heading, which proves that the column argument put the task directly
  // under Done.
  EXPECT_NE(file.find("## Done\n- [ ] " + cjk + "… <!--t:"), std::string::npos) << file;
  EXPECT_NE(file.find("- [ ] 会话 s4 <!--t:"), std::string::npos) << file;
  // Starts at 2 because parse_ok has already checked lines[1].
  for (std::size_t i = 2; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with("{\"ok\":")) << lines[i];

  const std::string history = read_text(proj_ / ".mirl/history/index.jsonl");
  EXPECT_NE(history.find("\"op\":\"ai-to-task\""), std::string::npos) << history;
  auto feed = mirl::ai::load_ai_feed(box_.ai_feed());
  ASSERT_TRUE(feed.has_value());
  // The link must also be in the stored feed, not just in the answer.
  EXPECT_EQ(feed->sessions[0].task_id, id);
}

// Both requests fail for different reasons, a project other than the open one and an unknown
// session. Afterwards the board must equal its starting text and no history entry may exist.
TEST_F(AiCommands, ToTaskForAnotherProjectAddsNothing) {
  write_feed({record("claude", "s1", "/w", AiSessionState::Unread, 100)});
  auto lines = answers(open_request() + request("ai_to_task", "{\"source\":\"claude\",\"session\":\"s1\",\"projectPath\":" +
                                                                  json::quoted((box_.dir() / "other").string()) + "}") +
                       request("ai_to_task", "{\"source\":\"claude\",\"session\":\"s9\"}"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(err_of(lines[1]), "project changed before this write; reload and retry");
  EXPECT_EQ(err_of(lines[2]), "ai session not found: claude/s9");
  EXPECT_EQ(task_text(), kFeedBoard);
  EXPECT_FALSE(fs::exists(proj_ / ".mirl/history/index.jsonl"));
}

// The session ID and the address both contain line breaks followed by text that looks like a task.
// Written as they are, they would add tasks to the board; they must end up inside the single note
// line.
TEST_F(AiCommands, ASessionIdCannotAddLinesToTheTaskFile) {
  const std::string hostile = "s1\n- [ ] injected <!--t:zzzzzz-->";
  AiRecord r = record("claude", hostile, "/w", AiSessionState::Unread, 100);
  r.open_url = "https://agent.test/\r\n- [ ] also";
  write_feed({r});
  auto lines = answers(open_request() +
                       request("ai_to_task", "{\"source\":\"claude\",\"session\":" + json::quoted(hostile) + "}"));
  ASSERT_EQ(lines.size(), 2u);
  auto made = parse_ok(lines[1]);
  const std::string id = field_of(made, "task_id").as_string();
  auto file = mirl::io::load_task_file(proj_ / "MIRL.md");
  ASSERT_TRUE(file.has_value());
  // Two tasks are expected: the one from the board and the one just made. Loading through the
  // library counts what its parser sees, not what the text looks like.
  ASSERT_EQ(file->tasks.size(), 2u) << task_text();
  // Either position is accepted, so the test does not depend on where a new task is inserted.
  EXPECT_TRUE(file->tasks[0].id == id || file->tasks[1].id == id);
  // The text zzzzzz may remain, as the next check shows, but not with the closing mark that would
  // make it a marker.
  EXPECT_EQ(task_text().find("zzzzzz-->"), std::string::npos) << task_text();
  // Each line break character becomes one space: the ID's \n leaves one before "- [ ]", the
  // address's \r\n leaves two.
  EXPECT_NE(task_text().find("↳ 来自 claude 会话 s1 - [ ] injected t:zzzzzz：https://agent.test/  - [ ] also <!--n:" + id + "-->\n"),
            std::string::npos)
      << task_text();
}

}  // namespace
