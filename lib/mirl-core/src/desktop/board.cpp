#include <algorithm>
#include <unordered_set>

#include "mirl/desktop.hpp"
#include "mirl/projection.hpp"
#include "util/commit_batch.hpp"
#include "util/git_runner.hpp"
#include "util/text_memo.hpp"
#include "util/text.hpp"
#include "util/utf8_text.hpp"

namespace mirl::desktop {

namespace {

using StartMap = std::unordered_map<std::string, std::optional<std::string>>;
using IdMap = std::unordered_map<std::string, std::string>;

const parse::TaskToken* first_token(const parse::Task& t, parse::TokenKind kind) {
  for (const auto& tok : t.tokens) {
    if (tok.kind == kind) return &tok;
  }
  return nullptr;
}

std::optional<std::string> first_evidence_text(const parse::Task& t) {
  const parse::TaskToken* e = first_token(t, parse::TokenKind::Evidence);
  if (e == nullptr) return std::nullopt;
  return e->value + ".." + e->value2;
}

std::string git_file_name(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  return name.empty() || !text::is_valid_utf8(name) ? std::string("MIRL.md") : name;
}

// A due text as a real calendar date: "YYYY-MM-DD" that exists.
std::optional<std::chrono::year_month_day> due_date(const std::optional<std::string>& due) {
  if (!due || due->size() != 10 || (*due)[4] != '-' || (*due)[7] != '-') return std::nullopt;
  auto digits = [&](std::size_t from, std::size_t n) -> std::optional<int> {
    int v = 0;
    for (std::size_t k = from; k < from + n; ++k) {
      const char c = (*due)[k];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    return v;
  };
  const auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  if (!y || !m || !d) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{*y}, std::chrono::month{static_cast<unsigned>(*m)},
                                        std::chrono::day{static_cast<unsigned>(*d)}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// A real date's key is its own text: four digits of year and two each of
// month and day are exactly what "%04d-%02u-%02u" of it prints.
std::string_view due_key(const std::optional<std::string>& due) {
  if (!due_date(due)) return "9999-99-99";
  return *due;
}

// The fields of a task read straight from the parse, by the projection's rules.
BoardTask from_parsed(const parse::TaskFile& file, const parse::Task& t) {
  BoardTask b;
  b.id = t.id;
  b.body = t.body;
  b.completed = t.completed;
  b.column = t.column_id;
  b.indent_level = t.indent_level;
  if (t.parent && *t.parent < file.tasks.size()) b.parent_id = file.tasks[*t.parent].id;
  for (const auto& tok : t.tokens) {
    using K = parse::TokenKind;
    switch (tok.kind) {
      case K::Due: b.due = tok.value; break;
      case K::Priority: b.priority = static_cast<std::uint8_t>(tok.number); break;
      case K::Tag: b.tags.push_back(tok.value); break;
      case K::Progress:
        if (!b.progress) b.progress = static_cast<std::uint8_t>(tok.number);
        break;
      case K::Failed:
        if (!b.failed_on) b.failed_on = tok.value;
        break;
      default: break;
    }
  }
  if (t.note) b.note = t.note->text;
  b.evidence = first_evidence_text(t);
  return b;
}

BoardTask from_projected(projection::ProjectedTask&& p) {
  BoardTask b;
  b.id = std::move(p.id);
  b.body = std::move(p.body);
  b.completed = p.completed;
  b.column = std::move(p.column_id);
  b.indent_level = p.indent_level;
  b.parent_id = std::move(p.parent_id);
  b.due = std::move(p.due);
  b.priority = p.priority;
  b.tags = std::move(p.tags);
  b.progress = p.progress;
  b.failed_on = std::move(p.failed_on);
  b.note = std::move(p.note);
  if (!p.evidence.empty()) b.evidence = std::move(p.evidence.front());
  return b;
}

// The tasks of recent task texts as the projection gives them, before their
// evidence: they follow from the bytes alone, while the evidence follows git.
util::TextMemo<std::vector<BoardTask>>& projected_memo() {
  static util::TextMemo<std::vector<BoardTask>> memo(8, std::size_t{4} << 20);
  return memo;
}

// Resolves evidence starts with one `git cat-file --batch-check`. A run that
// fails or times out answers nothing, so nothing of it is cached.
std::optional<StartMap> resolve_starts(const std::filesystem::path& folder, const std::vector<std::string>& starts,
                                       std::chrono::milliseconds timeout) {
  std::string input;
  for (const std::string& s : starts) input += s + "^{commit}\n";
  const std::vector<std::string> args = {"cat-file", "--batch-check"};
  auto run = util::run_process("git", args, folder, input, timeout);
  if (!run) return std::nullopt;
  const std::vector<std::optional<std::string>> answers = util::parse_commit_answers(run->out, starts.size());
  StartMap resolved;
  // Fewer answers than questions: the rest get no entry.
  for (std::size_t k = 0; k < answers.size(); ++k) resolved[starts[k]] = answers[k];
  return resolved;
}

// Brings the cache up to date for this file and HEAD; the cache is locked.
void refresh_cache(BoardCache& cache, const std::filesystem::path& path, const std::filesystem::path& folder,
                   const std::string& head, const parse::TaskFile& file, std::chrono::milliseconds timeout) {
  bool needs_history = false;
  for (const parse::Task& t : file.tasks) {
    if (t.id && first_token(t, parse::TokenKind::Evidence) == nullptr && !cache.stable_id_commits.contains(*t.id)) {
      needs_history = true;
      break;
    }
  }
  auto timed_out = cache.timed_out_searches.find(path);
  const bool gave_up_here = timed_out != cache.timed_out_searches.end() && timed_out->second == head;
  if (cache.head != head && needs_history && !gave_up_here) {
    const std::string name = git_file_name(path);
    std::optional<std::string> range;
    if (cache.head) range = *cache.head + ".." + head;
    auto found = stable_id_git_history(folder, name, range, timeout);
    if (!found && range && !found.error().timed_out) {
      // The old HEAD may be gone after a rewrite: search the whole history.
      cache.stable_id_commits.clear();
      found = stable_id_git_history(folder, name, std::nullopt, timeout);
    }
    if (found) {
      for (auto& [id, commit] : *found) cache.stable_id_commits.try_emplace(std::move(id), std::move(commit));
      cache.head = head;
      cache.timed_out_searches.erase(path);
    } else if (found.error().timed_out) {
      cache.timed_out_searches[path] = head;
    }
  }

  std::vector<std::string> starts;
  std::unordered_set<std::string> collected;
  for (const parse::Task& t : file.tasks) {
    const parse::TaskToken* e = first_token(t, parse::TokenKind::Evidence);
    if (e == nullptr || cache.evidence_start_commits.contains(e->value)) continue;
    if (collected.insert(e->value).second) starts.push_back(e->value);
  }
  if (starts.empty()) return;
  if (auto resolved = resolve_starts(folder, starts, timeout)) {
    for (auto& [start, commit] : *resolved) cache.evidence_start_commits[start] = std::move(commit);
  }
}

}  // namespace

bool compare_tasks(const BoardTask& a, const BoardTask& b) {
  const int pa = a.priority ? *a.priority : 255, pb = b.priority ? *b.priority : 255;
  if (pa != pb) return pa < pb;
  const std::string_view da = due_key(a.due), db = due_key(b.due);
  if (da != db) return da < db;
  if (a.progress.has_value() != b.progress.has_value()) return a.progress.has_value();
  return a.body < b.body;
}

// Sorting pointers and moving each task once costs less than the merge
// sort moving whole tasks about; the order is the same stable order.
void DefaultRanker::rank(std::vector<BoardTask>& tasks) const {
  std::vector<BoardTask*> order;
  order.reserve(tasks.size());
  for (BoardTask& t : tasks) order.push_back(&t);
  std::stable_sort(order.begin(), order.end(), [](const BoardTask* a, const BoardTask* b) { return compare_tasks(*a, *b); });
  std::vector<BoardTask> sorted;
  sorted.reserve(tasks.size());
  for (BoardTask* t : order) sorted.push_back(std::move(*t));
  tasks = std::move(sorted);
}

CoreService core_service_new(std::chrono::nanoseconds lock_timeout, std::shared_ptr<const Clock> clock) {
  CoreService s;
  s.lock_timeout = lock_timeout;
  s.clock = std::move(clock);
  s.ranker = std::make_shared<DefaultRanker>();
  s.cache = std::make_shared<SharedBoardCache>();
  return s;
}

namespace {

using SharedTasks = std::shared_ptr<const std::vector<BoardTask>>;

// The whole board, or with `check_only` the same git questions and the same
// failures without the board: a write's checks drop the board anyway.
Result<SourceBoard> build_board(const CoreService& service, const parse::TaskFile& file, bool check_only) {
  if (!service.current_path) return std::unexpected(CoreError::simple(ErrorKind::NoProject));
  const std::filesystem::path& path = *service.current_path;
  const std::filesystem::path folder = git_folder_for(path);
  const GitAnswer head = git_head(folder, service.git_timeout);
  // The projection and the tasks read from it need neither git nor the
  // cache, so they are built before the lock is taken. A failed projection is
  // reported only after the cache is up to date, as git is asked either way.
  auto project = [&]() -> Result<std::vector<BoardTask>> {
    MIRL_TRY(std::vector<projection::ProjectedTask> projected, projection::project_tasks(path, file));
    std::unordered_map<std::string_view, std::size_t> by_id;
    by_id.reserve(projected.size());
    for (std::size_t k = 0; k < projected.size(); ++k) by_id.emplace(projected[k].id, k);
    std::vector<BoardTask> tasks;
    tasks.reserve(file.tasks.size());
    for (const parse::Task& t : file.tasks) {
      auto it = t.id ? by_id.find(*t.id) : by_id.end();
      if (it != by_id.end()) {
        const std::size_t at = it->second;
        by_id.erase(it);  // a later task with the same ID reads its own line
        tasks.push_back(from_projected(std::move(projected[at])));
      } else {
        tasks.push_back(from_parsed(file, t));
      }
    }
    return tasks;
  };
  auto read_tasks = [&]() -> Result<SharedTasks> {
    if (SharedTasks known = projected_memo().find(file.text)) return known;
    Result<std::vector<BoardTask>> fresh = project();
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    auto kept = std::make_shared<const std::vector<BoardTask>>(std::move(*fresh));
    projected_memo().keep(file.text, kept);
    return kept;
  };
  Result<SharedTasks> tasks = read_tasks();

  SourceBoard board;
  {
    std::lock_guard lock(service.cache->mutex);
    auto& files = service.cache->files;
    if (files.size() >= SharedBoardCache::kMaxFiles && !files.contains(path)) files.clear();
    BoardCache& cache = files[path];
    cache.cached_path = path;
    if (head) refresh_cache(cache, path, folder, *head, file, service.git_timeout);
    if (!tasks) return std::unexpected(std::move(tasks.error()));
    if (check_only) return board;
    board.tasks = **tasks;
    // Looked up in the cache itself, under its lock, rather than in copies of its maps.
    static const IdMap no_introductions;
    static const StartMap no_starts;
    const IdMap& introductions = head ? cache.stable_id_commits : no_introductions;
    const StartMap& resolved = head ? cache.evidence_start_commits : no_starts;
    for (BoardTask& b : board.tasks) {
      b.evidence_availability = b.id ? find_evidence_start(head, introductions, resolved, *b.id, b.evidence)
                                     : EvidenceAvailability::unavailable("task has no stable ID");
    }
  }

  for (const parse::TaskColumn& c : file.columns) {
    board.columns.push_back(BoardColumn{c.id, c.name, c.kind && *c.kind == "done", {}});
  }

  using namespace std::chrono;
  const year_month_day today = service.clock->today_local_date();
  year_month_day limit{sys_days(today) + days(7)};
  if (!limit.ok()) limit = today;
  for (const BoardTask& b : board.tasks) {
    if (b.completed) continue;
    const auto due = due_date(b.due);
    if (!due) {
      board.today.next.push_back(b);
    } else if (*due < today) {
      board.today.overdue.push_back(b);
    } else if (*due == today) {
      board.today.today.push_back(b);
    } else if (*due <= limit) {
      board.today.upcoming.push_back(b);
    }
  }
  for (auto* list : {&board.today.overdue, &board.today.today, &board.today.upcoming, &board.today.next}) {
    service.ranker->rank(*list);
  }
  board.strict = file.frontmatter.completion_policy == parse::CompletionPolicy::Strict;
  return board;
}

}  // namespace

Result<SourceBoard> build_board_snapshot(const CoreService& service, const parse::TaskFile& file) {
  return build_board(service, file, false);
}

Result<void> check_board_snapshot(const CoreService& service, const parse::TaskFile& file) {
  MIRL_TRY_VOID(build_board(service, file, true));
  return {};
}

Result<SourceBoard> snapshot_source(CoreService service, const std::filesystem::path& source_path,
                                    const parse::TaskFile& file) {
  service.current_path = source_path;
  return build_board_snapshot(service, file);
}

}  // namespace mirl::desktop
