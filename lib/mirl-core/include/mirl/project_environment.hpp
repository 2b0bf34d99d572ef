#pragma once
// What a look at a project's root folder tells about its development
// environment: package manager, runtimes, commands, compose services and
// ports, example variable names and the marker files behind them. The record
// is stored as compact JSON beside the user's own declaration.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirl::project_environment {

struct ObservedCommand {
  std::string name;    // a script name or a build target
  std::string source;  // the marker file it comes from
  bool operator==(const ObservedCommand&) const = default;
};

// A plain value: lists keep the order and repeats they were built with.
// Every member has an initializer, so designated initializers may leave any out.
struct ObservedEnvironment {
  std::optional<std::string> package_manager{};
  std::vector<std::string> runtimes{};
  std::vector<ObservedCommand> commands{};
  std::vector<std::string> services{};
  std::vector<std::string> ports{};
  std::vector<std::string> env_var_names{};
  std::vector<std::string> source_files{};
  bool operator==(const ObservedEnvironment&) const = default;
};

// The stored text: one compact object, the seven keys in field order.
std::string observed_environment_to_json(const ObservedEnvironment& env);

// The stored text read back leniently: none for NULL, for anything that is not
// exactly one valid record (an object, or an array of the seven values), and
// for any key given twice. Keys other than the seven are skipped.
std::optional<ObservedEnvironment> parse_observed_environment(const std::optional<std::string>& column);

// ---- the scan ------------------------------------------------------------------

inline constexpr std::size_t kMaxMarkerBytes = 524'288;
inline constexpr std::size_t kMaxDependencyNames = 50;

// The content of a regular file (never a link, folder or device) of at most
// kMaxMarkerBytes that is valid UTF-8; nothing otherwise. The checks are made
// on the opened descriptor, so an entry swapped in between cannot slip past.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& path);

// Looks only at the fixed marker files of `root` (at most 9 reads and 17
// existence tests, no listing); a missing or unreadable marker adds nothing.
ObservedEnvironment observe_environment(const std::filesystem::path& root);

}  // namespace mirl::project_environment
