#pragma once
// The strict JSON reader and the exact writer shared by the core and the
// desktop program. The reader's messages, positions, number rules and the
// writer's escaping are part of the interface, which is why they live here and
// not in a general-purpose library.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace mirl::json {

enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

// One JSON value. Objects keep their members in document order, duplicates
// included; positive integers are held as u64, negative ones as i64, every
// number written with a fraction or an exponent (and -0) as a float.
class Value {
 public:
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(std::int64_t i) : data_(i) {}
  Value(std::uint64_t u) : data_(u) {}
  Value(int i) : data_(static_cast<std::int64_t>(i)) {}
  Value(unsigned u) : data_(static_cast<std::uint64_t>(u)) {}
  Value(double d) : data_(d) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_integer() const { return kind() == Kind::Int || kind() == Kind::UInt; }
  bool is_float() const { return kind() == Kind::Float; }
  bool is_number() const { return is_integer() || is_float(); }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Checked reads: empty when the value is of another kind (or out of range).
  std::optional<bool> get_bool() const;
  std::optional<std::int64_t> get_i64() const;
  std::optional<std::uint64_t> get_u64() const;
  std::optional<double> get_double() const;  // any number
  const std::string* get_string() const;

  // Unchecked reads: the kind must match.
  bool as_bool() const { return std::get<bool>(data_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(data_); }    // Kind::Int
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(data_); }  // Kind::UInt
  double as_float() const { return std::get<double>(data_); }               // Kind::Float
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& members() const { return std::get<Object>(data_); }
  Object& members() { return std::get<Object>(data_); }

  // First member with this key; nullptr when absent or not an object.
  const Value* find(std::string_view key) const;
  // Number of members with this key (0 when not an object).
  std::size_t count(std::string_view key) const;

  // Building.
  Value& push_back(Value v);                      // array
  Value& add(std::string key, Value v);           // object: appends, never replaces

  // Position in the parsed text: line from 1, column in bytes from 1.
  // 0 for values that were built, not parsed.
  std::uint32_t line() const { return line_; }
  std::uint32_t column() const { return column_; }
  void set_position(std::uint32_t line, std::uint32_t column) {
    line_ = line;
    column_ = column;
  }
  // Position of the value's last byte (closing quote or bracket, last digit or
  // letter); 0 for built values.
  std::uint32_t end_line() const { return end_line_; }
  std::uint32_t end_column() const { return end_column_; }
  void set_end_position(std::uint32_t line, std::uint32_t column) {
    end_line_ = line;
    end_column_ = column;
  }

  // Structural equality (positions ignored; 1 and 1.0 differ).
  bool operator==(const Value& other) const { return data_ == other.data_; }

 private:
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> data_{nullptr};
  std::uint32_t line_ = 0;
  std::uint32_t column_ = 0;
  std::uint32_t end_line_ = 0;
  std::uint32_t end_column_ = 0;
};

struct ParseError {
  std::string description;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  // description + " at line L column C"
  std::string message() const;
};

// ---- Reading answers of outside services ------------------------------------

// The last member with this key, as a map built from the members would keep
// it; nullptr when absent or not an object. Outside answers are read this way.
const Value* find_last(const Value& object, std::string_view key);

// The string a looked-up value holds; nullptr when it is missing or no string.
inline const std::string* string_at(const Value* v) { return v ? v->get_string() : nullptr; }

// RFC 6901: "" is the value itself; each "/" token names a member (read with
// find_last; "~1" is "/", "~0" is "~") or an array index (decimal, no leading
// zeros). nullptr when any step is missing or the pointer is malformed.
const Value* pointer(const Value& root, std::string_view pointer);

// Strict reading: whitespace is space, tab, LF and CR; no byte-order mark,
// comments or trailing commas; nesting deeper than 127 levels is refused.
std::expected<Value, ParseError> parse(std::string_view text);

// ---- Writing ---------------------------------------------------------------

// What write_string escapes besides '"', '\\' and bytes below 0x20.
enum class StringEscapes : std::uint8_t {
  Json,        // nothing more
  ScriptSafe,  // also "<", ">", "&", U+2028 and U+2029: the text may stand inside a script
};

// Appends `s` as a JSON string: '"', '\\' and bytes below 0x20 are escaped
// (with the extra ones of `escapes`); other text is copied as UTF-8. Invalid
// UTF-8 becomes U+FFFD.
void write_string(std::string& out, std::string_view s, StringEscapes escapes = StringEscapes::Json);

// `s` as a JSON string of its own, as write_string writes it.
std::string quoted(std::string_view s, StringEscapes escapes = StringEscapes::Json);

// Whether the text is valid UTF-8 (what write_string copies unchanged).
bool is_valid_utf8(std::string_view s);

// Shortest decimal text that reads back to `d`, never in exponent form, a
// whole value keeping ".0" (50.0, -0.0, 0.0001). Not for NaN or infinity.
std::string format_float(double d);
void append_float(std::string& out, double d);

// Compact writer appending to one growing string. Commas are placed by the
// writer; `key` must precede each value inside an object.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(&out) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);

  Writer& null();
  Writer& boolean(bool b);
  Writer& integer(std::int64_t i);
  Writer& uinteger(std::uint64_t u);
  Writer& number(double d);  // non-finite numbers are written as null
  Writer& string(std::string_view s);
  Writer& optional_string(const std::optional<std::string>& s);
  Writer& raw(std::string_view json);  // an already written JSON value
  Writer& value(const Value& v);

  std::string& out() { return *out_; }

 private:
  void sep() {
    if (pending_comma_) out_->push_back(',');
  }
  std::string* out_;
  bool pending_comma_ = false;
};

// The compact text of a value.
std::string to_string(const Value& v);

// ---- Messages of record readers ---------------------------------------------

// A found value as the record messages name it: "null", "boolean `true`",
// "integer `5`", "floating point `50.0`", "string \"x\"", "sequence", "map".
std::string describe(const Value& v);
// The same for a text given as a string value.
std::string describe_string(std::string_view s);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string one_of(std::initializer_list<std::string_view> names);
std::string one_of(const std::vector<std::string_view>& names);

std::string invalid_type(const Value& found, std::string_view expected);
// The same with an already described found value.
std::string invalid_type_text(std::string_view found_description, std::string_view expected);
std::string invalid_value(const Value& found, std::string_view expected);
std::string invalid_value_text(std::string_view found_description, std::string_view expected);
std::string invalid_length(std::uint64_t n, std::string_view expected);
// "{n} element(s) in sequence"
std::string elements_in_sequence(std::uint64_t n);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_field(std::string_view name, std::initializer_list<std::string_view> expected);
std::string unknown_variant(std::string_view name, std::initializer_list<std::string_view> expected);
std::string unknown_variant(std::string_view name, const std::vector<std::string_view>& expected);

// Plain readers with the record messages, for fields and arguments.
std::expected<std::string, std::string> read_string(const Value& v);  // "a string"
std::expected<bool, std::string> read_bool(const Value& v);           // "a boolean"
std::expected<std::uint8_t, std::string> read_u8(const Value& v);     // "u8"
std::expected<std::uint32_t, std::string> read_u32(const Value& v);   // "u32"
std::expected<std::uint64_t, std::string> read_u64(const Value& v);   // "u64"
std::expected<std::int64_t, std::string> read_i64(const Value& v);    // "i64"

// Object members sorted by key bytes (stable, so duplicates stay in document
// order). Records whose readers walk keys in that order use it.
std::vector<const Value::Member*> sorted_members(const Value& object);

}  // namespace mirl::json
