// Reading `.bresk/project.yaml` strictly into the contract records.

#include <sys/stat.h>

#include <fmt/format.h>

#include <bitset>
#include <limits>
#include <span>
#include <vector>

#include "mirl/io.hpp"
#include "mirl/json.hpp"
#include "mirl/project_contract.hpp"
#include "util/text.hpp"
#include "util/yaml.hpp"

namespace mirl::project_contract {

namespace {

namespace fs = std::filesystem;
using yaml::Entry;
using yaml::Kind;
using yaml::ScalarStyle;
using yaml::Value;

// A name's index is the numeric value of its DocumentRole: role_name indexes by the enum and
// parse_role casts the index back. A reordering here without the same one in the enum would give
// roles the wrong names.
constexpr std::array<std::string_view, 9> kRoleNames = {
    "tasks", "plan", "architecture", "progress", "runbook", "decisions", "environment", "handoff", "agent_instructions",
};
// Indexed by the value of Enforcement in the same way, by enforcement_name and by the reader's
// enforcement().
constexpr std::array<std::string_view, 3> kEnforcementNames = {"observe", "guided", "enforced"};

// A fault's full description: path prefix, text, position.
using Fault = std::string;
// Either the value or a finished message. Callers hand the message up unchanged, since the path
// and position are already in it.
template <class T>
using Read = std::expected<T, Fault>;

// The very first character of the file goes without a position.
std::string suffix(std::uint64_t line, std::uint64_t column) {
  if (line == 0 || (line == 1 && column == 1)) return {};
  return yaml::position_suffix(line, column);
}

std::string read_error_text(const yaml::ReadError& e) { return e.description + suffix(e.line, e.column); }

// Builds the dotted paths shown in faults: an empty parent with "policy" gives "policy", and that
// with "checks" gives "policy.checks".
std::string join(std::string_view parent, std::string_view key) {
  if (parent.empty()) return std::string(key);
  return fmt::format("{}.{}", parent, key);
}

// Null counts as a scalar too, so a null key passes this test and is then compared by its text.
bool is_scalar(const Value& v) { return v.kind != Kind::Sequence && v.kind != Kind::Mapping; }

// Nothing after the colon (or no document at all), as opposed to "~" or "null".
bool is_empty_value(const Value& v) {
  // The text rules out "~" and "null", the style rules out a quoted "". A node cut short is
  // unfinished rather than empty, so it must not pass here and hide the syntax error.
  return v.kind == Kind::Null && v.text.empty() && (v.style == ScalarStyle::Plain || v.style == ScalarStyle::None) &&
         !v.cut_short;
}

std::string names_list(std::span<const std::string_view> names) {
  return json::one_of(std::vector<std::string_view>(names.begin(), names.end()));
}

// Walks the YAML tree from the root down, one method per record, and stops at the first fault in
// file order. Each method returns a complete record or a fault, so no half-filled record gets out.
class ContractReader {
 public:
  // The syntax error is turned into text once, up front. The tree may still hold what was read
  // before it, so the readers run anyway and return this text only on reaching a node marked as
  // cut short.
  explicit ContractReader(std::optional<yaml::ReadError> syntax) {
    if (syntax) syntax_ = read_error_text(*syntax);
  }

  // The switch follows the order of kFields, so a new field needs the same place in both. A field
  // that is absent keeps the default of its member.
  Read<ProjectContract> contract(const Value& root) const {
    static constexpr std::string_view kFields[] = {"schema_version", "project", "sources", "documents", "policy"};
    ProjectContract out;
    // The 2 makes the first two names, schema_version and project, required; fields that must be
    // present therefore have to stand at the front of the table.
    auto r = record(root, "", "struct ProjectContract", kFields, 2,
                    [&](std::size_t i, const Entry& e, const std::string& p) -> Read<void> {
                      switch (i) {
                        case 0: return assign(out.schema_version, u32(e.value, p));
                        case 1: return assign(out.project, project(e.value, p));
                        case 2: return assign(out.sources, sources(e.value, p));
                        case 3: return assign(out.documents, documents(e.value, p));
                        default: return assign(out.policy, policy(e.value, p));
                      }
                    });
    if (!r) return std::unexpected(r.error());
    return out;
  }

 private:
  // Turns a Read<T> into the Read<void> that record() expects from its callback. On a fault the
  // target is left as it was.
  template <class T>
  static Read<void> assign(T& target, Read<T> value) {
    if (!value) return std::unexpected(std::move(value).error());
    target = std::move(*value);
    return {};
  }

  // Message shape is path, colon, text, position. At the root the path is empty and the prefix
  // with its colon is dropped.
  static Fault fault(std::string_view path, std::string_view text, const Value& at) {
    std::string out;
    if (!path.empty()) out = fmt::format("{}: ", path);
    out += text;
    out += suffix(at.line, at.column);
    return out;
  }

  Fault syntax() const { return syntax_; }

  Fault invalid_type(std::string_view path, const Value& v, std::string_view expected) const {
    // A node cut short by the syntax error is not judged by its kind.
    if (v.cut_short) return syntax();
    return fault(path, json::invalid_type_text(yaml::describe(v), expected), v);
  }

  // Reads a record mapping key by key in file order: unknown and repeated keys
  // stop it, `on_field` reads each value, and at the end the first `required`
  // fields must have been seen. Nothing after the colon reads as an empty
  // mapping; a mapping cut short ends with the syntax error once its entries
  // are read.
  template <std::size_t N, class F>
  Read<void> record(const Value& v, std::string_view path, std::string_view type_text,
                    const std::string_view (&fields)[N], std::size_t required, F&& on_field) const {
    // A plain "~" is refused here although an empty value is accepted: its text is not empty, so
    // it counts as a null of the wrong type.
    if (!v.is_mapping() && !is_empty_value(v)) return std::unexpected(invalid_type(path, v, type_text));
    // One bit per field of the table, used both for repeated keys and for the required check at
    // the end.
    std::bitset<N> seen;
    for (const Entry& e : v.entries) {
      // A key that is a sequence or mapping has no name to add, so the fault carries the path of
      // the record and the position of the key.
      if (!is_scalar(e.key)) return std::unexpected(invalid_type(path, e.key, "field identifier"));
      std::size_t i = 0;
      while (i < N && fields[i] != e.key.text) ++i;
      // Running off the table means the key is unknown. The message lists every accepted name and
      // points at the key, not at its value.
      if (i == N) {
        return std::unexpected(fault(
            path, fmt::format("unknown field `{}`, expected {}", e.key.text, names_list(fields)), e.key));
      }
      // Tested before on_field, so the second value of a repeated key is never read and cannot
      // raise a fault of its own.
      if (seen[i]) return std::unexpected(fault(path, json::duplicate_field(e.key.text), e.key));
      seen[i] = true;
      // The callback gets the full path of the field, so a fault from any depth comes back ready
      // and is passed on as it is.
      auto r = on_field(i, e, join(path, e.key.text));
      if (!r) return r;
    }
    // Must come before the required check: a field that seems to be missing may stand after the
    // point where reading broke off. Faults in the entries already read still win over the syntax
    // error.
    if (v.cut_short) return std::unexpected(syntax());
    // Reports the first missing name in table order, at the position of the mapping itself, as
    // there is no key to point at.
    for (std::size_t i = 0; i < required; ++i) {
      if (!seen[i]) return std::unexpected(fault(path, json::missing_field(fields[i]), v));
    }
    return {};
  }

  // Any scalar is taken by its text, whatever type it resolved to: `id: 12` gives "12" and `id: ~`
  // gives "~".
  Read<std::string> text(const Value& v, std::string_view path) const {
    if (v.cut_short || !is_scalar(v)) return std::unexpected(invalid_type(path, v, "a string"));
    return v.text;
  }

  Read<std::optional<std::string>> optional_text(const Value& v, std::string_view path) const {
    if (v.cut_short || !is_scalar(v)) return std::unexpected(invalid_type(path, v, "a string"));
    // Only a plain null becomes none. A quoted "null" fails the style test and stays a string.
    if (v.style == ScalarStyle::Plain && v.kind == Kind::Null) return std::nullopt;
    return v.text;
  }

  // Goes by the resolved kind, not by the text, so a string or number is refused.
  Read<bool> boolean(const Value& v, std::string_view path) const {
    if (v.cut_short || v.kind != Kind::Bool) return std::unexpected(invalid_type(path, v, "a boolean"));
    return v.boolean;
  }

  // From the plain text: decimal with an optional sign, 0x, 0o, and 0b, which
  // the core schema leaves a string.
  Read<std::uint32_t> u32(const Value& v, std::string_view path) const {
    // A quoted number is a string and is refused before its digits are looked at.
    if (v.cut_short || v.style != ScalarStyle::Plain) return std::unexpected(invalid_type(path, v, "u32"));
    // Three outcomes are kept apart: a magnitude, a number too large even for 64 bits, and neither
    // of them, which is a type fault.
    std::optional<std::uint64_t> magnitude;
    bool beyond_u64 = false;
    std::string_view t = v.text;
    // A negative integer takes none of the branches below, so it ends without a magnitude and is
    // reported as a wrong type.
    if (v.kind == Kind::Int && !v.negative) {
      magnitude = v.magnitude;
    } else if (t.size() > 2 && t.starts_with("0b") && t.find_first_not_of("01", 2) == std::string_view::npos) {
      // For "0b101", m goes 1, 2, 5.
      std::uint64_t m = 0;
      for (char c : t.substr(2)) {
        // Tests the top bit before the shift would lose it. Sixty-four ones still fit, a
        // sixty-fifth digit sets the flag, and leading zeros cost nothing. Once set the flag
        // stays, so the wrapped m is not used.
        if (m > (std::numeric_limits<std::uint64_t>::max() >> 1)) beyond_u64 = true;
        m = (m << 1) | static_cast<std::uint64_t>(c - '0');
      }
      if (!beyond_u64) magnitude = m;
    } else if (v.kind == Kind::Float) {
      // Decimal digits past 64 bits resolve as a float.
      std::string_view digits = t.starts_with('+') ? t.substr(1) : t;
      // "18446744073709551616" is all digits and is reported as an integer out of range, while
      // "1.5" or "1e3" fails the digit test and is reported as a wrong type.
      beyond_u64 = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    }
    if (beyond_u64) {
      // There is no number to print here, so the message quotes the text as written, sign
      // included; the check below prints the value.
      return std::unexpected(fault(path, json::invalid_value_text(fmt::format("integer `{}`", t), "u32"), v));
    }
    if (!magnitude) return std::unexpected(invalid_type(path, v, "u32"));
    // 4294967295 is the largest value that passes; without this test the cast below would silently
    // drop the high bits.
    if (*magnitude > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(
          fault(path, json::invalid_value_text(fmt::format("integer `{}`", *magnitude), "u32"), v));
    }
    return static_cast<std::uint32_t>(*magnitude);
  }

  Read<Enforcement> enforcement(const Value& v, std::string_view path) const {
    if (v.cut_short || !is_scalar(v)) return std::unexpected(invalid_type(path, v, "enum Enforcement"));
    // The match is exact, letter case included, and the index becomes the enum value, which ties
    // this loop to the order of kEnforcementNames.
    for (std::size_t i = 0; i < kEnforcementNames.size(); ++i) {
      if (v.text == kEnforcementNames[i]) return static_cast<Enforcement>(i);
    }
    return std::unexpected(fault(
        path, fmt::format("unknown variant `{}`, expected {}", v.text, names_list(kEnforcementNames)), v));
  }

  Read<ProjectMeta> project(const Value& v, const std::string& path) const {
    static constexpr std::string_view kFields[] = {"id", "name", "description", "status"};
    ProjectMeta out;
    // id and name are required, description and status are not.
    auto r = record(v, path, "struct ProjectMeta", kFields, 2,
                    [&](std::size_t i, const Entry& e, const std::string& p) -> Read<void> {
                      switch (i) {
                        case 0: return assign(out.id, text(e.value, p));
                        case 1: return assign(out.name, text(e.value, p));
                        case 2: return assign(out.description, optional_text(e.value, p));
                        default: return assign(out.status, text(e.value, p));
                      }
                    });
    if (!r) return std::unexpected(r.error());
    return out;
  }

  // Path arrives with its index, as in "sources[0]", so a fault in the id reads "sources[0].id".
  Read<SourceDecl> source(const Value& v, const std::string& path) const {
    static constexpr std::string_view kFields[] = {"id", "path", "role"};
    SourceDecl out;
    auto r = record(v, path, "struct SourceDecl", kFields, 2,
                    [&](std::size_t i, const Entry& e, const std::string& p) -> Read<void> {
                      switch (i) {
                        case 0: return assign(out.id, text(e.value, p));
                        case 1: return assign(out.path, text(e.value, p));
                        default: return assign(out.role, optional_text(e.value, p));
                      }
                    });
    if (!r) return std::unexpected(r.error());
    return out;
  }

  Read<std::vector<SourceDecl>> sources(const Value& v, const std::string& path) const {
    std::vector<SourceDecl> out;
    // `sources:` with nothing after it is an empty list, while `sources: ~` is refused as a wrong
    // type.
    if (is_empty_value(v)) return out;
    if (!v.is_sequence()) return std::unexpected(invalid_type(path, v, "a sequence"));
    out.reserve(v.items.size());
    for (std::size_t i = 0; i < v.items.size(); ++i) {
      auto s = source(v.items[i], fmt::format("{}[{}]", path, i));
      if (!s) return std::unexpected(s.error());
      out.push_back(std::move(*s));
    }
    // Checked after the items, so a fault in an item that was read is reported ahead of the syntax
    // error.
    if (v.cut_short) return std::unexpected(syntax());
    return out;
  }

  Read<DocumentRef> document(const Value& v, const std::string& path) const {
    static constexpr std::string_view kFields[] = {"path", "auxiliary"};
    DocumentRef out;
    // Only path is required; without auxiliary the default of DocumentRef stands.
    auto r = record(v, path, "struct DocumentRef", kFields, 1,
                    [&](std::size_t i, const Entry& e, const std::string& p) -> Read<void> {
                      if (i == 0) return assign(out.path, text(e.value, p));
                      return assign(out.auxiliary, boolean(e.value, p));
                    });
    if (!r) return std::unexpected(r.error());
    return out;
  }

  // Keyed by role; a role named twice keeps the later entry.
  Read<std::map<DocumentRole, DocumentRef>> documents(const Value& v, const std::string& path) const {
    std::map<DocumentRole, DocumentRef> out;
    if (is_empty_value(v)) return out;
    if (!v.is_mapping()) return std::unexpected(invalid_type(path, v, "a map"));
    // Does not go through record(): the keys are enum names, none is required and a repeat is
    // allowed.
    for (const Entry& e : v.entries) {
      if (!is_scalar(e.key)) return std::unexpected(invalid_type(path, e.key, "variant identifier"));
      auto role = parse_role(e.key.text);
      if (!role) {
        return std::unexpected(
            fault(path, fmt::format("unknown variant `{}`, expected {}", e.key.text, names_list(kRoleNames)), e.key));
      }
      auto ref = document(e.value, join(path, e.key.text));
      if (!ref) return std::unexpected(ref.error());
      // The entry replaced here had to read without a fault as well, since each value is read
      // before it is stored.
      out.insert_or_assign(*role, std::move(*ref));
    }
    if (v.cut_short) return std::unexpected(syntax());
    return out;
  }

  Read<Checks> checks(const Value& v, const std::string& path) const {
    static constexpr std::string_view kFields[] = {"require_task_reference_for_completion", "require_test_evidence",
                                                   "require_session_handoff"};
    Checks out;
    // Runs parallel to kFields: the index record() passes picks the flag to set. The pointers go
    // into `out`, which outlives the call.
    bool* const flags[] = {&out.require_task_reference_for_completion, &out.require_test_evidence,
                           &out.require_session_handoff};
    auto r = record(v, path, "struct Checks", kFields, 0,
                    [&](std::size_t i, const Entry& e, const std::string& p) -> Read<void> {
                      return assign(*flags[i], boolean(e.value, p));
                    });
    if (!r) return std::unexpected(r.error());
    return out;
  }

  Read<Policy> policy(const Value& v, const std::string& path) const {
    static constexpr std::string_view kFields[] = {"agent_instructions", "skill", "enforcement", "checks"};
    Policy out;
    // Nothing is required, so an empty `policy:` gives a Policy of defaults.
    auto r = record(v, path, "struct Policy", kFields, 0,
                    [&](std::size_t i, const Entry& e, const std::string& p) -> Read<void> {
                      switch (i) {
                        case 0: return assign(out.agent_instructions, optional_text(e.value, p));
                        case 1: return assign(out.skill, optional_text(e.value, p));
                        case 2: return assign(out.enforcement, enforcement(e.value, p));
                        default: return assign(out.checks, checks(e.value, p));
                      }
                    });
    if (!r) return std::unexpected(r.error());
    return out;
  }

  // Empty when the file had no syntax error; it is read only for nodes marked cut_short.
  Fault syntax_;
};

}  // namespace

// The index is not range-checked, so the role must be one of the enum's named values.
std::string_view role_name(DocumentRole role) { return kRoleNames[static_cast<std::size_t>(role)]; }

// Exact match; none for an unknown name, which lets documents() word the fault with the list of
// roles.
std::optional<DocumentRole> parse_role(std::string_view name) {
  for (std::size_t i = 0; i < kRoleNames.size(); ++i) {
    if (kRoleNames[i] == name) return static_cast<DocumentRole>(i);
  }
  return std::nullopt;
}

std::string_view enforcement_name(Enforcement e) { return kEnforcementNames[static_cast<std::size_t>(e)]; }

fs::path contract_path(const fs::path& root) { return root / ".bresk" / "project.yaml"; }

// Three results: none when there is no contract file, an error when it cannot be read or accepted,
// otherwise the contract with its path.
Result<std::optional<LoadedContract>> load_project_contract(const fs::path& root) {
  fs::path path = contract_path(root);
  struct stat st{};
  // Any failure of stat counts as no contract, a dangling link included, since stat follows links.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;

  MIRL_TRY(io::FileRead read, io::read_file_with_revision(path));
  // Comes before the YAML reader and is reported as an I/O error, unlike the faults below, which
  // are all invalid configuration.
  if (!text::is_valid_utf8(read.bytes)) return std::unexpected(CoreError::io(path, "stream did not contain valid UTF-8"));

  auto invalid = [&](std::string_view description) {
    return std::unexpected(CoreError::with_path_text(ErrorKind::InvalidConfiguration, path, description));
  };
  auto doc = yaml::read_first_document(read.bytes);
  // Here there is no tree at all. A syntax error that left a partial tree comes in
  // doc->syntax_error instead and is handled further down.
  if (!doc) return invalid(read_error_text(doc.error()));

  ContractReader reader(doc->syntax_error);
  auto contract = reader.contract(doc->root);
  if (!contract) return invalid(contract.error());
  // Reported only when the records themselves had no fault.
  if (doc->syntax_error) return invalid(read_error_text(*doc->syntax_error));
  // Last in the order of reports: a fault in the first document outranks the presence of a second
  // one.
  if (doc->more_documents) return invalid("deserializing from YAML containing more than one document is not supported");
  // The path is moved only here because `invalid` holds a reference to it and needs it intact
  // until the last check.
  return LoadedContract{std::move(path), std::move(*contract)};
}

}  // namespace mirl::project_contract
