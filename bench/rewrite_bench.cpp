// An applied rewrite of a 1 MiB task file (hash check, restore point, atomic
// replace) against a bare write + fsync + rename of the same bytes; and the
// same rewrite beside a journal of 10 and of 10,000 entries, and the numbering
// of the next restore point alone beside such journals.

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mirl/history.hpp"
#include "mirl/text_hash.hpp"
#include "task_file_access.hpp"

namespace fs = std::filesystem;

namespace {

// Measures what the hash check and the history add to replacing a task file, by timing them
// against plain system calls on text of the same size. Each benchmark prepares its files in a
// Scratch folder of its own and only then enters the timed loop. The plain and the journal
// rewrites share rewrite_loop, so they differ only in the journal seeded beforehand. Generated
// text stops at the first line that reaches the requested size, so it runs over by less than one
// line, and its length does not depend on the mark.
std::string board(std::size_t bytes, char mark) {
  std::string s = "---\nmirl-spec: 1\n---\n\n## Todo\n\n";
  std::size_t n = 0;
  while (s.size() < bytes) {
    s += "- [";
    s += mark;
    s += "] task number " + std::to_string(n++) + " with a little text to read\n";
  }
  return s;
}

// Clears the folder on entry too, so files left by an aborted run cannot affect this one; two
// benchmarks must not share a name.
struct Scratch {
  fs::path dir;
  fs::path task;
  explicit Scratch(const std::string& name) {
    dir = fs::path(MIRL_BENCH_SCRATCH) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    task = dir / "MIRL.md";
  }
  ~Scratch() { fs::remove_all(dir); }
};

// Writes index lines for versions 1 to entries, but none of the blobs they name. The stream closes
// on return, before the timed code starts.
void seed_journal(const fs::path& history, std::uint64_t entries) {
  fs::create_directories(history);
  std::ofstream index(history / "index.jsonl", std::ios::binary);
  for (std::uint64_t v = 1; v <= entries; ++v) {
    mirl::history::HistoryEntry e{v, "2024-06-10T06:13:20+00:00", "MIRL.md", "restore", 10,
                                  mirl::history::history_blob_name(v)};
    index << mirl::history::history_index_line(e);
  }
}

void rewrite_loop(benchmark::State& state, Scratch& s) {
  const std::string a = board(1 << 20, ' ');
  const std::string b = board(1 << 20, 'x');
  { std::ofstream(s.task, std::ios::binary) << a; }
  // Tracks which text the file holds: pass one replaces a with b under the hash of a, pass two b
  // with a under the hash of b. So the hash fits and the content changes on each pass.
  bool to_b = true;
  for (auto _ : state) {
    const std::string& from = to_b ? a : b;
    const std::string& to = to_b ? b : a;
    auto r = mirl::desktop::rewrite_task_file_with_history(s.task, to, mirl::text_hash(from), "restore");
    if (!r || !*r) state.SkipWithError("rewrite failed");
    to_b = !to_b;
  }
}

void BM_RewriteWithHistory1MiB(benchmark::State& state) {
  Scratch s("rewrite-1mib");
  rewrite_loop(state, s);
}
BENCHMARK(BM_RewriteWithHistory1MiB)->Unit(benchmark::kMillisecond);

void BM_BareWriteFsyncRename1MiB(benchmark::State& state) {
  Scratch s("bare-1mib");
  const std::string bytes = board(1 << 20, 'x');
  const fs::path tmp = s.dir / ".MIRL.md.tmp";
  for (auto _ : state) {
    // The rename below takes the temporary name away, so the next pass creates a new file.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) {
      state.SkipWithError("write failed");
    }
    ::close(fd);
    fs::rename(tmp, s.task);
  }
}
BENCHMARK(BM_BareWriteFsyncRename1MiB)->Unit(benchmark::kMillisecond);

void BM_RewriteJournal(benchmark::State& state) {
  Scratch s("rewrite-journal-" + std::to_string(state.range(0)));
  seed_journal(mirl::desktop::history_dir(s.task), static_cast<std::uint64_t>(state.range(0)));
  rewrite_loop(state, s);
}
BENCHMARK(BM_RewriteJournal)->Arg(10)->Arg(10000)->Unit(benchmark::kMillisecond);

// The numbering step alone: the fsync of the rewrite hides it above.
void BM_NextVersion(benchmark::State& state) {
  Scratch s("next-version-" + std::to_string(state.range(0)));
  // The task file is not written here; its path only serves to find the journal folder.
  const fs::path history = mirl::desktop::history_dir(s.task);
  seed_journal(history, static_cast<std::uint64_t>(state.range(0)));
  for (auto _ : state) {
    auto v = mirl::history::next_history_version(history);
    if (!v) state.SkipWithError("numbering failed");
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_NextVersion)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
