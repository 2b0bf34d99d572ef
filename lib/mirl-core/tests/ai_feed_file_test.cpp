/*
 * Pins the AI feed's JSON format from both sides: the writer must reproduce fixture files byte for
 * byte, and the reader must accept several spellings of the same data and reject the rest with an
 * exact message and position. The reader takes a path, so inputs are first written to a scratch
 * folder. Error cases are built as text by small helpers, which also compute the expected column
 * from that same text. Reading goes through syntax and field decoding before the version is
 * judged, and several cases depend on that order.
 */
#include <gtest/gtest.h>

#include "mirl/ai_feed.hpp"
#include "support/scratch_tree.hpp"

namespace mirl::ai {
namespace {

namespace fs = std::filesystem;

using mirl::testing::read_text;

// Writes the feed file in a fresh scratch folder.
struct FeedFile {
  // Must stay ahead of `path`, whose initializer uses it; members are initialized in the order
  // they are declared.
  mirl::testing::ScratchTree tree;
  fs::path path = tree / "sessions.json";
  // Overwrites the previous content and returns the path, so a call can sit directly inside
  // load_ai_feed. The reference is valid as long as the FeedFile lives.
  const fs::path& put(std::string_view bytes) const {
    tree.write("sessions.json", bytes);
    return path;
  }
};

fs::path fixture(std::string_view name) { return fs::path(MIRL_TEST_FIXTURES) / "ai_feed" / name; }

// The record of one_record.json, built by hand.
AiRecord unread_record() {
  // Fields not set here keep their defaults, and the comparisons rely on that: the reader must
  // leave them at the same values.
  AiRecord r;
  r.source = "claude";
  r.session_id = "s1";
  r.workspace = "/w/app";
  r.state = AiSessionState::Unread;
  r.outcome = AiSessionOutcome::Completed;
  r.title = "修复 \"登录\" 任务";
  // The literal is split after \x01 because a C++ hex escape takes as many hex digits as follow,
  // and would swallow the "e". After \x7f no split is needed, as "g" is not a hex digit.
  r.reply = std::string("a\\b\nc\td\x01" "e/f\x7fg");
  r.changed_files = {"src/a.cpp", "任务/b.md"};
  // The largest u32, with two paths in the list: the count is a value of its own and not the
  // length of `changed_files`.
  r.changed_file_count = 4294967295u;
  // Negative times are legal, since the field is a signed 64-bit number.
  r.event_at = -5;
  r.received_at = 1700000000123;
  return r;
}

TEST(AiFeedWriter, EmptyFeedIsFourLines) {
  EXPECT_EQ(write_ai_feed_json(AiFile{}), read_text(fixture("empty.json")));
  // Spelled out next to the fixture to show two details: the empty array stays on one line, and
  // there is no line end after the last brace.
  EXPECT_EQ(write_ai_feed_json(AiFile{}), "{\n  \"ai-feed-spec\": 2,\n  \"sessions\": []\n}");
}

TEST(AiFeedWriter, RecordWithChangedFilesAndEscapes) {
  AiFile file;
  file.sessions.push_back(unread_record());
  EXPECT_EQ(write_ai_feed_json(file), read_text(fixture("one_record.json")));
}

TEST(AiFeedWriter, ActionTrioFollowsTaskIdWhenPresent) {
  AiFile file;
  // Replaces the default of 2; both versions are valid in a feed.
  file.version = 1;
  AiRecord a;
  a.source = "codex";
  a.session_id = "run-7";
  a.workspace = "/home/u/proj";
  a.state = AiSessionState::Waiting;
  a.question = "Deploy?";
  a.reply_truncated = true;
  a.open_url = "https://example.invalid/s/run-7";
  a.event_at = 1700000000000;
  a.received_at = 1700000000001;
  a.acked_at = 1700000000500;
  a.hidden = true;
  a.task_id = "t12345";
  a.action = "deploy";
  a.params = "{\"env\":\"prod\"}";
  a.params_digest = "AbC";
  // The second record has a digest but no task ID, action or params, so the writer cannot treat
  // these members as a block that is present or absent as a whole.
  AiRecord b;
  b.source = "claude";
  b.session_id = "s2";
  b.workspace = "/w";
  b.state = AiSessionState::Running;
  b.outcome = AiSessionOutcome::MaxTokens;
  b.title = "";
  b.changed_file_count = 3;
  b.params_digest = "d";  // alone: the last member, without a comma
  file.sessions = {a, b};
  EXPECT_EQ(write_ai_feed_json(file), read_text(fixture("actions.json")));
}

// Holds just for files already in the writer's own layout; other layouts come back normalized.
TEST(AiFeedWriter, ReadThenWriteIsByteIdentical) {
  for (const char* name : {"empty.json", "one_record.json", "actions.json", "hooks_30.json"}) {
    auto file = load_ai_feed(fixture(name));
    ASSERT_TRUE(file) << name << ": " << fmt_core_error(file.error());
    EXPECT_EQ(write_ai_feed_json(*file), read_text(fixture(name))) << name;
  }
  // The byte comparison would also pass for a fixture cut down to fewer records, so the count is
  // checked separately.
  auto hooks = load_ai_feed(fixture("hooks_30.json"));
  ASSERT_TRUE(hooks);
  EXPECT_EQ(hooks->sessions.size(), 30u);
}

TEST(AiFeedReader, ReadsWhatTheWriterWrote) {
  auto file = load_ai_feed(fixture("one_record.json"));
  ASSERT_TRUE(file) << fmt_core_error(file.error());
  EXPECT_EQ(file->version, 2u);
  ASSERT_EQ(file->sessions.size(), 1u);
  // Compared with the hand-built record, because a reader and writer that share a mistake would
  // still pass the round trip.
  EXPECT_EQ(file->sessions[0], unread_record());
}

TEST(AiFeedReader, OtherLayoutsReadTheSameAndAreWrittenInOurs) {
  fs::path src = fixture("one_record.json");
  auto ours = load_ai_feed(src);
  ASSERT_TRUE(ours);
  // Compact, with escaped spellings of keys and texts and a line end at the end.
  FeedFile feed;
  const fs::path& p = feed.path;
  feed.put(
      "{\"ai-feed-spec\":2,\"sessions\":[{\"source\":\"claude\",\"session_id\":\"s1\",\"workspace\":\"\\/w\\/app\","
      "\"st\\u0061te\":\"unread\",\"outcome\":\"completed\",\"title\":\"\xE4\xBF\xAE\xE5\xA4\x8D \\\"\\u767b\\u5f55\\\" "
      "\xE4\xBB\xBB\xE5\x8A\xA1\",\"reply\":\"a\\\\b\\nc\\td\\u0001e/f\x7fg\",\"reply_truncated\":false,"
      "\"changed_files\":[\"src/a.cpp\",\"\xE4\xBB\xBB\xE5\x8A\xA1/b.md\"],\"changed_file_count\":4294967295,"
      "\"event_at\":-5,\"received_at\":1700000000123,\"hidden\":false,\"action\":null}]}\r\n");
  auto other = load_ai_feed(p);
  ASSERT_TRUE(other) << fmt_core_error(other.error());
  EXPECT_EQ(*other, *ours);
  // The input's layout is not remembered: writing gives the fixture's bytes again.
  EXPECT_EQ(write_ai_feed_json(*other), read_text(src));
}

TEST(AiFeedReader, AlternativeSpellings) {
  FeedFile feed;
  const fs::path& p = feed.path;
  // An array stands for the file object, with the version first and the sessions second; blanks
  // around it are ignored.
  auto positional = load_ai_feed(feed.put(" [2, []]\n"));
  ASSERT_TRUE(positional) << fmt_core_error(positional.error());
  EXPECT_EQ(*positional, AiFile{});
  // An unknown key is no error, whatever its value.
  auto other_key = load_ai_feed(feed.put("{\"ai-feed-spec\":1,\"sessions\":[],\"note\":[{}]}"));
  ASSERT_TRUE(other_key) << fmt_core_error(other_key.error());
  EXPECT_EQ(other_key->version, 1u);
  EXPECT_TRUE(other_key->sessions.empty());

  // Positional forms of the file and of a record, and a state as a one-key object.
  std::string record =
      "[\"claude\",\"s1\",\"/w\",{\"seen\":null},{\"blocked\":null},null,null,null,true,[\"f\"],1,null,"
      "7,8,null,false,null,null,null,null]";
  // The record lists all 20 values in field order. The ninth, true, becomes `reply_truncated`, the
  // tenth the file list, and the 13th and 14th, 7 and 8, become `event_at` and `received_at`.
  feed.put("[1,[" + record + "]]");
  auto file = load_ai_feed(p);
  ASSERT_TRUE(file) << fmt_core_error(file.error());
  EXPECT_EQ(file->version, 1u);
  ASSERT_EQ(file->sessions.size(), 1u);
  // Points into `file`, so it must not be used once `file` is assigned again further down.
  const AiRecord& r = file->sessions[0];
  EXPECT_EQ(r.state, AiSessionState::Seen);
  EXPECT_EQ(r.outcome, AiSessionOutcome::Blocked);
  EXPECT_TRUE(r.reply_truncated);
  EXPECT_EQ(r.changed_files, std::vector<std::string>{"f"});
  EXPECT_EQ(r.event_at, 7);
  EXPECT_EQ(r.received_at, 8);
  // Without keys there can be no unknown ones.
  EXPECT_TRUE(r.extra.empty());

  // Optional keys absent or null are none; other keys at either level are kept.
  feed.put(
      "{\"x-top\":1,\"ai-feed-spec\":2,\"sessions\":[{\"source\":\"a\",\"session_id\":\"b\",\"workspace\":\"\","
      "\"state\":\"failed\",\"outcome\":null,\"reply_truncated\":false,\"changed_files\":[],\"changed_file_count\":0,"
      "\"event_at\":0,\"received_at\":0,\"hidden\":false,\"model\":\"m\"}]}");
  file = load_ai_feed(p);
  ASSERT_TRUE(file) << fmt_core_error(file.error());
  const AiRecord& s = file->sessions[0];
  // One expectation covers all ten optional fields; a failure therefore does not tell which one
  // was set.
  EXPECT_FALSE(s.outcome || s.title || s.question || s.reply || s.open_url || s.acked_at || s.task_id || s.action ||
               s.params || s.params_digest);
  // Unknown keys stay at their own level: "model" with the record, "x-top" with the file.
  ASSERT_EQ(s.extra.size(), 1u);
  EXPECT_EQ(s.extra[0].first, "model");
  ASSERT_EQ(file->extra.size(), 1u);
  EXPECT_EQ(file->extra[0].first, "x-top");
}

TEST(AiFeedReader, MissingOrBlankIsTheEmptyFeed) {
  FeedFile feed;
  // A file that does not exist and one whose folder does not exist are treated alike, and the
  // checks after the loop show that reading creates neither.
  for (const fs::path& p : {feed.path, feed.tree / "no/sessions.json"}) {
    auto file = load_ai_feed(p);
    ASSERT_TRUE(file) << fmt_core_error(file.error());
    EXPECT_EQ(*file, AiFile{});
    EXPECT_EQ(file->version, 2u);
  }
  EXPECT_FALSE(fs::exists(feed.path));
  EXPECT_FALSE(fs::exists(feed.tree / "no"));
  // A form feed counts as blank only when the whole file is blank. Ahead of real content it is a
  // syntax error, as the "\f{}" case below shows.
  for (std::string_view blank : {"", " \t\n\f\r", "\f\f"}) {
    auto file = load_ai_feed(feed.put(blank));
    ASSERT_TRUE(file) << fmt_core_error(file.error());
    EXPECT_EQ(*file, AiFile{});
  }
}

// A path that exists but cannot be read as a file is reported, not taken for an empty feed. The
// tail of the message is the system's text for that error.
TEST(AiFeedReader, AFolderIsAnIoError) {
  FeedFile feed;
  auto file = load_ai_feed(feed.tree.root());
  ASSERT_FALSE(file);
  EXPECT_EQ(fmt_core_error(file.error()), "I/O error for " + feed.tree.root().string() + ": Is a directory");
}

// A record in compact form with one key's raw value replaced (or added last).
std::string record_with(std::string_view key, std::string_view raw) {
  // Ten keys that make a valid record, with the optional ones left out. A key not listed here is
  // appended after them.
  const std::pair<std::string_view, std::string_view> base[] = {
      {"source", "\"claude\""}, {"session_id", "\"s1\""},       {"workspace", "\"/w\""},
      {"state", "\"unread\""},  {"reply_truncated", "false"},    {"changed_files", "[]"},
      {"changed_file_count", "0"}, {"event_at", "1"},           {"received_at", "2"},
      {"hidden", "false"},
  };
  std::string out = "{";
  bool replaced = false;
  for (const auto& [k, v] : base) {
    // The opening brace alone is one byte, so the first member gets no comma in front.
    if (out.size() > 1) out += ",";
    // The raw value goes in unquoted and unchecked. Callers supply their own quotes, and may even
    // slip in a further member after a comma.
    out += "\"" + std::string(k) + "\":" + std::string(k == key ? raw : v);
    replaced = replaced || k == key;
  }
  if (!replaced) out += ",\"" + std::string(key) + "\":" + std::string(raw);
  return out + "}";
}

std::string feed_with(std::string_view record) { return "{\"ai-feed-spec\":2,\"sessions\":[" + std::string(record) + "]}"; }

// " at line 1 column C" for the first (or last) byte of `needle` in one-line text.
std::string at(const std::string& text, std::string_view needle, bool last_byte, std::size_t from = 0) {
  // Columns count bytes from 1 while find counts from 0. A 3-byte needle at index 10 gives column
  // 11 for its first byte and 10 + 3 = 13 for its last. `from` skips earlier matches.
  const std::size_t i = text.find(needle, from);
  EXPECT_NE(i, std::string::npos) << needle;
  return " at line 1 column " + std::to_string(i + (last_byte ? needle.size() : 1));
}

TEST(AiFeedReader, CorruptFilesNameTheProblemAndWhere) {
  FeedFile feed;
  const fs::path& p = feed.path;
  const std::string prefix = "ai feed store " + p.string() + " is corrupt: ";
  // These 18 bytes are followed by the 11 of "sessions" with its quotes and colon, so the value of
  // that key starts at column 30 in the cases below.
  const std::string head = "{\"ai-feed-spec\":2,";
  // The raw value carries a second "model" member. Its expected position is searched from one byte
  // past the first match, so that the repeated key is found.
  const std::string dup_model = feed_with(record_with("model", "\"m\",\"model\":\"m\""));
  // 21 values, one more than a record has; the error points at the surplus value, whereas a short
  // array is reported at its closing bracket.
  const std::string too_many = "[\"a\",\"b\",\"/w\",\"seen\",null,null,null,null,false,[],0,null,0,0,null,false,null,"
                               "null,null,null,\"extra\"]";
  const std::string too_few = "[\"a\",\"b\",\"/w\",\"seen\"]";
  // Which byte is named depends on the problem. A scalar of the wrong type is reported at its last
  // byte, an array or object at its first, an absent field at the closing brace, and a repeated
  // key at its closing quote. In "{\"ai-feed-spec\":\"2\",...", for example, the string fills
  // columns 17 to 19 and the error says 19.
  struct Case {
    std::string text;
    std::string detail;
  } cases[] = {
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\f{}", "expected value at line 1 column 1"},
      {"\v", "expected value at line 1 column 1"},
      {"{\"sessions\":[]}", "missing field `ai-feed-spec` at line 1 column 15"},
      {"{\"ai-feed-spec\":2}", "missing field `sessions` at line 1 column 18"},
      {head + "\"sessions\":[{\"source\":1}]}", "invalid type: integer `1`, expected a string at line 1 column 41"},
      {head + "\"sessions\":{}}", "invalid type: map, expected a sequence at line 1 column 30"},
      {head + "\"sessions\":[{}]}", "missing field `source` at line 1 column 32"},
      {head + "\"sessions\":[\"x\"]}", "invalid type: string \"x\", expected struct AiRecord at line 1 column 33"},
      {"{\"ai-feed-spec\":3,\"sessions\":[]}", "unsupported ai-feed-spec 3"},
      {"{\"ai-feed-spec\":0,\"sessions\":[]}", "unsupported ai-feed-spec 0"},
      {"{\"ai-feed-spec\":\"2\",\"sessions\":[]}", "invalid type: string \"2\", expected u32 at line 1 column 19"},
      {"{\"ai-feed-spec\":-1,\"sessions\":[]}", "invalid value: integer `-1`, expected u32 at line 1 column 18"},
      {"{\"ai-feed-spec\":2.0,\"sessions\":[]}", "invalid type: floating point `2.0`, expected u32 at line 1 column 19"},
      // A decoding problem wins over the version.
      {"{\"ai-feed-spec\":3,\"sessions\":{}}", "invalid type: map, expected a sequence at line 1 column 30"},
      {"{\"ai-feed-spec\":2,\"sessions\":[]} {}", "trailing characters at line 1 column 34"},
      {"{\"ai-feed-spec\":2,\"ai-feed-spec\":2,\"sessions\":[]}", "duplicate field `ai-feed-spec` at line 1 column 32"},
      {"{\"x\":1,\"ai-feed-spec\":2,\"x\" : 1,\"sessions\":[]}", "duplicate field `x` at line 1 column 27"},
      {"[2]", "invalid length 1, expected struct AiFile with 2 elements at line 1 column 3"},
      {"[]", "invalid length 0, expected struct AiFile with 2 elements at line 1 column 2"},
      {"[2,[],3]", "trailing characters at line 1 column 7"},
      {"2", "invalid type: integer `2`, expected struct AiFile at line 1 column 1"},
      {"{\"ai-feed-spec\":2,\n \"sessions\":[\n  {}\n ]}", "missing field `source` at line 3 column 4"},
      {feed_with(too_few), "invalid length 4, expected struct AiRecord with 20 elements" + at(feed_with(too_few), "]", false)},
      {feed_with(too_many), "trailing characters" + at(feed_with(too_many), "\"extra\"", false)},
      {dup_model, "duplicate field `model`" + at(dup_model, "\"model\"", true, dup_model.find("\"model\"") + 1)},
  };
  for (const auto& c : cases) {
    feed.put(c.text);
    auto file = load_ai_feed(p);
    ASSERT_FALSE(file) << c.text;
    EXPECT_EQ(fmt_core_error(file.error()), prefix + c.detail) << c.text;
  }
}

TEST(AiFeedReader, RecordValuesOfTheWrongKindOrRange) {
  FeedFile feed;
  const fs::path& p = feed.path;
  // The message lists the names in this order, and matching is case-sensitive: "Seen" is refused.
  const std::string states = "one of `running`, `waiting`, `unread`, `seen`, `failed`, `handled`";
  // key, raw value, description, the part of the raw value the position names, last byte?
  struct Case {
    // The numbers sit one step outside their range: 4294967296 is one above the largest u32,
    // 9223372036854775808 one above the largest i64. Floats are refused even when whole, and are
    // reported by value, so 1e3 appears as 1000.0. A state or outcome that is neither a string nor
    // an object gives the plain "expected value" at its first byte.
    std::string_view key, raw;
    std::string description;
    std::string_view where;
    bool last_byte;
  } cases[] = {
      {"changed_file_count", "-1", "invalid value: integer `-1`, expected u32", "-1", true},
      {"changed_file_count", "4294967296", "invalid value: integer `4294967296`, expected u32", "4294967296", true},
      {"event_at", "1.0", "invalid type: floating point `1.0`, expected i64", "1.0", true},
      {"event_at", "1e3", "invalid type: floating point `1000.0`, expected i64", "1e3", true},
      {"received_at", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64",
       "9223372036854775808", true},
      {"acked_at", "\"5\"", "invalid type: string \"5\", expected i64", "\"5\"", true},
      {"hidden", "null", "invalid type: null, expected a boolean", "null", true},
      {"changed_files", "[\"a\",[]]", "invalid type: sequence, expected a string", "[]", false},
      {"changed_files", "{ }", "invalid type: map, expected a sequence", "{ }", false},
      {"title", "7", "invalid type: integer `7`, expected a string", "7", true},
      {"state", "\"Seen\"", "unknown variant `Seen`, expected " + std::string(states), "\"Seen\"", true},
      {"state", "\"done\"", "unknown variant `done`, expected " + std::string(states), "\"done\"", true},
      {"state", "null", "expected value", "null", false},
      {"state", "3", "expected value", "3", false},
      {"state", "[\"seen\"]", "expected value", "[\"seen\"]", false},
      {"state", "{\"seen\":1}", "invalid type: integer `1`, expected unit variant", "1}", false},
      {"outcome", "\"max_tokens\"",
       "unknown variant `max_tokens`, expected one of `completed`, `error`, `aborted`, `blocked`, `max-tokens`, "
       "`interrupted`",
       "\"max_tokens\"", true},
      {"outcome", "true", "expected value", "true", false},
  };
  for (const auto& c : cases) {
    const std::string text = feed_with(record_with(c.key, c.raw));
    feed.put(text);
    auto file = load_ai_feed(p);
    ASSERT_FALSE(file) << text;
    // Index of the value's first byte: the key's own length plus two quotes and a colon, so 6 + 3
    // = 9 past the start of "hidden". Searching from there keeps a short needle such as "3" from
    // matching earlier text.
    const std::size_t value_at = text.find("\"" + std::string(c.key) + "\":") + c.key.size() + 3;
    EXPECT_EQ(fmt_core_error(file.error()), "ai feed store " + p.string() + " is corrupt: " + c.description +
                                                at(text, c.where, c.last_byte, value_at))
        << text;
  }
}

TEST(AiFeedReader, RangeEdgesThatAreRead) {
  FeedFile feed;
  const fs::path& p = feed.path;
  // The largest u32, one below the value refused above.
  feed.put(feed_with(record_with("changed_file_count", "4294967295")));
  auto file = load_ai_feed(p);
  ASSERT_TRUE(file) << fmt_core_error(file.error());
  EXPECT_EQ(file->sessions[0].changed_file_count, 4294967295u);
  feed.put(feed_with(record_with("event_at", "-9223372036854775808")));
  file = load_ai_feed(p);
  ASSERT_TRUE(file) << fmt_core_error(file.error());
  EXPECT_EQ(file->sessions[0].event_at, INT64_MIN);
  // The smallest i64 has no positive counterpart in 64 bits, so a writer that negates first would
  // get it wrong. The comma in the needle makes sure the number ends there.
  EXPECT_NE(write_ai_feed_json(*file).find("\"event_at\": -9223372036854775808,"), std::string::npos);
}

TEST(AiFeedReader, MissingRecordKeysInTableOrder) {
  FeedFile feed;
  const fs::path& p = feed.path;
  // hidden and changed_files both missing: changed_files comes first in the table.
  feed.put("{\"ai-feed-spec\":2,\"sessions\":[{\"source\":\"a\",\"session_id\":\"b\",\"workspace\":\"w\","
         "\"state\":\"seen\",\"reply_truncated\":false,\"changed_file_count\":0,\"event_at\":0,\"received_at\":0}]}");
  auto file = load_ai_feed(p);
  ASSERT_FALSE(file);
  // Just the field's name is pinned; the column is left open.
  EXPECT_NE(fmt_core_error(file.error()).find(": missing field `changed_files` at line 1 column "), std::string::npos);
}

TEST(AiFeedReader, FractionalVersionsAndTheNestingLimit) {
  FeedFile feed;
  const std::string prefix = "ai feed store " + feed.path.string() + " is corrupt: ";
  // The wording after "invalid " is left open too. What counts is that a fraction fails as a value
  // and is not rounded to a version and then judged as one.
  for (std::string_view version : {"1.5", "-1.5"}) {
    auto file = load_ai_feed(feed.put("{\"ai-feed-spec\":" + std::string(version) + ",\"sessions\":[]}"));
    ASSERT_FALSE(file) << version;
    const std::string message = fmt_core_error(file.error());
    EXPECT_TRUE(message.starts_with(prefix + "invalid ")) << message;
    EXPECT_EQ(message.find("unsupported"), std::string::npos) << message;
  }
  // The file object is the first level: 127 levels are read, 128 refused.
  auto nested = [&](std::size_t levels) {
    // The object supplies one level and the arrays the rest, so 127 levels means 126 nested
    // arrays. They sit under an unknown key, which shows that the limit also applies to values the
    // reader has no field for.
    return "{\"ai-feed-spec\":2,\"sessions\":[],\"x\":" + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}";
  };
  auto deep = load_ai_feed(feed.put(nested(127)));
  ASSERT_TRUE(deep) << fmt_core_error(deep.error());
  EXPECT_EQ(deep->version, 2u);
  auto too_deep = load_ai_feed(feed.put(nested(128)));
  ASSERT_FALSE(too_deep);
  // Checked by the prefix alone: too much nesting is reported as a corrupt feed.
  EXPECT_TRUE(fmt_core_error(too_deep.error()).starts_with(prefix)) << fmt_core_error(too_deep.error());
}

}  // namespace
}  // namespace mirl::ai
