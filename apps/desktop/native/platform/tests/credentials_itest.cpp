// The Secret Service layer against a real gnome-keyring on a private session
// bus, and with the bus missing (the device.key fallback).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "auth/helpers.hpp"
#include "auth/key_store.hpp"
#include "platform/credentials.hpp"

// Runs the key store against real daemons and checks the results from outside with secret-tool.
// The tests depend on their order: first no bus at all, then a bus whose secrets service stays
// silent, then a working keyring. They pass state through the process environment, which both the
// library under test and the spawned tools read, and the last two share one private bus. Files
// live in scratch directories under /tmp.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace mirl::desktop;

// Looks through PATH the way a shell does. The loop runs while start <= size so that an empty last
// entry is tried too; an empty entry gives a bare relative name, which means the current
// directory.
bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= p.size()) {
    auto end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    if (::access((fs::path(p.substr(start, end - start)) / tool).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// The status stays -1 when the tool could not be started or was ended by a signal, so a comparison
// with 0 covers those cases too.
struct Run {
  int status = -1;
  std::string out;
};

// Runs a tool with `input` on stdin and the current environment; waits.
Run run_tool(std::vector<std::string> args, const std::string& input, const fs::path& scratch) {
  // Input and output go through files and not pipes: a large text cannot block either side, and a
  // daemon that keeps its stdout open cannot hold up the read after its parent has exited.
  const fs::path in = scratch / "tool.in", out = scratch / "tool.out";
  // The temporary stream closes at the end of this statement, so the input is on disk before the
  // tool opens it.
  std::ofstream(in, std::ios::binary) << input;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // The pointers refer to the strings in args, which must not change until the spawn is done; the
  // list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Run r;
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    // Only a normal exit has an exit code to report.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  std::ifstream o(out, std::ios::binary);
  r.out.assign(std::istreambuf_iterator<char>(o), std::istreambuf_iterator<char>());
  return r;
}

// A fresh directory for each object, removed with everything in it when the object goes.
class ScratchHome {
 public:
  ScratchHome() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/mirl-credentials-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~ScratchHome() {
    // With an error_code a failed removal is ignored; the other overload could throw out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

bool tools_present() {
  for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon", "secret-tool", "python3"}) {
    if (!on_path(tool)) return false;
  }
  return true;
}

// One private session bus for the tests below: the process keeps its first
// successful bus connection, so they all share it.
struct SessionBus {
  ScratchHome dir;
  // Empty when the daemon could not be started, which the tests assert against before they use it.
  std::string address;
  pid_t pid = 0;
};
SessionBus& session_bus() {
  // Started on the first call and kept for the rest of the process, so later callers get the same
  // bus and directory.
  static SessionBus* bus = [] {
    auto* b = new SessionBus;
    ::chmod(b->dir.path().c_str(), 0700);
    auto r = run_tool({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"}, "", b->dir.path());
    // The address is on the first line and the process id follows: "unix:path=/tmp/x\n1234\n"
    // gives "unix:path=/tmp/x" and 1234, as stoi stops at the line break.
    const auto eol = r.out.find('\n');
    if (r.status == 0 && eol != std::string::npos) {
      b->address = r.out.substr(0, eol);
      b->pid = std::stoi(r.out.substr(eol + 1));
    }
    return b;
  }();
  return *bus;
}

// Defined first: the session bus connection is made only once it succeeds.
TEST(SecretServiceStore, MissingBusFallsBackToTheFile) {
  ScratchHome dir;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "no-bus").string()).c_str(), 1);
  // The address set above names a socket that does not exist, so connecting has to fail.
  auto secrets = platform::secret_service_store();
  auto looked = secrets->lookup(auth::kKeyService, auth::kKeyAccount);
  ASSERT_FALSE(looked.has_value());
  EXPECT_TRUE(looked.error().starts_with("系统钥匙库不可用：")) << looked.error();

  auto store = auth::device_key_store(dir.path(), secrets);
  // With neither a bus nor a file, reading succeeds and reports no key; an unreachable keyring
  // alone is not a read error.
  auto none = auth::read_device_key(store);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  {
    std::ofstream(dir.path() / "device.key", std::ios::binary) << "exact\nbytes";
  }
  fs::permissions(dir.path() / "device.key", fs::perms(0600));
  auto got = auth::read_device_key(store);
  ASSERT_TRUE(got.has_value() && got->has_value());
  // The file's bytes come back as they are, line break included, with no trimming or decoding.
  EXPECT_EQ(std::string((*got)->bytes().begin(), (*got)->bytes().end()), "exact\nbytes");
  // Removed so that the last check can tell whether the failed write below created a file.
  fs::remove(dir.path() / "device.key");

  // Only reading falls back to the file. A write without the keyring fails and leaves no key on
  // disk.
  auto w = auth::write_device_key(store, std::vector<unsigned char>{1, 2, 3});
  ASSERT_FALSE(w.has_value());
  EXPECT_TRUE(w.error().starts_with("写入设备私钥失败：系统钥匙库不可用：")) << w.error();
  EXPECT_FALSE(fs::exists(dir.path() / "device.key"));
}

// Holds the Secret Service's name on the bus and never reads a message.
constexpr const char* kSilentService = R"(
import sys, time, dbus
bus = dbus.SessionBus()
bus.request_name("org.freedesktop.secrets", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
open(sys.argv[1], "w").write("ready")
time.sleep(120)
)";

TEST(SecretServiceStore, LookupThatNeverAnswersFailsAfterTheTimeOut) {
  if (!tools_present()) GTEST_SKIP() << "dbus, gnome-keyring, libsecret-tools or python3 missing (scripts/setup installs them)";
  // The system's Python holds the Debian D-Bus module, whatever python3 comes first on PATH.
  const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  // A present python3 does not imply the D-Bus module, so importing it is tried before the test
  // relies on the script.
  if (run_tool({python, "-c", "import dbus"}, "", session_bus().dir.path()).status != 0)
    GTEST_SKIP() << "python3-dbus is not installed (scripts/setup installs it)";
  auto& bus = session_bus();
  ASSERT_FALSE(bus.address.empty());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
  const fs::path ready = bus.dir.path() / "silent.ready";
  std::string script = kSilentService;
  // After -c and the script, the next argument is sys.argv[1] in Python: the file the script
  // writes once it owns the name.
  std::vector<std::string> args = {python, "-c", script, ready.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t silent = 0;
  ASSERT_EQ(posix_spawnp(&silent, python.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The lookup must not start before the name is taken, or it would meet a bus without a secrets
  // service and not a silent one. The limit keeps a script that died early from hanging the test.
  while (!fs::exists(ready) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(ready));

  auto secrets = platform::secret_service_store();
  const auto start = std::chrono::steady_clock::now();
  auto r = secrets->lookup(auth::kKeyService, auth::kKeyAccount);
  // Measured before the script is stopped, so the time to end it does not count. The script is
  // ended before the assertions, since a failing ASSERT would return and leave it running with the
  // service name still taken.
  const auto took = std::chrono::steady_clock::now() - start;
  ::kill(silent, SIGTERM);
  ::waitpid(silent, nullptr, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("系统钥匙库不可用：")) << r.error();
  // At least 4.9 s shows that the lookup waited and did not fail at once; less than 20 s shows
  // that it gave up on its own, long before the script's 120 s sleep is over.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST(SecretServiceStore, RoundTripThroughGnomeKeyring) {
  if (!tools_present()) GTEST_SKIP() << "dbus, gnome-keyring, libsecret-tools or python3 missing (scripts/setup installs them)";
  auto& bus = session_bus();
  ASSERT_FALSE(bus.address.empty());
  auto& dir = bus.dir;
  // The home and data directories are redirected before the daemon starts, so the keyring it
  // creates lands in the scratch directory and not in the real home.
  const fs::path home = dir.path() / "home";
  fs::create_directories(home / ".local" / "share");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);

  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);

  // The login keyring is made and unlocked with the password on stdin.
  auto keyring = run_tool({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--daemonize"}, "test-password",
                          dir.path());
  ASSERT_EQ(keyring.status, 0);
  // The daemon answers before its login collection is there: wait until an
  // item can be stored in it.
  const auto ready_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (run_tool({"secret-tool", "store", "--label=ready", "service", "mirl-test", "account", "ready"}, "x", dir.path())
             .status != 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), ready_by) << "the login collection never appeared";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The probe item is taken out again so that the later searches meet only the items this test
  // means to store.
  ASSERT_EQ(run_tool({"secret-tool", "clear", "service", "mirl-test", "account", "ready"}, "", dir.path()).status, 0);

  auto secrets = platform::secret_service_store();
  auto store = auth::device_key_store(dir.path(), secrets);
  {
    // An old key file next to a working keyring: it must neither be read as the key nor survive
    // the next successful write.
    std::ofstream(dir.path() / "device.key", std::ios::binary) << "old";
  }
  fs::permissions(dir.path() / "device.key", fs::perms(0600));
  auto before = auth::read_device_key(store);
  ASSERT_TRUE(before.has_value()) << before.error();
  EXPECT_FALSE(before->has_value());  // the store works: the file is ignored

  // The zero and 0xFF bytes show that arbitrary binary survives the trip; the item itself holds
  // base64 text, here "MIGHAgEA/w==".
  const std::vector<unsigned char> key = {0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0xFF};
  auto w = auth::write_device_key(store, key);
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_FALSE(fs::exists(dir.path() / "device.key"));
  auto back = auth::read_device_key(store);
  ASSERT_TRUE(back.has_value() && back->has_value()) << (back ? "" : back.error());
  EXPECT_EQ(std::vector<unsigned char>((*back)->bytes().begin(), (*back)->bytes().end()), key);

  // Reads the item with a separate tool, so that an encoding error made alike in writing and
  // reading would still show.
  auto seen = run_tool({"secret-tool", "lookup", "service", "com.ostrel.bresk.auth", "account", "device-key"}, "",
                       dir.path());
  EXPECT_EQ(seen.status, 0);
  EXPECT_EQ(auth::trim_white_space(seen.out), auth::base64_encode(key));

  // Entries put into the keyring by hand. "  MIGH\n" is trimmed and decodes to 30 81 87; "MIG" is
  // no full group of four characters; a line break inside the text is refused, not skipped; blanks
  // alone count as no key and not as an error.
  struct Case {
    std::string entry;
    bool ok;
    bool no_key;
  } cases[] = {{"  MIGH\n", true, false}, {"MIG", false, false}, {"MI\nGH", false, false}, {" \n ", true, true}};
  for (const auto& c : cases) {
    // Removes what the previous round stored, so each read can only find its own entry.
    ASSERT_TRUE(secrets->erase(auth::kKeyService, auth::kKeyAccount).has_value());
    // The program's own item: its schema name is an attribute of the item.
    auto set = run_tool({"secret-tool", "store", "--label=k", "service", "com.ostrel.bresk.auth", "account", "device-key",
                         "xdg:schema", "com.ostrel.bresk.Credential"},
                        c.entry, dir.path());
    ASSERT_EQ(set.status, 0);
    auto r = auth::read_device_key(store);
    EXPECT_EQ(r.has_value(), c.ok) << c.entry;
    if (!r) {
      EXPECT_TRUE(r.error().starts_with("凭据库内容不是有效私钥：")) << r.error();
    } else {
      EXPECT_EQ(!r->has_value(), c.no_key) << c.entry;
      if (r->has_value()) {
        EXPECT_EQ(std::vector<unsigned char>((**r).bytes().begin(), (**r).bytes().end()),
                  (std::vector<unsigned char>{0x30, 0x81, 0x87}));
      }
    }
  }
  ASSERT_TRUE(secrets->erase(auth::kKeyService, auth::kKeyAccount).has_value());
  // After the erase a lookup succeeds with no value, unlike the missing bus, where it returns an
  // error.
  auto erased = secrets->lookup(auth::kKeyService, auth::kKeyAccount);
  ASSERT_TRUE(erased.has_value());
  EXPECT_FALSE(erased->has_value());

  // Another tool's item with the same service and account, found first by a
  // lookup on those two alone, neither hides the key nor is touched.
  auto other = run_tool({"secret-tool", "store", "--label=other tool", "service", "com.ostrel.bresk.auth", "account",
                         "device-key"},
                        "   ", dir.path());
  ASSERT_EQ(other.status, 0);
  auto shadowed = auth::read_device_key(store);
  ASSERT_TRUE(shadowed.has_value()) << shadowed.error();
  EXPECT_FALSE(shadowed->has_value());
  ASSERT_TRUE(auth::write_device_key(store, key).has_value());
  // The second round shows that reading leaves the stored item as it was.
  for (int round = 0; round < 2; ++round) {
    auto again = auth::read_device_key(store);
    ASSERT_TRUE(again.has_value() && again->has_value()) << (again ? "no key" : again.error());
    EXPECT_EQ(std::vector<unsigned char>((*again)->bytes().begin(), (*again)->bytes().end()), key);
  }
  ASSERT_TRUE(secrets->erase(auth::kKeyService, auth::kKeyAccount).has_value());
  auto left = run_tool({"secret-tool", "search", "--all", "service", "com.ostrel.bresk.auth", "account", "device-key"}, "",
                       dir.path());
  // Only the other tool's item is left, its secret as it was.
  EXPECT_NE(left.out.find("label = other tool\nsecret =    \n"), std::string::npos) << left.out;
  // The first and the last label being at the same place means that exactly one item is listed.
  EXPECT_EQ(left.out.find("label = "), left.out.rfind("label = ")) << left.out;

  ::kill(bus.pid, SIGTERM);  // the keyring daemon leaves with its bus
  // The bus is gone from here on while session_bus() would still return its old address, so tests
  // that need it must come before this one.
  bus.pid = 0;
}

}  // namespace
