// A 24 MiB page from a loopback server through the page client, beside the
// curl tool fetching the same URL; 24 MiB of GBK decoded, beside iconv
// converting the same bytes. Compare the pairs' times.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http/test_hooks.hpp"
#include "mirl/reading/charset.hpp"
#include "mirl/reading/fetch.hpp"

// The benchmarks come in pairs, where one side calls the library in this process and the other
// spawns a command-line tool through run(). Both fetch benchmarks share one PageServer, built on
// first use and kept until exit, and both decode benchmarks share one generated GBK string. A
// tool's time therefore includes starting its process. Three of the four report wall-clock time,
// since their work happens partly in other threads or processes.
extern char** environ;

namespace {

constexpr std::size_t kSize = 24u << 20;

struct PageServer {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::string body = std::string(kSize, 'a');
  PageServer() {
    server.Get("/page", [this](const httplib::Request&, httplib::Response& res) { res.set_content(body, "text/html"); });
    // The system picks a free port and binds it before the thread starts, so port is already final
    // when the override and the URLs are built from it.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
    // The entry has the form host:port:address, so site.test on this port resolves to loopback
    // without DNS.
    mirl::http::test_hooks::set_resolve_overrides({"site.test:" + std::to_string(port) + ":127.0.0.1"});
    mirl::http::test_hooks::allow_loopback_port(static_cast<std::uint16_t>(port));
  }
  // Stopping the server makes the listening call return, which lets join() finish. Destroying a
  // std::thread that is still joinable would terminate the program.
  ~PageServer() {
    server.stop();
    thread.join();
  }
  std::string url() const { return "http://site.test:" + std::to_string(port) + "/page"; }
};

PageServer& page_server() {
  static PageServer s;
  return s;
}

// Runs a program with stdin from a file (or /dev/null) and stdout to /dev/null.
void run(const std::vector<std::string>& argv, const std::string& stdin_path = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  // The pointers borrow the strings in argv, which outlive the spawn call. The array needs the
  // null entry added below as its end mark.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

void BM_FetchPage24MiB(benchmark::State& state) {
  const std::string url = page_server().url();
  for (auto _ : state) {
    auto page = mirl::reading::fetch_page(url);
    // The served body is ASCII, so a complete page is exactly kSize bytes long.
    if (!page || page->html.size() != kSize) state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_FetchPage24MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlTool24MiB(benchmark::State& state) {
  // The resolve override exists only inside this process, so the spawned tool gets the numeric
  // address.
  const std::string url = "http://127.0.0.1:" + std::to_string(page_server().port) + "/page";
  for (auto _ : state) run({"curl", "-s", "-o", "/dev/null", url});
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_CurlTool24MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::string& gbk_bytes() {
  static const std::string bytes = [] {
    std::string out;
    out.reserve(kSize);
    std::mt19937 rng(7);
    // Each round needs room for a two-byte character, so the string ends at kSize or one byte
    // short. The fixed seed repeats the same bytes in every run.
    while (out.size() + 2 <= kSize) {
      if (rng() % 8 == 0) {
        out.push_back(static_cast<char>('a' + rng() % 26));
      } else {
        // Lead bytes run from 0xB0 to 0xF7 (0xB0 + 0x47), and trail bytes from 0xA1 to 0xFE (0xA1
        // + 0x5D).
        out.push_back(static_cast<char>(0xB0 + rng() % 0x48));
        out.push_back(static_cast<char>(0xA1 + rng() % 0x5E));
      }
    }
    return out;
  }();
  return bytes;
}

void BM_DecodeGbk24MiB(benchmark::State& state) {
  const std::string& bytes = gbk_bytes();
  for (auto _ : state) benchmark::DoNotOptimize(mirl::reading::decode_with_encoding(bytes, "GBK"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeGbk24MiB)->Unit(benchmark::kMillisecond);

void BM_IconvGb18030_24MiB(benchmark::State& state) {
  std::filesystem::create_directories(MIRL_BENCH_SCRATCH);
  const std::string path = std::string(MIRL_BENCH_SCRATCH) + "/gbk-24mib.txt";
  // The temporary stream closes at the end of this statement, so the data is flushed before iconv
  // opens the file.
  std::ofstream(path, std::ios::binary) << gbk_bytes();
  for (auto _ : state) run({"iconv", "-f", "GB18030", "-t", "UTF-8"}, path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gbk_bytes().size()));
}
BENCHMARK(BM_IconvGb18030_24MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
