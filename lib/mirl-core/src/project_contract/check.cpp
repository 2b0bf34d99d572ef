// The offline check of a loaded contract against the project folder.

#include <sys/stat.h>

#include <fmt/format.h>

#include "mirl/json.hpp"
#include "mirl/project_contract.hpp"
#include "util/text.hpp"

namespace mirl::project_contract {

namespace {

namespace fs = std::filesystem;

// Also serves as the finding's path where the report has no contract path of its own.
constexpr std::string_view kDefaultContractPath = ".bresk/project.yaml";

// Any error of the query counts as absent.
bool exists_under(const fs::path& root, std::string_view relative) {
  // stat follows links, so a link with a missing target counts as absent, while a folder counts as
  // present.
  struct stat st{};
  return ::stat((root / fs::path(relative)).c_str(), &st) == 0;
}

// A Handoff finding is an error under Enforced and a warning otherwise; Tasks and
// AgentInstructions are errors in every mode.
FindingSeverity role_severity(DocumentRole role, Enforcement enforcement) {
  const bool always_error = role == DocumentRole::Tasks || role == DocumentRole::AgentInstructions;
  if (always_error || enforcement == Enforcement::Enforced) return FindingSeverity::Error;
  return FindingSeverity::Warning;
}

DocsFinding finding(std::string_view rule, FindingSeverity severity, std::string message,
                    std::optional<std::string> path = std::nullopt) {
  return DocsFinding{std::string(rule), severity, std::move(message), std::move(path)};
}

// Leaves the finding's path unset, since the fault lies in a field and not in a file.
DocsFinding blank(std::string_view field) {
  return finding("VPC001", FindingSeverity::Error, fmt::format("{} must be a non-empty string", field));
}

}  // namespace

std::string_view severity_name(FindingSeverity s) {
  switch (s) {
    case FindingSeverity::Error: return "error";
    case FindingSeverity::Warning: return "warning";
    case FindingSeverity::Info: return "info";
  }
  // Reached only by a value outside the enum, since each case above returns.
  return "error";
}

// Only words the issue the caller passes in; it does not classify the path again. The path is
// stored even when empty, so such a finding carries an empty string instead of no path.
DocsFinding check_contract_path(std::string_view field, std::string_view path, ContractPathIssue issue) {
  std::string message;
  switch (issue) {
    case ContractPathIssue::Empty: message = fmt::format("{} is an empty path", field); break;
    case ContractPathIssue::Absolute: message = fmt::format("{} `{}` must be a relative path", field, path); break;
    case ContractPathIssue::Unsafe:
      message = fmt::format("{} `{}` escapes the project root or contains unsafe components", field, path);
      break;
  }
  return finding("VPC001", FindingSeverity::Error, std::move(message), std::string(path));
}

// Here a path is absolute when it starts with "/"; no drive or network
// prefix exists, so "C:\x" is one ordinary name.
std::optional<ContractPathIssue> classify_contract_path(std::string_view path) {
  if (text::trim_white_space(path).empty()) return ContractPathIssue::Empty;
  if (path.starts_with('/')) return ContractPathIssue::Absolute;
  std::size_t start = 0;
  // Walks the segments between slashes: "a/b" gives "a" from 0 and "b" from 2, then start becomes
  // 4, past the size of 3, and the loop ends. Only a segment that is exactly ".." is unsafe, so
  // "a/../b" is refused while "a..b" and "./a" pass.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return ContractPathIssue::Unsafe;
    start = end + 1;
  }
  return std::nullopt;
}

// Collects findings instead of stopping at the first one; only a missing contract ends the check
// early. The disk is asked just whether mapped documents and policy files exist, never what they
// contain. Findings appear in the order of the steps below, so moving a step reorders the report.
ContractReport check_project_contract_rules(const std::optional<fs::path>& contract_path,
                                            const std::optional<ProjectContract>& contract,
                                            const fs::path& project_root) {
  ContractReport report;
  if (contract_path) report.contract_path = display_path(*contract_path);
  auto& out = report.findings;
  if (!contract) {
    out.push_back(finding(
        "VPC001", FindingSeverity::Error,
        fmt::format("no project contract found; expected {}/{} under the project root", ".bresk", "project.yaml"),
        std::string(kDefaultContractPath)));
    return report;
  }
  const ProjectContract& c = *contract;
  const Enforcement mode = c.policy.enforcement;
  // Set only once a contract is there; the early return above leaves the report's enforcement at
  // its initial value.
  report.enforcement = mode;

  // An unsupported version is reported, but the remaining rules still run on the contract.
  if (c.schema_version != 1) {
    out.push_back(finding("VPC001", FindingSeverity::Error,
                          fmt::format("unsupported contract schema_version {}; this build supports {}",
                                      c.schema_version, 1)));
  }
  if (text::trim_white_space(c.project.id).empty()) out.push_back(blank("project.id"));
  if (text::trim_white_space(c.project.name).empty()) out.push_back(blank("project.name"));

  for (std::size_t i = 0; i < c.sources.size(); ++i) {
    const SourceDecl& s = c.sources[i];
    if (text::trim_white_space(s.id).empty()) out.push_back(blank("sources[].id"));
    // Looks only at earlier entries and stops at the first match, so three sources with the same
    // id give two findings. Blank ids are compared as well: a second empty id is reported both as
    // blank and as duplicate.
    for (std::size_t k = 0; k < i; ++k) {
      if (c.sources[k].id == s.id) {
        out.push_back(finding("VPC001", FindingSeverity::Error, fmt::format("duplicate source id `{}`", s.id),
                              report.contract_path.value_or(std::string(kDefaultContractPath))));
        break;
      }
    }
    // Only the form of a source path is checked; whether the file exists is not asked here.
    if (auto issue = classify_contract_path(s.path)) out.push_back(check_contract_path("sources[].path", s.path, *issue));
  }

  for (const auto& [role, ref] : c.documents) {
    // A path of bad form is not looked up on disk, so a ".." never takes the query out of the
    // project root. Each document gives at most one finding.
    if (auto issue = classify_contract_path(ref.path)) {
      out.push_back(check_contract_path("documents", ref.path, *issue));
    } else if (!exists_under(project_root, ref.path)) {
      out.push_back(finding("VPC002", role_severity(role, mode),
                            fmt::format("document mapped as `{}` does not exist", role_name(role)), ref.path));
    }
  }

  // Gathers the roles that the enabled checks depend on. Only a missing mapping is reported for
  // them; a mapped file that does not exist was already reported as VPC002.
  std::vector<DocumentRole> required;
  if (c.policy.checks.require_task_reference_for_completion) required.push_back(DocumentRole::Tasks);
  if (c.policy.checks.require_session_handoff) required.push_back(DocumentRole::Handoff);
  for (DocumentRole role : required) {
    if (c.documents.contains(role)) continue;
    out.push_back(finding(
        "VPC003", role_severity(role, mode),
        fmt::format("role `{}` is required by the enabled policy checks but has no mapped document", role_name(role))));
  }

  // Starts at 1 because the first source has nothing before it. Paths are compared as written, so
  // "a.md" and "./a.md" count as different. The break keeps it to one finding per later entry.
  for (std::size_t i = 1; i < c.sources.size(); ++i) {
    const std::string& p = c.sources[i].path;
    for (std::size_t k = 0; k < i; ++k) {
      if (c.sources[k].path != p) continue;
      out.push_back(finding(
          "VPC004", FindingSeverity::Warning,
          fmt::format("sources `{}` and this entry share path `{}`; one should be removed or made auxiliary", p, p),
          p));
      break;
    }
  }

  // Holds pointers into the contract, so nothing is copied, and an unset value can be told from an
  // empty one: unset is skipped, empty is reported.
  const std::pair<std::string_view, const std::optional<std::string>*> policy_files[] = {
      {"policy.agent_instructions", &c.policy.agent_instructions},
      {"policy.skill", &c.policy.skill},
  };
  for (const auto& [field, value] : policy_files) {
    if (!*value) continue;
    const std::string& p = **value;
    if (classify_contract_path(p)) {
      out.push_back(check_contract_path(field, p, ContractPathIssue::Unsafe));
    } else if (!exists_under(project_root, p)) {
      out.push_back(finding("VPC005", FindingSeverity::Warning,
                            fmt::format("{} references a file that does not exist", field), p));
    }
  }

  // Applies whether or not require_session_handoff is on. With that check enabled and no handoff
  // mapped, enforced mode reports both VPC003 and VPC007.
  if (mode == Enforcement::Enforced && !c.documents.contains(DocumentRole::Handoff)) {
    out.push_back(finding("VPC007", FindingSeverity::Error, "enforced mode requires a `handoff` document mapping"));
  }
  return report;
}

// Findings keep the order of the report. Each key call must be followed by exactly one value, and
// each begin matched by its end, for the text to be valid JSON.
std::string contract_report_json(const ContractReport& report) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("contract_path").optional_string(report.contract_path);
  w.key("enforcement").string(enforcement_name(report.enforcement));
  w.key("findings").begin_array();
  for (const DocsFinding& f : report.findings) {
    w.begin_object();
    w.key("rule").string(f.rule);
    w.key("severity").string(severity_name(f.severity));
    w.key("message").string(f.message);
    w.key("path").optional_string(f.path);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

}  // namespace mirl::project_contract
