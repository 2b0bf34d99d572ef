/*
 * Holds the JSON reader, the writer and the message helpers to exact results: error texts, source
 * positions, number kinds and output bytes. The tests share no state; the table tests for refusals
 * go through error_of, which turns a failed parse into its message. Reader tests go from text to a
 * Value, writer tests from values to a string that is appended to, and some go both ways to show
 * that the output parses again. The message tests fix the wording that names the value found and
 * the kind wanted.
 */
#include <string>

#include <gtest/gtest.h>

#include "mirl/json.hpp"

namespace json = mirl::json;

namespace {

// A text that parses gives the marker "<parsed>", so a case that should have failed shows up as a
// plain mismatch, and error() is not called on a result that holds a value.
std::string error_of(std::string_view text) {
  auto r = json::parse(text);
  if (r) return "<parsed>";
  return r.error().message();
}

struct ErrorCase {
  std::string text;
  std::string message;
};

TEST(JsonReader, RefusesWithPositionedMessages) {
  const ErrorCase cases[] = {
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru e", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"// c\n1", "expected value at line 1 column 1"},
      {"[1]\n\n  x", "trailing characters at line 3 column 3"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e3", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"+1", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

TEST(JsonReader, NestingLimit) {
  // 127 open containers parse, and the 128th is refused at its opening byte. The closing brackets
  // of the deeper text play no part, since the parse stops before them.
  std::string ok(127, '[');
  ok += std::string(127, ']');
  EXPECT_TRUE(json::parse(ok).has_value());
  std::string deep(128, '[');
  deep += std::string(128, ']');
  EXPECT_EQ(error_of(deep), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Objects count against the same limit. A round adds the five bytes {"a": so the 128th brace is
  // byte 127 * 5 + 1 = 636, and the text can do without values and closing braces.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_EQ(error_of(objects), "recursion limit exceeded at line 1 column 636");
}

TEST(JsonReader, NumbersKeepIntegersApartFromFloats) {
  // The kind follows the spelling as well as the size. Without fraction or exponent, 0 to 2^64-1
  // is UInt and -1 to -2^63 is Int; one step beyond either end becomes Float instead of an error.
  // "50.0" and "1e3" are Float although their values are whole, and "-0" is Float, which lets its
  // sign survive.
  struct Case {
    const char* text;
    json::Kind kind;
  } cases[] = {
      {"0", json::Kind::UInt},
      {"18446744073709551615", json::Kind::UInt},
      {"-9223372036854775808", json::Kind::Int},
      {"-1", json::Kind::Int},
      {"18446744073709551616", json::Kind::Float},
      {"-9223372036854775809", json::Kind::Float},
      {"1e3", json::Kind::Float},
      {"50.0", json::Kind::Float},
      {"-0", json::Kind::Float},
      {"1e-400", json::Kind::Float},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
  // The largest integer must come back exactly, which a detour through double would spoil by
  // rounding it to 2^64. A number too small for a double sinks to 0.0 without an error, while one
  // too large, such as 1e400, is refused.
  EXPECT_EQ(json::parse("18446744073709551615")->as_uint(), 18446744073709551615ull);
  EXPECT_EQ(json::parse("-9223372036854775808")->as_int(), INT64_MIN);
  EXPECT_EQ(json::parse("1e3")->as_float(), 1000.0);
  EXPECT_EQ(json::parse("0.1")->as_float(), 0.1);
  EXPECT_EQ(json::parse("1e-400")->as_float(), 0.0);
}

TEST(JsonReader, StringsAndEscapes) {
  auto v = json::parse(R"("a\"\\\/\b\f\n\r\t\u0041\u00e9\u4efb\ud83d\ude00")");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->as_string(), "a\"\\/\b\f\n\r\tA\xC3\xA9\xE4\xBB\xBB\xF0\x9F\x98\x80");
  auto raw = json::parse("\"任务\"");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->as_string(), "任务");
}

TEST(JsonReader, ObjectsKeepOrderDuplicatesAndPositions) {
  auto v = json::parse("{\"b\":1,\n \"a\":null,\"b\":[true, \"x\"]}");
  ASSERT_TRUE(v.has_value());
  ASSERT_TRUE(v->is_object());
  const auto& m = v->members();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].first, "b");
  EXPECT_EQ(m[1].first, "a");
  EXPECT_EQ(m[2].first, "b");
  // Duplicates stay separate members, and find answers with the first of them: here the number 1,
  // not the array.
  EXPECT_EQ(v->count("b"), 2u);
  ASSERT_NE(v->find("b"), nullptr);
  EXPECT_EQ(v->find("b")->as_uint(), 1u);
  // present null and absent differ
  ASSERT_NE(v->find("a"), nullptr);
  EXPECT_TRUE(v->find("a")->is_null());
  EXPECT_EQ(v->find("c"), nullptr);
  EXPECT_EQ(v->line(), 1u);
  EXPECT_EQ(v->column(), 1u);
  EXPECT_EQ(m[1].second.line(), 2u);
  EXPECT_EQ(m[1].second.column(), 6u);
  const auto& arr = m[2].second.as_array();
  EXPECT_EQ(arr[1].line(), 2u);
  EXPECT_EQ(arr[1].column(), 22u);

  // Sorting by key gives a, b, b. The two b members differ in kind, which shows whether the sort
  // is stable.
  auto sorted = json::sorted_members(*v);
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0]->first, "a");
  EXPECT_EQ(sorted[1]->second.kind(), json::Kind::UInt);  // duplicates keep document order
  EXPECT_EQ(sorted[2]->second.kind(), json::Kind::Array);
}

TEST(JsonReader, ValuesKnowWhereTheyEnd) {
  // Each value's last byte: the closing bracket or quote, the last digit or letter.
  auto v = json::parse("{\"a\": [1, 234,\n  \"xy\", null, -5.5e1],\n \"b\": {\n}\n}");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->end_line(), 5u);
  EXPECT_EQ(v->end_column(), 1u);
  const auto& a = v->members()[0].second;
  EXPECT_EQ(a.end_line(), 2u);
  EXPECT_EQ(a.end_column(), 21u);
  // Ends are inclusive, so the one-digit 1 starts and ends at column 8. 234 runs from 11 to 13:
  // the comma that shows the number is over does not count. "xy" includes its quotes, from 3 to 6.
  struct Case {
    std::size_t index;
    std::uint32_t line, column, end_line, end_column;
  } cases[] = {
      {0, 1, 8, 1, 8}, {1, 1, 11, 1, 13}, {2, 2, 3, 2, 6}, {3, 2, 9, 2, 12}, {4, 2, 15, 2, 20},
  };
  for (const auto& c : cases) {
    const auto& e = a.as_array()[c.index];
    EXPECT_EQ(e.line(), c.line) << c.index;
    EXPECT_EQ(e.column(), c.column) << c.index;
    EXPECT_EQ(e.end_line(), c.end_line) << c.index;
    EXPECT_EQ(e.end_column(), c.end_column) << c.index;
  }
  const auto& b = v->members()[1].second;
  EXPECT_EQ(b.line(), 3u);
  EXPECT_EQ(b.column(), 7u);
  EXPECT_EQ(b.end_line(), 4u);
  EXPECT_EQ(b.end_column(), 1u);
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControls) {
  std::string out;
  json::write_string(out, std::string("\"\\\b\t\n\f\r\x01\x1F", 9));
  EXPECT_EQ(out, R"("\"\\\b\t\n\f\r\u0001\u001f")");
  out.clear();
  // DEL, U+2028 and the slash pass through unchanged, since the default escapes leave them alone.
  json::write_string(out, "\x7F任务\xE2\x80\xA8/");
  EXPECT_EQ(out, "\"\x7F任务\xE2\x80\xA8/\"");
  out.clear();
  // The length is passed because a bare literal would end at the NUL and leave just "a".
  json::write_string(out, std::string("a\0b", 3));
  EXPECT_EQ(out, R"("a\u0000b")");
}

TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacter) {
  // Bad UTF-8 does not stop the writer; U+FFFD (EF BF BD) takes its place. The cut-off start of a
  // valid sequence, E4 BB, counts as one unit, but ED A0 80 gives three, since A0 may not follow
  // ED and the bytes are then judged singly. The literals are split before "b" because it is a hex
  // digit and would be read into \xFF.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xE4\xBB", "\"\xEF\xBF\xBD\""},            // truncated sequence: one replacement
      {"\xE4\xBBx", "\"\xEF\xBF\xBDx\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // encoded surrogate
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong
  };
  for (const auto& c : cases) {
    std::string out;
    json::write_string(out, c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_FALSE(json::is_valid_utf8(c.in));
  }
  EXPECT_TRUE(json::is_valid_utf8("a任务\xF0\x9F\x98\x80"));
}

TEST(JsonWriter, ScriptSafeAlsoEscapesMarkupAndLineSeparators) {
  // U+2027 shares its first two bytes, E2 80, with the escaped separators U+2028 and U+2029 and
  // must still pass through. E2 80 alone is bad UTF-8, not a separator, so both modes replace it.
  struct Case {
    std::string in, json, script;
  } cases[] = {
      {"</script>&", "\"</script>&\"", R"("\u003c/script\u003e\u0026")"},
      {"\xE2\x80\xA8|\xE2\x80\xA9|\xE2\x80\xA7", "\"\xE2\x80\xA8|\xE2\x80\xA9|\xE2\x80\xA7\"",
       "\"\\u2028|\\u2029|\xE2\x80\xA7\""},
      {"a\"\\\n\x01全局", R"("a\"\\\n\u0001全局")", R"("a\"\\\n\u0001全局")"},
      {"\xE2\x80", "\"\xEF\xBF\xBD\"", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    std::string json_out, script_out;
    json::write_string(json_out, c.in);
    json::write_string(script_out, c.in, json::StringEscapes::ScriptSafe);
    EXPECT_EQ(json_out, c.json) << c.in;
    EXPECT_EQ(script_out, c.script) << c.in;
  }
}

TEST(JsonWriter, CompactValuesAndCommas) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("a").integer(-3);
  // The writer sets the commas itself, also after a nested or empty container. 50.0 keeps its
  // fraction, so it reads back as Float and not as an integer.
  w.key("b").begin_array().uinteger(18446744073709551615ull).number(50.0).number(0.1).null().boolean(false).end_array();
  w.key("c").begin_object().end_object();
  w.key("d").begin_array().end_array();
  w.key("e").optional_string(std::nullopt);
  // raw puts ready-made JSON in as it stands, yet it counts as a value, so the next key still gets
  // its comma.
  w.key("f").raw("{\"x\":1}");
  w.key("g").number(1e21);
  w.end_object();
  EXPECT_EQ(out,
            R"({"a":-3,"b":[18446744073709551615,50.0,0.1,null,false],"c":{},"d":[],"e":null,"f":{"x":1},"g":1000000000000000000000.0})");
}

// Keys are escaped as strings are, whatever their length or bytes.
TEST(JsonWriter, KeysAreQuotedAsStrings) {
  const std::vector<std::string> keys = {"",        "id",     "a<b&c>",          "quo\"te", "back\\slash", "tab\tkey",
                                         "\x01",    "ünï",    "bad\xFF" "byte",  std::string(62, 'k'),
                                         std::string(63, 'k'), std::string(200, 'k') + "\n"};
  for (const std::string& k : keys) {
    std::string out;
    json::Writer w(out);
    // The key goes in twice, once after the brace and once after a comma. The writer does not
    // object to duplicates, just as the reader keeps them.
    w.begin_object().key(k).integer(1).key(k).null().end_object();
    const std::string q = json::quoted(k);
    EXPECT_EQ(out, "{" + q + ":1," + q + ":null}") << k;
    auto back = json::parse(out);
    ASSERT_TRUE(back.has_value()) << k;
  }
  EXPECT_EQ(json::quoted("quo\"te"), "\"quo\\\"te\"");
}

TEST(JsonWriter, RoundTripsParsedValue) {
  // The comparison is byte for byte, so the text has to be in the writer's compact form already.
  // It carries a duplicate key to show that none is merged on the way.
  const std::string text = R"({"k":[1,-2,2.5,"s\n",{"d":true,"d":null}],"z":{}})";
  auto v = json::parse(text);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(json::to_string(*v), text);
}

TEST(JsonMessages, Describe) {
  EXPECT_EQ(json::describe(json::Value()), "null");
  EXPECT_EQ(json::describe(json::Value(true)), "boolean `true`");
  EXPECT_EQ(json::describe(*json::parse("-5")), "integer `-5`");
  EXPECT_EQ(json::describe(*json::parse("50.0")), "floating point `50.0`");
  EXPECT_EQ(json::describe(*json::parse("50.5")), "floating point `50.5`");
  // Floats are spelled out without an exponent, and a negative zero keeps its sign.
  EXPECT_EQ(json::describe(*json::parse("1e-7")), "floating point `0.0000001`");
  EXPECT_EQ(json::describe(*json::parse("-0")), "floating point `-0.0`");
  EXPECT_EQ(json::describe(json::Value("a\"b\n")), "string \"a\\\"b\\n\"");
  EXPECT_EQ(json::describe(json::Value::array()), "sequence");
  EXPECT_EQ(json::describe(json::Value::object()), "map");
  EXPECT_EQ(json::one_of({"a"}), "`a`");
  EXPECT_EQ(json::one_of({"a", "b"}), "`a` or `b`");
  EXPECT_EQ(json::one_of({"a", "b", "c"}), "one of `a`, `b`, `c`");
  EXPECT_EQ(json::elements_in_sequence(1), "1 element in sequence");
  EXPECT_EQ(json::elements_in_sequence(2), "2 elements in sequence");
}

TEST(JsonMessages, PlainReaders) {
  // An integer outside the target's range is an "invalid value"; another kind of value, such as
  // 50.5 or a string, is an "invalid type".
  EXPECT_EQ(json::read_u32(*json::parse("4294967295")).value(), 4294967295u);
  EXPECT_EQ(json::read_u32(*json::parse("4294967296")).error(), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(json::read_u32(*json::parse("-1")).error(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(json::read_u32(*json::parse("50.5")).error(), "invalid type: floating point `50.5`, expected u32");
  EXPECT_EQ(json::read_u8(*json::parse("300")).error(), "invalid value: integer `300`, expected u8");
  EXPECT_EQ(json::read_u64(*json::parse("\"1\"")).error(), "invalid type: string \"1\", expected u64");
  EXPECT_EQ(json::read_string(json::Value()).error(), "invalid type: null, expected a string");
  EXPECT_EQ(json::read_bool(json::Value(1)).error(), "invalid type: integer `1`, expected a boolean");
}

}  // namespace
