#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <unordered_set>

#include <sys/stat.h>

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

// Whether this file's history must be walked up to `head`; the cache is locked.
bool wants_history(const BoardCache& cache, const std::filesystem::path& path, const std::string& head,
                   const parse::TaskFile& file) {
  if (cache.head == head) return false;
  auto timed_out = cache.timed_out_searches.find(path);
  if (timed_out != cache.timed_out_searches.end() && timed_out->second == head) return false;
  for (const parse::Task& t : file.tasks) {
    if (t.id && first_token(t, parse::TokenKind::Evidence) == nullptr && !cache.stable_id_commits.contains(*t.id)) {
      return true;
    }
  }
  return false;
}

// The history walk's findings up to `head` taken in; the cache is locked.
void keep_history(BoardCache& cache, const std::filesystem::path& path, const std::string& head, Introductions found) {
  for (auto& [id, commit] : found) cache.stable_id_commits.try_emplace(std::move(id), std::move(commit));
  cache.head = head;
  cache.timed_out_searches.erase(path);
}

// The cache bound to this task file, emptied first when it held another
// (paths compared component by component); the shared cache is locked.
BoardCache& bind_cache(SharedBoardCache& shared, const std::filesystem::path& path) {
  BoardCache& cache = shared.board;
  if (!cache.cached_path || *cache.cached_path != path) {
    cache.cached_path = path;
    cache.head.reset();
    cache.stable_id_commits = {};
    cache.evidence_start_commits = {};
    cache.outside_git.reset();
  }
  return cache;
}

// A whole history walk of the file up to `head`, for the builds that bind
// the cache to it afresh; the cache is locked.
void remember_walk(RepositoryFacts& facts, const std::filesystem::path& path, const std::string& head,
                   const Introductions& found) {
  if (facts.walks.size() >= RepositoryFacts::kMaxWalks && !facts.walks.contains(path)) facts.walks.clear();
  facts.walks[path] = {head, found};
}

// Brings the cache up to date for this file and HEAD; the cache is locked.
// `walked`: the file's whole history up to `head`, as a walk of it would
// find it now. `round_starts`: evidence starts resolved for this round.
void refresh_cache(BoardCache& cache, RepositoryFacts& facts, const std::filesystem::path& path,
                   const std::filesystem::path& folder, const std::string& head, const parse::TaskFile& file,
                   std::chrono::milliseconds timeout, const Introductions* walked, const StartMap* round_starts) {
  if (!wants_history(cache, path, head, file)) {
    // Known up to this HEAD, or nothing to find.
  } else if (!cache.head && walked != nullptr) {
    keep_history(cache, path, head, *walked);
  } else {
    const std::string name = git_file_name(path);
    std::optional<std::string> range;
    if (cache.head) range = *cache.head + ".." + head;
    auto found = stable_id_git_history(folder, name, range, timeout);
    bool whole = !range;
    if (!found && range && !found.error().timed_out) {
      // The old HEAD may be gone after a rewrite: search the whole history.
      cache.stable_id_commits.clear();
      found = stable_id_git_history(folder, name, std::nullopt, timeout);
      whole = true;
    }
    if (found) {
      if (whole) remember_walk(facts, path, head, *found);
      keep_history(cache, path, head, std::move(*found));
    } else if (found.error().timed_out) {
      if (cache.timed_out_searches.size() >= SharedBoardCache::kMaxTimedOut) cache.timed_out_searches.clear();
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
  std::vector<std::string> ask;
  for (std::string& start : starts) {
    auto known = round_starts != nullptr ? round_starts->find(start) : StartMap::const_iterator{};
    if (round_starts != nullptr && known != round_starts->end()) {
      cache.evidence_start_commits[start] = known->second;
    } else {
      ask.push_back(std::move(start));
    }
  }
  if (ask.empty()) return;
  if (auto resolved = resolve_starts(folder, ask, timeout)) {
    for (auto& [start, commit] : *resolved) cache.evidence_start_commits[start] = std::move(commit);
  }
}

// ---- Where git would find the repository --------------------------------------
// git looks for a repository from the real path of the folder it runs in up
// to the root: a `.git` entry, or a folder that is itself one (it has HEAD).
// The file system answers the same question far quicker than a git process,
// so it decides which task files share a repository and which lie outside
// any. Where the answer is not plain it says Unsure, and git is asked.

enum class Where : std::uint8_t { Repository, Outside, Unsure };

struct GitPlace {
  Where where = Where::Unsure;
  std::filesystem::path root;         // Repository: the folder with the marker
  std::filesystem::path real_folder;  // the folder's real path
  // Outside: the last folder git looks in, the mount point where the file
  // system changes; empty when its search reaches the root. git's answer
  // names it, so folders with the same one get the same answer.
  std::filesystem::path stop;
};

// The environment can point git at a repository, or stop its search early.
bool discovery_steered() {
  for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_OBJECT_DIRECTORY",
                           "GIT_CEILING_DIRECTORIES", "GIT_DISCOVERY_ACROSS_FILESYSTEM"}) {
    if (std::getenv(name) != nullptr) return true;
  }
  return false;
}

// 1 when `dir` holds `.git` or HEAD, 0 when neither, -1 when it cannot tell.
int repository_mark(const std::filesystem::path& dir) {
  for (const char* name : {".git", "HEAD"}) {
    struct stat st{};
    if (::lstat((dir / name).c_str(), &st) == 0) return 1;
    if (errno != ENOENT && errno != ENOTDIR) return -1;
  }
  return 0;
}

GitPlace git_place(const std::filesystem::path& folder) {
  GitPlace place;
  if (discovery_steered()) return place;
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::canonical(folder, ec);
  if (ec) return place;
  place.real_folder = dir;
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return place;
  const dev_t device = st.st_dev;
  bool one_device = true;  // git stops where the file system changes
  for (;;) {
    const int mark = repository_mark(dir);
    if (mark < 0) return place;
    if (mark > 0) {
      if (one_device) {
        place.where = Where::Repository;
        place.root = std::move(dir);
      }
      return place;
    }
    std::filesystem::path parent = dir.parent_path();
    if (parent == dir) break;
    if (::stat(parent.c_str(), &st) != 0) return place;
    if (one_device && st.st_dev != device) place.stop = dir;
    one_device = one_device && st.st_dev == device;
    dir = std::move(parent);
  }
  place.where = Where::Outside;
  return place;
}

// A failure git itself reported, not one of the runner's own texts.
bool from_git_itself(const GitError& e) { return !e.timed_out && !e.message.starts_with("git "); }

struct HeadLookup {
  GitAnswer head;
  bool asked = false;    // git was run: the cache learns whether the folder lies outside any repository
  bool outside = false;  // and it does, git having said so itself
};

// HEAD for a board build: known from prepare_boards, git's remembered
// failure in the folder of the file the cache is bound to, or a fresh lookup.
HeadLookup head_for(const CoreService& service, const std::filesystem::path& path,
                    const std::filesystem::path& folder) {
  if (service.known_heads) {
    const auto& heads = service.known_heads->heads;
    if (auto it = heads.find(folder); it != heads.end()) return HeadLookup{it->second};
  }
  std::optional<std::string> remembered;
  {
    std::lock_guard lock(service.cache->mutex);
    const BoardCache& cache = service.cache->board;
    if (cache.cached_path && *cache.cached_path == path) remembered = cache.outside_git;
  }
  if (remembered && git_place(folder).where == Where::Outside) {
    return HeadLookup{std::unexpected(GitError{*remembered, false})};
  }
  HeadLookup found{git_head(folder, service.git_timeout), true};
  found.outside = !found.head && from_git_itself(found.head.error()) && git_place(folder).where == Where::Outside;
  return found;
}

// Whether a history walk would find anything the file needs: a task with an
// ID and no evidence token. The cache is locked.
bool wants_any_id(const BoardCache& cache, const std::filesystem::path& path, const std::string& head,
                  const parse::TaskFile& file) {
  auto timed_out = cache.timed_out_searches.find(path);
  if (timed_out != cache.timed_out_searches.end() && timed_out->second == head) return false;
  return std::any_of(file.tasks.begin(), file.tasks.end(), [](const parse::Task& t) {
    return t.id && first_token(t, parse::TokenKind::Evidence) == nullptr;
  });
}

// ---- One history walk for the task files of a repository ----------------------

struct Member {
  const BoardSource* source;
  std::filesystem::path folder;  // where a board build runs git
  std::string spec;              // the file from the repository's root; empty when it cannot be shared
};

// A path git neither quotes in a diff header nor reads as a pattern.
bool plain_spec(std::string_view spec) {
  if (spec.empty()) return false;
  return std::all_of(spec.begin(), spec.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '/' || c == ' ';
  });
}

std::string spec_of(const GitPlace& place, const std::filesystem::path& path) {
  const std::filesystem::path rel = place.real_folder.lexically_relative(place.root);
  std::string spec = rel.empty() || rel == "." ? std::string() : rel.generic_string() + "/";
  spec += git_file_name(path);
  return plain_spec(spec) ? spec : std::string();
}

// One walk over several files gives each file's own walk only on a history
// without merges (history simplification is per path set) and when git does
// not follow a single path's renames for it (log.follow).
bool walk_shareable(const CoreService& service, const std::filesystem::path& root, const std::string& tip) {
  const std::chrono::milliseconds timeout = service.git_timeout;
  bool merge_free = false;
  {
    std::lock_guard lock(service.cache->mutex);
    merge_free = service.cache->merge_free.contains(tip);
  }
  if (!merge_free) {
    const std::vector<std::string> merges = {"rev-list", "--merges", "--max-count=1", "--end-of-options", tip};
    auto m = util::run_process("git", merges, root, {}, timeout);
    if (!m || m->exit_code != 0 || !text::trim_white_space(m->out).empty()) return false;
    std::lock_guard lock(service.cache->mutex);
    auto& known = service.cache->merge_free;
    if (known.size() >= SharedBoardCache::kMaxMergeFree) known.clear();
    known.insert(tip);
  }
  const std::vector<std::string> follow = {"config", "--bool", "--get", "log.follow"};
  auto f = util::run_process("git", follow, root, {}, timeout);
  return f && (f->exit_code == 1 || (f->exit_code == 0 && text::trim_white_space(f->out) == "false"));
}

// The shared log cut into each file's own: its commits and diff sections.
// Nothing when a line does not fit the expected shape.
std::optional<std::vector<std::string>> split_history(std::string_view log, const std::vector<const Member*>& walkers) {
  std::unordered_map<std::string, std::size_t> by_header;
  for (std::size_t k = 0; k < walkers.size(); ++k) {
    by_header.emplace("diff --git a/" + walkers[k]->spec + " b/" + walkers[k]->spec, k);
  }
  std::vector<std::string> logs(walkers.size());
  std::vector<const char*> commit_written(walkers.size(), nullptr);
  std::string_view commit;
  std::size_t current = walkers.size();
  while (!log.empty()) {
    const std::size_t nl = log.find('\n');
    std::string_view line = log.substr(0, nl);
    log = nl == std::string_view::npos ? std::string_view{} : log.substr(nl + 1);
    std::string_view bare = line;
    if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
    if (bare.starts_with("commit:")) {
      commit = line;
      current = walkers.size();
      continue;
    }
    if (bare.starts_with("diff --git ")) {
      auto it = by_header.find(std::string(bare));
      if (it == by_header.end() || commit.empty()) return std::nullopt;
      current = it->second;
      if (commit_written[current] != commit.data()) {
        logs[current].append(commit).push_back('\n');
        commit_written[current] = commit.data();
      }
    } else if (current == walkers.size()) {
      if (bare.starts_with("+")) return std::nullopt;
      continue;
    }
    logs[current].append(line).push_back('\n');
  }
  return logs;
}

// Walks the whole histories of a repository's files together and keeps what
// each file's own walk would find, for this round and for later builds at the
// same HEAD. A file left out is walked on its own by its board build.
void walk_together(const CoreService& service, const std::filesystem::path& root, const std::string& head,
                   const std::vector<const Member*>& walkers, KnownHeads& round) {
  if (walkers.size() < 2 || !walk_shareable(service, root, head)) return;
  std::vector<std::string> args = {"log", "--no-textconv", "--no-ext-diff", "--no-renames", "--src-prefix=a/",
                                   "--dst-prefix=b/", "--reverse", "--format=commit:%H", "-p", "--end-of-options",
                                   head, "--"};
  for (const Member* w : walkers) args.push_back(w->spec);
  auto log = run_git(root, args, service.git_timeout);
  if (!log) return;
  auto logs = split_history(*log, walkers);
  if (!logs) return;
  std::lock_guard lock(service.cache->mutex);
  for (std::size_t k = 0; k < walkers.size(); ++k) {
    // A file without a section has no history: its own walk finds nothing too.
    Introductions found = parse_stable_id_history((*logs)[k]);
    remember_walk(service.cache->facts, walkers[k]->source->first, head, found);
    round.walked[walkers[k]->source->first] = {head, std::move(found)};
  }
}

// Every evidence start of a repository's files, asked of git once for the
// round; nothing when the lookup fails, so each build asks for itself.
void resolve_round_starts(const CoreService& service, const std::vector<Member>& members, KnownHeads& round) {
  std::vector<std::string> starts;
  std::unordered_set<std::string> collected;
  for (const Member& m : members) {
    for (const parse::Task& t : m.source->second->tasks) {
      const parse::TaskToken* e = first_token(t, parse::TokenKind::Evidence);
      if (e != nullptr && collected.insert(e->value).second) starts.push_back(e->value);
    }
  }
  if (starts.empty()) return;
  auto resolved = resolve_starts(members.front().folder, starts, service.git_timeout);
  if (!resolved) return;
  auto shared = std::make_shared<const StartMap>(std::move(*resolved));
  for (const Member& m : members) round.starts[m.source->first] = shared;
}

}  // namespace

std::shared_ptr<const KnownHeads> prepare_boards(const CoreService& service, const std::vector<BoardSource>& sources) {
  std::map<std::filesystem::path, std::vector<Member>> repositories;
  std::map<std::filesystem::path, std::set<std::filesystem::path>> outside;  // by where the search ends
  for (const BoardSource& s : sources) {
    std::filesystem::path folder = git_folder_for(s.first);
    const GitPlace place = git_place(folder);
    if (place.where == Where::Outside) outside[place.stop].insert(std::move(folder));
    if (place.where != Where::Repository) continue;
    std::string spec = spec_of(place, s.first);
    repositories[place.root].push_back(Member{&s, std::move(folder), std::move(spec)});
  }
  auto round = std::make_shared<KnownHeads>();
  // Outside any repository git says the same in every folder whose search
  // ends at the same place: asked once, and kept while no repository appears.
  for (const auto& [stop, folders] : outside) {
    std::optional<std::string> known;
    {
      std::lock_guard lock(service.cache->mutex);
      auto& facts = service.cache->facts.outside;
      if (auto it = facts.find(stop); it != facts.end()) known = it->second;
    }
    auto folder = folders.begin();
    if (!known) {
      GitAnswer head = git_head(*folder, service.git_timeout);
      if (!head && from_git_itself(head.error())) {
        known = head.error().message;
        std::lock_guard lock(service.cache->mutex);
        service.cache->facts.outside[stop] = *known;
      } else {
        // Not what a folder outside any repository answers: each is asked.
        if (head || !head.error().timed_out) round->heads.emplace(*folder, std::move(head));
        for (++folder; folder != folders.end(); ++folder) {
          GitAnswer own = git_head(*folder, service.git_timeout);
          if (own || !own.error().timed_out) round->heads.emplace(*folder, std::move(own));
        }
        continue;
      }
    }
    for (const std::filesystem::path& f : folders) round->heads.emplace(f, std::unexpected(GitError{*known, false}));
  }
  for (const auto& [root, members] : repositories) {
    const GitAnswer head = git_head(members.front().folder, service.git_timeout);
    if (!head && head.error().timed_out) continue;  // each build tries for itself
    for (const Member& m : members) round->heads.emplace(m.folder, head);
    if (!head) continue;
    std::vector<const Member*> walkers;
    {
      std::lock_guard lock(service.cache->mutex);
      const auto& walks = service.cache->facts.walks;
      for (const Member& m : members) {
        // A walk known for this HEAD is taken by the build from the facts.
        auto it = walks.find(m.source->first);
        if (it != walks.end() && it->second.first == *head) {
          continue;
        } else if (!m.spec.empty() && wants_any_id(service.cache->board, m.source->first, *head, *m.source->second)) {
          walkers.push_back(&m);
        }
      }
    }
    walk_together(service, root, *head, walkers, *round);
    resolve_round_starts(service, members, *round);
  }
  return round;
}

bool compare_tasks(const BoardTask& a, const BoardTask& b) {
  const int pa = a.priority ? *a.priority : 255, pb = b.priority ? *b.priority : 255;
  if (pa != pb) return pa < pb;
  const std::string_view da = due_key(a.due), db = due_key(b.due);
  if (da != db) return da < db;
  if (a.progress.has_value() != b.progress.has_value()) return a.progress.has_value();
  return a.body < b.body;
}

// Sorting indexes and then moving each task once, in place along the
// permutation's cycles, costs less than the merge sort moving whole tasks
// about, and needs no second vector of tasks; the order is the same stable order.
void DefaultRanker::rank(std::vector<BoardTask>& tasks) const {
  const std::size_t n = tasks.size();
  std::vector<std::size_t> order(n);
  for (std::size_t k = 0; k < n; ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return compare_tasks(tasks[a], tasks[b]); });
  // tasks[k] becomes the old tasks[order[k]].
  std::vector<bool> placed(n, false);
  for (std::size_t start = 0; start < n; ++start) {
    if (placed[start]) continue;
    placed[start] = true;
    if (order[start] == start) continue;
    BoardTask held = std::move(tasks[start]);
    std::size_t k = start;
    for (;;) {
      const std::size_t from = order[k];
      if (from == start) {
        tasks[k] = std::move(held);
        break;
      }
      tasks[k] = std::move(tasks[from]);
      placed[from] = true;
      k = from;
    }
  }
}

CoreService core_service_new(std::chrono::nanoseconds lock_timeout, std::shared_ptr<const Clock> clock) {
  CoreService s;
  s.lock_timeout = lock_timeout;
  s.clock = std::move(clock);
  s.ranker = std::make_shared<DefaultRanker>();
  s.cache = std::make_shared<SharedBoardCache>();
  return s;
}

void reset_board_cache(const CoreService& service) {
  if (!service.cache) return;
  std::lock_guard lock(service.cache->mutex);
  service.cache->board = BoardCache{};
  service.cache->facts = RepositoryFacts{};
}

namespace {

using SharedTasks = std::shared_ptr<const std::vector<BoardTask>>;

// The whole board, or with `check_only` the same git questions and the same
// failures without the board: a write's checks drop the board anyway.
Result<SourceBoard> build_board(const CoreService& service, const parse::TaskFile& file, bool check_only) {
  if (!service.current_path) return std::unexpected(CoreError::simple(ErrorKind::NoProject));
  const std::filesystem::path& path = *service.current_path;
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
  // Git never makes a build fail: a check needs none of it, and the boards
  // built after the check ask it for themselves.
  if (check_only) {
    if (!tasks) return std::unexpected(std::move(tasks.error()));
    return board;
  }

  const std::filesystem::path folder = git_folder_for(path);
  const HeadLookup lookup = head_for(service, path, folder);
  const GitAnswer& head = lookup.head;
  {
    std::lock_guard lock(service.cache->mutex);
    BoardCache& cache = bind_cache(*service.cache, path);
    if (lookup.asked) {
      cache.outside_git.reset();
      if (lookup.outside) cache.outside_git = head.error().message;
    }
    const Introductions* walked = nullptr;
    const StartMap* round_starts = nullptr;
    if (head) {
      if (service.known_heads) {
        const auto& round = service.known_heads->walked;
        if (auto it = round.find(path); it != round.end() && it->second.first == *head) walked = &it->second.second;
        const auto& starts = service.known_heads->starts;
        if (auto it = starts.find(path); it != starts.end()) round_starts = it->second.get();
      }
      const auto& walks = service.cache->facts.walks;
      if (auto it = walks.find(path); walked == nullptr && it != walks.end() && it->second.first == *head) {
        walked = &it->second.second;
      }
      refresh_cache(cache, service.cache->facts, path, folder, *head, file, service.git_timeout, walked,
                    round_starts);
    }
    if (!tasks) return std::unexpected(std::move(tasks.error()));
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
  // Each task's list first, then lists of their final size: growing them
  // would move every task copied so far again and again.
  enum List : std::uint8_t { kOverdue, kToday, kUpcoming, kNext, kNone };
  std::vector<List> lists(board.tasks.size(), kNone);
  std::size_t sizes[kNone] = {};
  for (std::size_t k = 0; k < board.tasks.size(); ++k) {
    const BoardTask& b = board.tasks[k];
    if (b.completed) continue;
    const auto due = due_date(b.due);
    List list = kNone;
    if (!due) {
      list = kNext;
    } else if (*due < today) {
      list = kOverdue;
    } else if (*due == today) {
      list = kToday;
    } else if (*due <= limit) {
      list = kUpcoming;
    }
    lists[k] = list;
    if (list != kNone) ++sizes[list];
  }
  std::vector<BoardTask>* const targets[kNone] = {&board.today.overdue, &board.today.today, &board.today.upcoming,
                                                  &board.today.next};
  for (int l = 0; l < kNone; ++l) targets[l]->reserve(sizes[l]);
  for (std::size_t k = 0; k < board.tasks.size(); ++k) {
    if (lists[k] != kNone) targets[lists[k]]->push_back(board.tasks[k]);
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
