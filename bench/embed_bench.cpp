// Decoding the largest embedded web file per request, against the brotli
// tool decoding the same stream (`brotli -d -c`, process start included).
#include "mirl/desktop/config/embedded_files.hpp"
#include "mirl/desktop/config/web_files.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

// POSIX leaves it to the program to declare environ; the spawn below passes it on so that the
// child runs with this process's environment.
extern char** environ;

namespace {

using mirl::desktop::config::EmbeddedFile;

// Compares the stored, still encoded length (data_len), not the decoded size. The strict
// comparison keeps the first of equal files, and the table must hold at least one file because the
// result is dereferenced.
const EmbeddedFile& largest() {
  static const EmbeddedFile* best = [] {
    const EmbeddedFile* b = nullptr;
    for (const auto& f : mirl::desktop::config::embedded_web_files().files()) {
      if (!b || f.data_len > b->data_len) b = &f;
    }
    return b;
  }();
  return *best;
}

void BM_DecodeLargest(benchmark::State& state) {
  const auto& f = largest();
  for (auto _ : state) {
    auto bytes = mirl::desktop::config::decode(f);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetLabel(std::string(f.key_view()));
  // The rate is per encoded byte read, not per decoded byte produced.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.data_len));
}
BENCHMARK(BM_DecodeLargest)->Unit(benchmark::kMicrosecond);

void BM_BrotliToolSameStream(benchmark::State& state) {
  const auto& f = largest();
  std::filesystem::create_directories(MIRL_BENCH_SCRATCH);
  const std::string path = std::string(MIRL_BENCH_SCRATCH) + "/embed_largest.br";
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // child opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data), static_cast<std::streamsize>(f.data_len));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 goes to /dev/null, so the decoded output costs no disk or terminal time.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string prog = "brotli", d = "-d", c = "-c", file = path;
  char* argv[] = {prog.data(), d.data(), c.data(), file.data(), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "brotli", &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("brotli tool not found");
      break;
    }
    int status = 0;
    // Waiting inside the loop makes an iteration last until the tool exits, and reaps the child.
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  state.SetLabel(std::string(f.key_view()));
}
BENCHMARK(BM_BrotliToolSameStream)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
