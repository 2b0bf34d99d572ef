// The environment scan on a root holding every marker, once with large
// node_modules/ and src/ trees below it and once with nothing below it. Equal
// medians show that the scan never walks the tree; the plain loop of the same
// stat calls and reads is the floor it is held against. A compose file of
// nested aliases shows the YAML node cap keeping such a file cheap.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "mirl/project_environment.hpp"

namespace {

namespace fs = std::filesystem;
using mirl::project_environment::observe_environment;

constexpr int kTreeFiles = 100'000;

const fs::path kScratch = fs::path(MIRL_BENCH_SCRATCH) / "environment-scan";

void write(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string manifest() {
  std::string deps;
  for (int i = 0; i < 60; ++i) deps += "\"dep-" + std::to_string(i) + "\":\"1.0.0\",";
  return R"({"name":"bench","packageManager":"pnpm@9.1.0","scripts":{"dev":"vite","build":"vite build","lint":"eslint ."},)"
         R"("dependencies":{)" + deps + R"("react":"18"},"devDependencies":{"typescript":"5","vite":"5"}})";
}

const std::string kCompose =
    "services:\n  web:\n    ports:\n      - \"8080:80\"\n  db:\n    ports:\n      - 5432\n";

// Every marker the scan tests or reads.
void write_markers(const fs::path& root) {
  fs::create_directories(root);
  write(root / "package.json", manifest());
  for (const char* name : {"pnpm-lock.yaml", "package-lock.json", "yarn.lock", "bun.lockb", "Cargo.toml", "Cargo.lock",
                           "pyproject.toml", "requirements.txt", "go.mod"}) {
    write(root / name, "\n");
  }
  write(root / "Makefile", ".PHONY: build\nbuild:\n\tcc main.c\ntest: build\n\t./a.out\n");
  for (const char* name : {"docker-compose.yml", "docker-compose.yaml", "compose.yml", "compose.yaml"}) {
    write(root / name, kCompose);
  }
  for (const char* name : {".env.example", ".env.sample", ".env.template"}) write(root / name, "A=1\n# B\nC=2\n");
}

// Built once and kept in the build tree: the stamp is written last.
const fs::path& deep_root() {
  static const fs::path root = [] {
    const fs::path r = kScratch / "deep";
    if (!fs::exists(r / ".complete")) {
      fs::remove_all(r);
      write_markers(r);
      for (const char* top : {"node_modules", "src"}) {
        for (int i = 0; i < kTreeFiles; ++i) {
          const fs::path dir = r / top / ("d" + std::to_string(i / 1000));
          if (i % 1000 == 0) fs::create_directories(dir);
          write(dir / ("f" + std::to_string(i) + ".js"), "x\n");
        }
      }
      write(r / ".complete", "");
    }
    return r;
  }();
  return root;
}

const fs::path& bare_root() {
  static const fs::path root = [] {
    const fs::path r = kScratch / "bare";
    fs::remove_all(r);
    write_markers(r);
    return r;
  }();
  return root;
}

void BM_ObserveDeepRoot(benchmark::State& state) {
  const fs::path& root = deep_root();
  for (auto _ : state) benchmark::DoNotOptimize(observe_environment(root));
}

void BM_ObserveBareRoot(benchmark::State& state) {
  const fs::path& root = bare_root();
  for (auto _ : state) benchmark::DoNotOptimize(observe_environment(root));
}

// The floor: the scan's 17 existence tests and 9 whole-file reads, nothing else.
void BM_PlainStatsAndReads(benchmark::State& state) {
  const fs::path& root = deep_root();
  constexpr std::array<const char*, 17> kTested = {
      "pnpm-lock.yaml", "package-lock.json", "yarn.lock",          "bun.lockb",           "package.json",
      "Cargo.toml",     "Cargo.lock",        "pyproject.toml",     "go.mod",              "docker-compose.yml",
      "docker-compose.yaml", "compose.yml",  "compose.yaml",       ".env.example",        ".env.sample",
      ".env.template",  "requirements.txt"};
  constexpr std::array<const char*, 9> kRead = {"package.json", "Makefile",     "docker-compose.yml",
                                                "docker-compose.yaml", "compose.yml", "compose.yaml",
                                                ".env.example", ".env.sample",  ".env.template"};
  std::string buf(1 << 16, '\0');
  for (auto _ : state) {
    std::size_t total = 0;
    for (const char* name : kTested) {
      struct stat st{};
      total += ::stat((root / name).c_str(), &st) == 0 ? 1 : 0;
    }
    for (const char* name : kRead) {
      const int fd = ::open((root / name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st{};
      ::fstat(fd, &st);
      ssize_t n = 0;
      while ((n = ::read(fd, buf.data(), buf.size())) > 0) total += static_cast<std::size_t>(n);
      ::close(fd);
    }
    benchmark::DoNotOptimize(total);
  }
}

// About 1 KB of aliases that would expand to 10^9 nodes.
void BM_ComposeAliasBomb(benchmark::State& state) {
  const fs::path root = kScratch / "bomb";
  fs::create_directories(root);
  std::string bomb = "x-a: &a [\"xxxxxxxx\",\"xxxxxxxx\",\"xxxxxxxx\",\"xxxxxxxx\",\"xxxxxxxx\",\"xxxxxxxx\","
                     "\"xxxxxxxx\",\"xxxxxxxx\",\"xxxxxxxx\",\"xxxxxxxx\"]\n";
  for (char c = 'b'; c <= 'i'; ++c) {
    bomb += std::string("x-") + c + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", " : "") + "*" + static_cast<char>(c - 1);
    bomb += "]\n";
  }
  bomb += "services:\n  web:\n    ports:\n      - \"80:80\"\n    x: [*i, *i, *i, *i, *i, *i, *i, *i, *i, *i]\n";
  write(root / "compose.yaml", bomb);
  state.counters["bytes"] = static_cast<double>(bomb.size());
  for (auto _ : state) benchmark::DoNotOptimize(observe_environment(root));
}

BENCHMARK(BM_ObserveDeepRoot)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ObserveBareRoot)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainStatsAndReads)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComposeAliasBomb)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
