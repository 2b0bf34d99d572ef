// Cost of a guarded task-file write (restore point + atomic replace) of a
// 2 MiB file against one bare synced write of the same bytes, and its parts.
// Target: the guarded write within 3x of the bare one (two synced data writes
// make 2x the floor).

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "mirl/history.hpp"
#include "mirl/io.hpp"

namespace fs = std::filesystem;

namespace {

// The guarded write is timed whole and then in parts: blob, index append, temporary file, rename,
// folder sync and the sweep for stale temporaries. Each benchmark works in its own Scratch folder,
// which is made afresh at the start and removed at the end. Preparation and cleanup stay before
// the loop or between PauseTiming and ResumeTiming. Times are wall-clock, because a sync mostly
// waits for the disk and uses little CPU.
constexpr std::size_t kSize = 2 << 20;

struct Scratch {
  fs::path dir;
  fs::path task;
  fs::path history;
  std::string bytes;

  explicit Scratch(const char* name) {
    dir = fs::path(MIRL_BENCH_SCRATCH) / name;
    // Clears what an earlier run left behind, for example one that ended in the abort() of
    // bare_write and so skipped the destructor.
    fs::remove_all(dir);
    fs::create_directories(dir);
    task = dir / "MIRL.md";
    history = mirl::history::history_dir_for(task);
    bytes.assign(kSize, 'x');
    // Puts a newline at offsets 79, 159, 239 and so on, giving lines of 79 letters.
    for (std::size_t k = 79; k < bytes.size(); k += 80) bytes[k] = '\n';
    bare_write(task, bytes);
  }
  ~Scratch() {
    // The error_code overload reports failures instead of throwing; an exception leaving a
    // destructor would terminate the program.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // A different byte each round, so no write is skipped as a no-op.
  void change(std::uint64_t round) { bytes[0] = static_cast<char>('a' + round % 26); }

  static void bare_write(const fs::path& p, const std::string& b) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A short write counts as a failure, and the sync is reached only after all bytes were
    // written. Failure ends the whole run, so no figure comes from an incomplete write.
    if (fd < 0 || ::write(fd, b.data(), b.size()) != static_cast<ssize_t>(b.size()) || ::fsync(fd) != 0) {
      std::perror("bare write");
      std::abort();
    }
    ::close(fd);
  }
};

void BM_BareSyncedWrite(benchmark::State& state) {
  Scratch s("bare");
  std::uint64_t round = 0;
  for (auto _ : state) {
    s.change(round++);
    Scratch::bare_write(s.task, s.bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_RestorePointAndAtomicWrite(benchmark::State& state) {
  Scratch s("guarded");
  std::uint64_t round = 0;
  for (auto _ : state) {
    // The restore point is taken before the write, while the task file still holds the previous
    // round's bytes.
    auto entry = mirl::history::record_history_version(s.history, s.task, "board-move");
    s.change(round++);
    auto written = mirl::io::write_atomic(s.task, s.bytes);
    if (!entry || !written) {
      state.SkipWithError("write failed");
      // SkipWithError does not leave the loop body by itself, and the cleanup below reads entry,
      // which may hold no value here.
      break;
    }
    state.PauseTiming();
    fs::remove(s.history / entry->blob);  // keep the disk use flat
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_PartBlob(benchmark::State& state) {
  Scratch s("blob");
  fs::create_directories(s.history);
  std::uint64_t round = 0;
  for (auto _ : state) {
    // The blob of the round before has been removed, so each write creates a file, and the bytes
    // need not change.
    const fs::path blob = s.history / mirl::history::history_blob_name(++round);
    if (!mirl::io::write_atomic(blob, s.bytes)) state.SkipWithError("blob failed");
    state.PauseTiming();
    fs::remove(blob);
    state.ResumeTiming();
  }
}

void BM_PartIndexAppend(benchmark::State& state) {
  Scratch s("index");
  fs::create_directories(s.history);
  std::uint64_t round = 0;
  for (auto _ : state) {
    // Braced initializers are evaluated left to right, so ++round takes effect before
    // history_blob_name(round), and the version and blob name agree. Entries are not removed, so
    // the index grows by one each round.
    mirl::history::HistoryEntry e{++round, "2026-03-01T08:15:30.250+00:00", "MIRL.md", "board-move", kSize,
                         mirl::history::history_blob_name(round)};
    if (!mirl::history::append_history_entry(s.history, e)) state.SkipWithError("append failed");
  }
}

void BM_PartTemporaryFile(benchmark::State& state) {
  Scratch s("temp");
  const fs::path tmp = s.dir / ".MIRL.md.mirl-tmp-bench";
  for (auto _ : state) {
    // O_EXCL makes the open fail if the file already exists, so the unlink at the end of each
    // round is what lets the next one succeed.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && ::write(fd, s.bytes.data(), s.bytes.size()) == static_cast<ssize_t>(s.bytes.size()) &&
              ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) state.SkipWithError("temporary file failed");
    state.PauseTiming();
    ::unlink(tmp.c_str());
    state.ResumeTiming();
  }
}

void BM_PartRename(benchmark::State& state) {
  Scratch s("rename");
  const fs::path tmp = s.dir / ".MIRL.md.mirl-tmp-bench";
  for (auto _ : state) {
    // A rename uses up its source, so a new synced file is prepared off the clock each round and
    // only the replacement of the task file is timed.
    state.PauseTiming();
    Scratch::bare_write(tmp, s.bytes);
    state.ResumeTiming();
    if (::rename(tmp.c_str(), s.task.c_str()) != 0) state.SkipWithError("rename failed");
  }
}

void BM_PartFolderSync(benchmark::State& state) {
  Scratch s("dirsync");
  for (auto _ : state) {
    int fd = ::open(s.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) state.SkipWithError("folder sync failed");
    ::close(fd);
  }
}

// The look for temporaries of writers that are gone, which every store write
// makes first, over a history folder of that many restore points.
void BM_PartStaleTemporarySweep(benchmark::State& state) {
  Scratch s("sweep");
  fs::create_directories(s.history);
  for (std::int64_t v = 1; v <= state.range(0); ++v) {
    // One byte per file is enough, as the number of names in the folder is what varies here.
    Scratch::bare_write(s.history / mirl::history::history_blob_name(static_cast<std::uint64_t>(v)), "x");
  }
  // The path after the last existing one: with 100 restore points this is number 101, which has no
  // file yet.
  const fs::path next = s.history / mirl::history::history_blob_name(static_cast<std::uint64_t>(state.range(0)) + 1);
  for (auto _ : state) benchmark::DoNotOptimize(mirl::io::remove_stale_temporaries(next));
}

}  // namespace

BENCHMARK(BM_BareSyncedWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RestorePointAndAtomicWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PartBlob)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PartIndexAppend)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PartTemporaryFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PartRename)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PartFolderSync)->Unit(benchmark::kMillisecond)->UseRealTime();
// The folder grows a hundredfold between the two arguments, which shows how the sweep's cost rises
// with the number of files.
BENCHMARK(BM_PartStaleTemporarySweep)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
