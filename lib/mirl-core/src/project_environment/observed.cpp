// The stored text of an observed environment and its lenient reading: a text
// that cannot be read is no record, never an error, and the next scan
// replaces it.

#include <array>
#include <set>

#include "mirl/json.hpp"
#include "mirl/project_environment.hpp"

namespace mirl::project_environment {

namespace {

using json::Value;

// An empty list is written as [], not left out, because read_strings refuses a missing key.
void write_strings(json::Writer& w, std::string_view key, const std::vector<std::string>& items) {
  w.key(key).begin_array();
  for (const std::string& s : items) w.string(s);
  w.end_array();
}

// This order is also the element order of the array form and of the structured binding in
// parse_observed_environment; all of them must change together.
constexpr std::array<std::string_view, 7> kFields = {"package_manager", "runtimes",      "commands",    "services",
                                                     "ports",           "env_var_names", "source_files"};

// On false, `out` may already hold the items before the bad one, so the caller has to drop the
// whole record, as the parser below does.
bool read_strings(const Value* v, std::vector<std::string>& out) {
  if (v == nullptr || !v->is_array()) return false;
  out.reserve(v->as_array().size());
  for (const Value& item : v->as_array()) {
    if (!item.is_string()) return false;
    out.push_back(item.as_string());
  }
  return true;
}

// Takes both ["build", "Makefile"] and {"name": "build", "source": "Makefile"}; the writer
// produces the second.
std::optional<ObservedCommand> read_command(const Value& v) {
  const Value* name = nullptr;
  const Value* source = nullptr;
  if (v.is_array()) {
    if (v.as_array().size() != 2) return std::nullopt;
    name = &v.as_array()[0];
    source = &v.as_array()[1];
  } else if (v.is_object()) {
    std::set<std::string_view> seen;
    for (const auto& [key, value] : v.members()) {
      // Any repeated key refuses the command, even one that is otherwise ignored. An unknown key
      // that appears once is skipped.
      if (!seen.insert(key).second) return std::nullopt;
      if (key == "name") name = &value;
      if (key == "source") source = &value;
    }
  } else {
    return std::nullopt;
  }
  if (name == nullptr || source == nullptr || !name->is_string() || !source->is_string()) return std::nullopt;
  return ObservedCommand{name->as_string(), source->as_string()};
}

// The seven field values in field order (nullptr where a key is missing), or
// none when the value is neither form or repeats a key.
std::optional<std::array<const Value*, 7>> field_values(const Value& v) {
  std::array<const Value*, 7> fields{};
  if (v.is_array()) {
    // The array form has no names to show a gap, so the count must match exactly.
    if (v.as_array().size() != kFields.size()) return std::nullopt;
    for (std::size_t i = 0; i < kFields.size(); ++i) fields[i] = &v.as_array()[i];
    return fields;
  }
  if (!v.is_object()) return std::nullopt;
  std::set<std::string_view> seen;
  for (const auto& [key, value] : v.members()) {
    if (!seen.insert(key).second) return std::nullopt;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (key == kFields[i]) fields[i] = &value;
    }
  }
  // The pointers lead into v, which must outlive the result.
  return fields;
}

}  // namespace

// Writes the object form with all seven keys, so its output meets the checks of
// parse_observed_environment.
std::string observed_environment_to_json(const ObservedEnvironment& env) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("package_manager").optional_string(env.package_manager);
  write_strings(w, "runtimes", env.runtimes);
  w.key("commands").begin_array();
  for (const ObservedCommand& c : env.commands) {
    w.begin_object();
    w.key("name").string(c.name);
    w.key("source").string(c.source);
    w.end_object();
  }
  w.end_array();
  write_strings(w, "services", env.services);
  write_strings(w, "ports", env.ports);
  write_strings(w, "env_var_names", env.env_var_names);
  write_strings(w, "source_files", env.source_files);
  w.end_object();
  return out;
}

// All or nothing: one field of the wrong shape discards the whole record.
std::optional<ObservedEnvironment> parse_observed_environment(const std::optional<std::string>& column) {
  if (!column) return std::nullopt;
  auto parsed = json::parse(*column);
  if (!parsed) return std::nullopt;
  // `parsed` stays alive to the end of the function because `fields` points into it.
  auto fields = field_values(*parsed);
  if (!fields) return std::nullopt;
  const auto& [manager, runtimes, commands, services, ports, env_var_names, source_files] = *fields;

  ObservedEnvironment env;
  // The one field that may be missing or null; both leave the package manager unset. The six lists
  // must be present, even if empty.
  if (manager != nullptr && !manager->is_null()) {
    if (!manager->is_string()) return std::nullopt;
    env.package_manager = manager->as_string();
  }
  if (commands == nullptr || !commands->is_array()) return std::nullopt;
  for (const Value& item : commands->as_array()) {
    auto c = read_command(item);
    if (!c) return std::nullopt;
    env.commands.push_back(std::move(*c));
  }
  if (!read_strings(runtimes, env.runtimes) || !read_strings(services, env.services) ||
      !read_strings(ports, env.ports) || !read_strings(env_var_names, env.env_var_names) ||
      !read_strings(source_files, env.source_files)) {
    return std::nullopt;
  }
  return env;
}

}  // namespace mirl::project_environment
