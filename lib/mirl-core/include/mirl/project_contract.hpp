#pragma once
// A project's contract file `.bresk/project.yaml`: its records, the strict
// loader, and the offline check that turns it into findings.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mirl/error.hpp"

namespace mirl::project_contract {

// In this order; the order is the walking order of `ProjectContract::documents`.
enum class DocumentRole : std::uint8_t {
  Tasks,
  Plan,
  Architecture,
  Progress,
  Runbook,
  Decisions,
  Environment,
  Handoff,
  AgentInstructions,
};

// "tasks", "plan", … "agent_instructions".
std::string_view role_name(DocumentRole role);
std::optional<DocumentRole> parse_role(std::string_view name);

enum class Enforcement : std::uint8_t { Observe, Guided, Enforced };

// "observe", "guided", "enforced".
std::string_view enforcement_name(Enforcement e);

struct ProjectMeta {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string status = "active";
  bool operator==(const ProjectMeta&) const = default;
};

struct SourceDecl {
  std::string id;
  std::string path;
  std::optional<std::string> role;
  bool operator==(const SourceDecl&) const = default;
};

struct DocumentRef {
  std::string path;
  bool auxiliary = false;
  bool operator==(const DocumentRef&) const = default;
};

struct Checks {
  bool require_task_reference_for_completion = false;
  bool require_test_evidence = false;
  bool require_session_handoff = false;
  bool operator==(const Checks&) const = default;
};

struct Policy {
  std::optional<std::string> agent_instructions;
  std::optional<std::string> skill;
  Enforcement enforcement = Enforcement::Guided;
  Checks checks;
  bool operator==(const Policy&) const = default;
};

struct ProjectContract {
  std::uint32_t schema_version = 0;
  ProjectMeta project;
  std::vector<SourceDecl> sources;
  std::map<DocumentRole, DocumentRef> documents;  // ordered by role
  Policy policy;
  bool operator==(const ProjectContract&) const = default;
};

// root / ".bresk" / "project.yaml"
std::filesystem::path contract_path(const std::filesystem::path& root);

struct LoadedContract {
  std::filesystem::path path;
  ProjectContract contract;
};

// No value when the file is not there (its metadata cannot be had, links
// followed). Failures: Io with the contract path for a file that cannot be
// read or is not UTF-8; InvalidConfiguration with the contract path and the
// fault's description for YAML that does not fit the records.
Result<std::optional<LoadedContract>> load_project_contract(const std::filesystem::path& root);

// ---- the check ----------------------------------------------------------------

enum class FindingSeverity : std::uint8_t { Error, Warning, Info };

// "error", "warning", "info".
std::string_view severity_name(FindingSeverity s);

struct DocsFinding {
  std::string rule;
  FindingSeverity severity = FindingSeverity::Error;
  std::string message;
  std::optional<std::string> path;
  bool operator==(const DocsFinding&) const = default;
};

struct ContractReport {
  std::optional<std::string> contract_path;
  Enforcement enforcement = Enforcement::Guided;
  std::vector<DocsFinding> findings;  // in check order
};

enum class ContractPathIssue : std::uint8_t { Empty, Absolute, Unsafe };

// The refusal of a path as written in the contract (kept untrimmed).
DocsFinding check_contract_path(std::string_view field, std::string_view path, ContractPathIssue issue);

// Empty, absolute, unsafe, or accepted (no value).
std::optional<ContractPathIssue> classify_contract_path(std::string_view path);

// Never fails: every problem is a finding; a failed existence test counts as
// absent.
ContractReport check_project_contract_rules(const std::optional<std::filesystem::path>& contract_path,
                                            const std::optional<ProjectContract>& contract,
                                            const std::filesystem::path& project_root);

// {"contract_path":…,"enforcement":…,"findings":[{"rule","severity","message","path"}…]}
std::string contract_report_json(const ContractReport& report);

}  // namespace mirl::project_contract
