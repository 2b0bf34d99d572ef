/*
 * Drives the AI session feed through real files: a test plants sessions.json in a scratch tree,
 * runs a query or an edit on it, then compares the returned record, the error text and the bytes
 * left on disk. Queries read the feed without creating anything beside it, while edits take an
 * advisory lock first, change one record and replace the file. A fake clock shared with the store
 * fixes the time that an acknowledgement writes. The seeding helpers go round the store and its
 * lock, so a test can plant malformed content as easily as valid records.
 */
#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "mirl/ai_feed.hpp"
#include "mirl/desktop.hpp"
#include "mirl/io.hpp"
#include "support/lock_holder.hpp"
#include "support/scratch_tree.hpp"

namespace mirl::ai {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using mirl::testing::read_text;

// Gives just the fields that ordering and lookup need. The rest keep their AiRecord defaults, so a
// test sets hidden, title or digest on the result where it matters.
AiRecord record(std::string source, std::string session_id, AiSessionState state, std::int64_t event_at) {
  AiRecord r;
  r.source = std::move(source);
  r.session_id = std::move(session_id);
  r.workspace = "/w";
  r.state = state;
  r.event_at = event_at;
  return r;
}

// 2026-12-16 04:00:00.123456789 UTC
constexpr auto kNow = UtcTime(std::chrono::nanoseconds(1'797'480'000'123'456'789));
// kNow cut down to whole milliseconds: 1'797'480'000'123'456'789 ns divided by 1'000'000 leaves
// ...123, and the remaining 456'789 ns are dropped.
constexpr std::int64_t kNowMs = 1'797'480'000'123;

// Members are initialised in declaration order, and the store's initialiser uses both tree and
// clock, so those two must stay above it. Constructing a Feed creates no file and no "ai" folder;
// tests about a missing feed rely on that.
struct Feed {
  mirl::testing::ScratchTree tree;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(LocalDate{}, kNow);
  AiFeedStore store{tree / "ai/sessions.json", 2000ms, clock};

  // Writes raw bytes without parsing them or taking the lock, which is how corrupt and
  // wrong-version feeds get planted.
  void put(std::string_view bytes) const { tree.write("ai/sessions.json", bytes); }
  // Seeds through the production serialiser, so the file starts in the form an edit would write.
  void write(const std::vector<AiRecord>& records) const {
    AiFile file;
    file.sessions = records;
    put(write_ai_feed_json(file));
  }
  // A function that returns a value cannot use ASSERT, so a failed load is recorded with EXPECT
  // and an empty AiFile is returned.
  AiFile read() const {
    auto f = load_ai_feed(store.path);
    EXPECT_TRUE(f) << fmt_core_error(f.error());
    return f ? *f : AiFile{};
  }
  // A zero timeout makes this a probe: it reports at once whether the lock can be had, where the
  // store itself would wait up to 2000ms.
  bool lock_free() const { return io::lock_advisory(store.path, 0ms).has_value(); }
};

// Keeps the input order, so comparing the result checks the sorting as well as which records were
// listed.
std::vector<std::string> ids(const std::vector<AiRecord>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs) out.push_back(r.source + "/" + r.session_id);
  return out;
}

// State rank outweighs age: b/2 is Waiting and comes first with event_at 1, ahead of the Failed
// b/1 with 900. Among the Unread ones, time 300 comes before 100, and the four records at 300 are
// then split by source and by session ID.
TEST(AiFeedQuery, OrdersByStateRankThenNewestThenSourceThenSession) {
  Feed f;
  f.write({
      record("b", "1", AiSessionState::Failed, 900),
      record("a", "x", AiSessionState::Unread, 100),
      record("a", "y", AiSessionState::Unread, 300),
      record("b", "2", AiSessionState::Waiting, 1),
      record("b", "z", AiSessionState::Unread, 300),
      record("a", "b", AiSessionState::Unread, 300),
      record("c", "r", AiSessionState::Running, 5),
      record("c", "s", AiSessionState::Seen, 5),
      record("a", "y", AiSessionState::Unread, 300),  // same key as an earlier one: file order
  });
  auto listed = query_ai_feed(f.store, AiFeedFilter{});
  ASSERT_TRUE(listed) << fmt_core_error(listed.error());
  EXPECT_EQ(ids(*listed), (std::vector<std::string>{"b/2", "b/1", "a/b", "a/y", "a/y", "b/z", "a/x", "c/r", "c/s"}));
  // Ties keep file order: tell the two a/y records apart.
  auto first = f.read().sessions[2];
  // Index 2 is the earlier of the two a/y records in the file; the other one is last. The title is
  // the only thing that tells them apart.
  first.title = "first";
  auto all = f.read().sessions;
  all[2] = first;
  f.write(all);
  listed = query_ai_feed(f.store, AiFeedFilter{});
  ASSERT_TRUE(listed);
  // The pair sits at positions 3 and 4 of the listing. An unstable sort could swap them, and then
  // the title would turn up at 4.
  EXPECT_EQ((*listed)[3].title, std::optional<std::string>("first"));
  EXPECT_FALSE((*listed)[4].title);
}

// The listed order follows from the same ranking: "ws" and "app" are both Failed, and 3 is newer
// than 2.
TEST(AiFeedQuery, Filters) {
  Feed f;
  auto hidden = record("a", "hidden", AiSessionState::Unread, 1);
  hidden.hidden = true;
  auto in_app = record("a", "app", AiSessionState::Failed, 2);
  // The trailing slash is deliberate input: the filters "/w/app" and "//w//app/" must both match
  // it, which a plain string comparison would not do.
  in_app.workspace = "/w/app/";
  auto ws = record("a", "ws", AiSessionState::Failed, 3);
  // Shares the characters "/w" with the other workspaces but not the path component, so the filter
  // "/w" has to leave it out.
  ws.workspace = "/ws";
  f.write({hidden, record("a", "handled", AiSessionState::Handled, 4), in_app, ws,
           record("a", "seen", AiSessionState::Seen, 5)});
  // The filter's members are workspace, states and all, in that order. An empty state list means
  // no restriction by state. With all set to false, hidden and Handled records are dropped even
  // when Handled is the state asked for, hence the empty result of that case.
  struct Case {
    AiFeedFilter filter;
    std::vector<std::string> expected;
  } cases[] = {
      {{std::nullopt, {}, true}, {"a/ws", "a/app", "a/hidden", "a/seen", "a/handled"}},
      {{std::nullopt, {}, false}, {"a/ws", "a/app", "a/seen"}},
      {{std::nullopt, {AiSessionState::Failed}, true}, {"a/ws", "a/app"}},
      {{std::nullopt, {AiSessionState::Handled, AiSessionState::Seen}, true}, {"a/seen", "a/handled"}},
      {{std::nullopt, {AiSessionState::Handled}, false}, {}},
      {{"/w", {}, true}, {"a/app", "a/hidden", "a/seen", "a/handled"}},
      {{"/w/app", {}, true}, {"a/app"}},
      {{"//w//app/", {}, true}, {"a/app"}},
      {{"/W", {}, true}, {}},
      {{"w", {}, true}, {}},
  };
  for (const auto& c : cases) {
    auto listed = query_ai_feed(f.store, c.filter);
    ASSERT_TRUE(listed) << fmt_core_error(listed.error());
    EXPECT_EQ(ids(*listed), c.expected) << c.filter.workspace.value_or("-") << " all=" << c.filter.all;
  }
}

// A filter matches when its path components are a prefix of the workspace's components, after "."
// and repeated slashes are dropped on both sides. Absolute and relative paths do not match each
// other, except through a filter that has no components at all.
TEST(AiFeedQuery, WorkspaceFilterComparesComponentByComponent) {
  Feed f;
  std::vector<AiRecord> records;
  std::int64_t at = 100;
  for (const char* workspace : {"/w", "/w/x", "/w/./y", "/wx", "w", "w/x", "/"}) {
    // event_at falls from 100 to 94, so newest-first gives back the insertion order. The session
    // ID is the workspace text itself, which makes the ID of "/w" read "a//w".
    auto r = record("a", workspace, AiSessionState::Unread, at--);  // listed in this order
    r.workspace = workspace;
    records.push_back(r);
  }
  f.write(records);
  // The five absolute workspaces, which is what a filter holding only the root selects.
  const std::vector<std::string> rooted = {"a//w", "a//w/x", "a//w/./y", "a//wx", "a//"};
  const std::vector<std::string> every = {"a//w", "a//w/x", "a//w/./y", "a//wx", "a/w", "a/w/x", "a//"};
  // "", "." and "./" have no components left and match everything, relative workspaces included.
  // "/w/y" finds the workspace "/w/./y" because the dot is dropped. ".." is kept as an ordinary
  // component, so "/w/x/.." lists nothing instead of acting like "/w".
  struct Case {
    std::string filter;
    std::vector<std::string> expected;
  } cases[] = {
      {"", every},
      {".", every},
      {"./", every},
      {"/", rooted},
      {"//", rooted},
      {"/.", rooted},
      {"/w", {"a//w", "a//w/x", "a//w/./y"}},
      {"/w/.", {"a//w", "a//w/x", "a//w/./y"}},
      {"/./w/", {"a//w", "a//w/x", "a//w/./y"}},
      {"/w/x/.", {"a//w/x"}},
      {"/w/./x", {"a//w/x"}},
      {"/w/y", {"a//w/./y"}},
      {"/w/x/..", {}},
      {"w", {"a/w", "a/w/x"}},
      {"./w", {"a/w", "a/w/x"}},
      {"w/x/", {"a/w/x"}},
      {"x", {}},
  };
  for (const auto& c : cases) {
    auto listed = query_ai_feed(f.store, AiFeedFilter{c.filter, {}, true});
    ASSERT_TRUE(listed) << fmt_core_error(listed.error());
    EXPECT_EQ(ids(*listed), c.expected) << "filter \"" << c.filter << "\"";
  }
}

// A missing file counts as an empty feed for queries, so listing succeeds with no records and only
// the lookup of one session fails.
TEST(AiFeedQuery, MissingFeedListsNothingAndCreatesNothing) {
  Feed f;
  auto listed = query_ai_feed(f.store, AiFeedFilter{});
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  auto got = get_ai_session(f.store, "claude", "s1");
  ASSERT_FALSE(got);
  EXPECT_EQ(fmt_core_error(got.error()), "ai session not found: claude/s1");
  // The lock file would live in this folder, so its absence also shows that neither query took the
  // write lock.
  EXPECT_FALSE(fs::exists(f.store.path.parent_path()));
}

// Unlike a missing file, unreadable content must not pass for an empty feed. The error carries the
// store's path and the parser's position.
TEST(AiFeedQuery, CorruptFeedIsReported) {
  Feed f;
  f.put("{");
  auto listed = query_ai_feed(f.store, AiFeedFilter{});
  ASSERT_FALSE(listed);
  EXPECT_EQ(fmt_core_error(listed.error()),
            "ai feed store " + f.store.path.string() + " is corrupt: EOF while parsing an object at line 1 column 1");
}

// An edit locks before it looks for the record, so the folder and the lock file exist even though
// the lookup then fails. The lock file stays behind after release; its presence does not mean that
// the lock is held.
TEST(AiFeedEdit, AckOnMissingFeedCreatesFolderAndLockButNoFeed) {
  Feed f;
  auto r = ack_ai_session(f.store, "claude", "s1", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_core_error(r.error()), "ai session not found: claude/s1");
  EXPECT_TRUE(fs::is_directory(f.store.path.parent_path()));
  EXPECT_TRUE(fs::exists(f.store.path.parent_path() / ".sessions.json.lock"));
  EXPECT_FALSE(fs::exists(f.store.path));
  EXPECT_TRUE(f.lock_free());
}

// The given digest is trimmed and compared without regard to ASCII case, so " abc " confirms
// "AbC". The stored digest is not trimmed: "abc " cannot be confirmed even by the same text,
// because the given side becomes "abc". "Ä" and "ä" differ, as case folding stops at ASCII. A
// blank digest counts as none given.
TEST(AiFeedEdit, AckChecksTheDigestOnlyWhenOneIsStored) {
  const std::string required =
      "此记录需要参数摘要确认；先用 `mirl ai get` 查看最新参数，再用 --confirm-digest <摘要> 确认";
  // The message quotes the stored digest unchanged, including its case and any trailing blank.
  auto mismatch = [](std::string_view stored) {
    return "参数摘要不匹配（期望 " + std::string(stored) + "）；记录参数已变化，旧审批失效，请查看最新参数后重新确认";
  };
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string_view> given;
    std::string error;  // empty: acknowledged
  } cases[] = {
      {"AbC", " abc ", ""},
      {"AbC", "ABC", ""},
      {"AbC", "ab", mismatch("AbC")},
      {"AbC", "abd", mismatch("AbC")},
      {"AbC", std::nullopt, required},
      {"AbC", " \t ", required},
      {"abc ", "abc ", mismatch("abc ")},
      {"Ä", "ä", mismatch("Ä")},
      {std::nullopt, "anything", ""},
      {std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // A fresh feed for each case keeps an acknowledgement made by one case out of the next.
    Feed f;
    auto r = record("claude", "s1", AiSessionState::Unread, 1);
    r.params_digest = c.stored;
    f.write({r});
    // Compared again after a refusal, which must leave the file byte for byte as it was.
    const std::string before = read_text(f.store.path);
    auto acked = ack_ai_session(f.store, "claude", "s1", c.given);
    const std::string label = c.stored.value_or("-") + " / " + std::string(c.given.value_or("-"));
    if (c.error.empty()) {
      ASSERT_TRUE(acked) << label << ": " << fmt_core_error(acked.error());
      // The timestamp comes from the store's clock and has to be the same in the returned record
      // and in the file.
      EXPECT_EQ(acked->acked_at, kNowMs) << label;
      EXPECT_EQ(f.read().sessions[0].acked_at, kNowMs) << label;
    } else {
      ASSERT_FALSE(acked) << label;
      EXPECT_EQ(fmt_core_error(acked.error()), c.error) << label;
      EXPECT_EQ(read_text(f.store.path), before) << label;
    }
    EXPECT_TRUE(f.lock_free()) << label;
  }
}

// Acknowledging is repeatable: the later time overwrites the earlier one, and Unread stays Unread.
TEST(AiFeedEdit, SecondAckMovesAckedAtAndLeavesStateAlone) {
  Feed f;
  f.write({record("claude", "s1", AiSessionState::Unread, 1)});
  ASSERT_TRUE(ack_ai_session(f.store, "claude", "s1", std::nullopt));
  // The store shares this clock object, so moving it takes effect without building a new store.
  f.clock->set_now(kNow + 5s + 500us);  // .123956789: floored, not rounded
  auto second = ack_ai_session(f.store, "claude", "s1", std::nullopt);
  ASSERT_TRUE(second);
  // Rounding would give kNowMs + 5001 here, since 123.956789 ms is closer to 124.
  EXPECT_EQ(second->acked_at, kNowMs + 5000);
  const AiRecord stored = f.read().sessions[0];
  EXPECT_EQ(stored.acked_at, kNowMs + 5000);
  EXPECT_EQ(stored.state, AiSessionState::Unread);
  EXPECT_EQ(stored, *second);
}

// The blanks are removed before the ID is stored, and a second link overwrites the first without
// an error.
TEST(AiFeedEdit, LinkTrimsAndReplaces) {
  Feed f;
  f.write({record("claude", "s1", AiSessionState::Unread, 1)});
  auto linked = link_ai_session_task(f.store, "claude", "s1", "  t12345  ");
  ASSERT_TRUE(linked) << fmt_core_error(linked.error());
  EXPECT_EQ(linked->task_id, std::optional<std::string>("t12345"));
  EXPECT_EQ(f.read().sessions[0].task_id, std::optional<std::string>("t12345"));
  ASSERT_TRUE(link_ai_session_task(f.store, "claude", "s1", "abcdef"));
  EXPECT_EQ(f.read().sessions[0].task_id, std::optional<std::string>("abcdef"));
}

// The ID is checked after trimming, which is why the message quotes an empty one. That check comes
// before the lock, so even the folder is not created.
TEST(AiFeedEdit, BlankTaskIdFailsBeforeAnyFileAccess) {
  Feed f;
  auto r = link_ai_session_task(f.store, "claude", "s1", "   ");
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_core_error(r.error()), "invalid task ID ``; expected at least 6 lowercase base36 characters");
  EXPECT_FALSE(fs::exists(f.store.path.parent_path()));
}

// Hiding a hidden session is not short-circuited: the edit writes a new file although the content
// stays the same.
TEST(AiFeedEdit, HideAgainStillReplacesTheFile) {
  Feed f;
  f.write({record("claude", "s1", AiSessionState::Unread, 1)});
  ASSERT_TRUE(hide_ai_session(f.store, "claude", "s1"));
  const std::string after_first = read_text(f.store.path);
  EXPECT_TRUE(f.read().sessions[0].hidden);
  struct stat before{};
  ASSERT_EQ(::stat(f.store.path.c_str(), &before), 0);
  auto again = hide_ai_session(f.store, "claude", "s1");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->hidden);
  struct stat after{};
  ASSERT_EQ(::stat(f.store.path.c_str(), &after), 0);
  // A different inode shows that a new file took the old one's place instead of the old one being
  // rewritten.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(read_text(f.store.path), after_first);
}

// Source and session ID are not forced to be unique within the file. Edits and lookups both settle
// on the first match, so get returns the record that hide has just changed.
TEST(AiFeedEdit, OnlyTheFirstRecordOfAPairChanges) {
  Feed f;
  auto second = record("claude", "s1", AiSessionState::Seen, 2);
  second.title = "second";
  f.write({record("claude", "s1", AiSessionState::Unread, 1), record("claude", "s2", AiSessionState::Seen, 1), second});
  auto hidden = hide_ai_session(f.store, "claude", "s1");
  ASSERT_TRUE(hidden);
  // Only the later duplicate has a title, so its absence identifies the returned record as the
  // first.
  EXPECT_FALSE(hidden->title);
  const AiFile now = f.read();
  ASSERT_EQ(now.sessions.size(), 3u);
  EXPECT_TRUE(now.sessions[0].hidden);
  EXPECT_FALSE(now.sessions[1].hidden);
  EXPECT_EQ(now.sessions[2], second);
  auto got = get_ai_session(f.store, "claude", "s1");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, now.sessions[0]);
  // Pairs compare byte for byte.
  EXPECT_FALSE(get_ai_session(f.store, "claude", "S1"));
  EXPECT_FALSE(get_ai_session(f.store, "claude ", "s1"));
}

// These edits fail after the lock is taken, so each early return has to release it and must not
// write anything.
TEST(AiFeedEdit, RefusalsPastTheLockLeaveTheFileAndFreeTheLock) {
  // content has two uses: in the "digest" case it is the digest to store, and when it starts with
  // a brace it is the raw feed. The "version" case links a well-formed task ID so that the edit
  // gets past the ID check and reaches the file.
  struct Case {
    const char* name;
    std::string content;
    std::function<Result<AiRecord>(const AiFeedStore&)> edit;
  } cases[] = {
      {"not found", "", [](const AiFeedStore& s) { return hide_ai_session(s, "claude", "nope"); }},
      {"digest", "AbC", [](const AiFeedStore& s) { return ack_ai_session(s, "claude", "s1", "zzz"); }},
      {"corrupt", "{\"ai-feed-spec\":2,\"sessions\":[]", [](const AiFeedStore& s) { return hide_ai_session(s, "claude", "s1"); }},
      {"version", "{\"ai-feed-spec\":9,\"sessions\":[]}",
       [](const AiFeedStore& s) { return link_ai_session_task(s, "claude", "s1", "t12345"); }},
  };
  for (const auto& c : cases) {
    Feed f;
    auto r = record("claude", "s1", AiSessionState::Unread, 1);
    if (std::string_view(c.name) == "digest") r.params_digest = c.content;
    f.write({r});
    // Replaces the valid feed written just above. The bytes to compare are read after this, so
    // they include the planted content.
    if (c.content.starts_with("{")) f.put(c.content);
    const std::string before = read_text(f.store.path);
    EXPECT_FALSE(c.edit(f.store)) << c.name;
    EXPECT_EQ(read_text(f.store.path), before) << c.name;
    EXPECT_TRUE(f.lock_free()) << c.name;
  }
}

// Unknown keys survive an edit but move: those of a record follow its known keys, and the
// top-level one follows sessions. Known keys that the input lacks, such as outcome, are written as
// null.
TEST(AiFeedEdit, KeysOfOtherWritersSurvive) {
  Feed f;
  f.put(
      "{\"ai-feed-spec\":2,\"x-meta\":{\"a\":[1,2.5,null],\"e\":{},\"l\":[]},\"sessions\":[{\"source\":\"claude\","
      "\"session_id\":\"s1\",\"workspace\":\"/w\",\"model\":\"m\",\"state\":\"seen\",\"reply_truncated\":false,"
      "\"changed_files\":[],\"changed_file_count\":0,\"event_at\":1,\"received_at\":2,\"hidden\":false,"
      "\"params\":\"p\",\"usage\":{\"in\":10}}]}");
  ASSERT_TRUE(hide_ai_session(f.store, "claude", "s1"));
  EXPECT_EQ(read_text(f.store.path), R"({
  "ai-feed-spec": 2,
  "sessions": [
    {
      "source": "claude",
      "session_id": "s1",
      "workspace": "/w",
      "state": "seen",
      "outcome": null,
      "title": null,
      "question": null,
      "reply": null,
      "reply_truncated": false,
      "changed_files": [],
      "changed_file_count": 0,
      "open_url": null,
      "event_at": 1,
      "received_at": 2,
      "acked_at": null,
      "hidden": true,
      "task_id": null,
      "params": "p",
      "model": "m",
      "usage": {"in":10}
    }
  ],
  "x-meta": {"a":[1,2.5,null],"e":{},"l":[]}
})");
  // Without them the rest is exactly what the writer makes of the records.
  AiFile plain = f.read();
  // Dropping the unknown keys and serialising again gives the text to expect once the same keys
  // are cut out of the real file.
  plain.extra.clear();
  for (auto& r : plain.sessions) r.extra.clear();
  std::string expected = write_ai_feed_json(plain);
  std::string got = read_text(f.store.path);
  // Each fragment starts with the comma before it, so that cutting it out leaves the punctuation
  // around it intact.
  for (std::string_view extra : {",\n      \"model\": \"m\",\n      \"usage\": {\"in\":10}",
                                 ",\n  \"x-meta\": {\"a\":[1,2.5,null],\"e\":{},\"l\":[]}"}) {
    const auto at = got.find(extra);
    // Must stop the test here, because erase throws when given npos as its position.
    ASSERT_NE(at, std::string::npos) << extra;
    got.erase(at, extra.size());
  }
  EXPECT_EQ(got, expected);
}

// Unknown values are carried as source text, not as parsed numbers or strings. Going through a
// double would turn 0.10 into 0.1 and lose digits of the 30-digit integers; 18446744073709551616
// is one more than an unsigned 64-bit integer can hold.
TEST(AiFeedEdit, ValuesOfOtherWritersKeysKeepTheirSpelling) {
  for (std::string_view value : {"1e5", "-0", "1E-7", "123456789012345678901234567890", "-123456789012345678901234567890",
                                 "18446744073709551616", "0.10", "1.0e+2", "2.50E-3", "-12", "0", "4.9e-324",
                                 "\"caf\\u00e9 \\/ \\ud83d\\ude00\"", "[1e5, -0 ,\t1E-7]",
                                 "{\n\"deep\" :{\"n\":1.000}\n  }", "true", "null"}) {
    Feed f;
    // The value is planted twice, once in the record and once at the top level, since both places
    // have to keep it.
    const std::string input =
        "{\"ai-feed-spec\":1,\"sessions\":[{\"source\":\"claude\",\"session_id\":\"s1\",\"workspace\":\"/w\","
        "\"n\":" + std::string(value) + ",\"state\":\"seen\",\"reply_truncated\":false,\"changed_files\":[],"
        "\"changed_file_count\":0,\"event_at\":1,\"received_at\":2,\"hidden\":false}],\"x\":" + std::string(value) + "}";
    f.put(input);
    auto hidden = hide_ai_session(f.store, "claude", "s1");
    ASSERT_TRUE(hidden) << value << ": " << fmt_core_error(hidden.error());
    EXPECT_TRUE(hidden->hidden);
    const std::string written = read_text(f.store.path);
    // Pins the place as well as the spelling: directly after task_id and last in its record.
    EXPECT_NE(written.find("\"task_id\": null,\n      \"n\": " + std::string(value) + "\n    }\n  ],\n"), std::string::npos)
        << value << "\n" << written;
    EXPECT_TRUE(written.ends_with("  ],\n  \"x\": " + std::string(value) + "\n}")) << value << "\n" << written;
    // Written back once more, the file does not change.
    ASSERT_TRUE(hide_ai_session(f.store, "claude", "s1"));
    // Reading its own output and writing it again must not indent or respace the kept values, or
    // the file would change with each edit.
    EXPECT_EQ(read_text(f.store.path), written) << value;
  }
}

// The lock has to work between processes, so a child process holds it while the edit waits for the
// store's full timeout.
TEST(AiFeedEdit, LockHeldByAnotherProcessTimesOut) {
  Feed f;
  f.write({record("claude", "s1", AiSessionState::Unread, 1)});
  const std::string before = read_text(f.store.path);
  const fs::path lock_path = f.store.path.parent_path() / ".sessions.json.lock";
  mirl::testing::ChildLockHolder other(lock_path);
  // Without this check a child that failed to get the lock would let the edit succeed, and the
  // failure would point at the wrong place.
  ASSERT_TRUE(other.holding());

  // The wait is measured in real time; the store's fake clock stands still throughout.
  const auto start = std::chrono::steady_clock::now();
  auto r = hide_ai_session(f.store, "claude", "s1");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_core_error(r.error()), "timed out after 2000ms waiting for advisory lock " + lock_path.string());
  // The lower bound leaves 10ms of slack under the 2000ms timeout, and the upper one is wide
  // enough for a slow machine.
  EXPECT_GE(waited, 1990ms);
  EXPECT_LT(waited, 15s);
  EXPECT_EQ(read_text(f.store.path), before);

  // Once the other holder is gone the edit goes through.
  other.release();
  EXPECT_TRUE(hide_ai_session(f.store, "claude", "s1"));
}

// Resolving the default path and opening the store touch no files, so .mirl does not exist
// afterwards.
TEST(AiFeedStoreDefaults, DefaultPathUnderHomeWithSystemClock) {
  mirl::testing::ScratchTree tree;  // HOME points into it
  auto path = ai_feed_default_path();
  auto store = open_default_ai_feed(2000ms);
  // An empty path from the lookup stands for a home folder that cannot be found.
  desktop::set_home_folder_lookup([] { return fs::path(); });
  auto no_home = open_default_ai_feed(2000ms);
  auto no_path = ai_feed_default_path();
  // The override is process-wide, so it is cleared before the first ASSERT; an early return would
  // otherwise leave it in place for later tests.
  desktop::set_home_folder_lookup({});

  ASSERT_TRUE(path);
  EXPECT_EQ(*path, tree.home() / ".mirl" / "ai" / "sessions.json");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->path, *path);
  EXPECT_EQ(store->lock_timeout, 2000ms);
  ASSERT_TRUE(store->clock);
  EXPECT_EQ(store->clock->debug_name(), "SystemClock");
  EXPECT_FALSE(fs::exists(tree.home() / ".mirl"));
  ASSERT_FALSE(no_home);
  ASSERT_FALSE(no_path);
  EXPECT_EQ(fmt_core_error(no_home.error()), "could not resolve the current user's home directory");
  EXPECT_EQ(fmt_core_error(no_path.error()), "could not resolve the current user's home directory");
}

}  // namespace
}  // namespace mirl::ai
