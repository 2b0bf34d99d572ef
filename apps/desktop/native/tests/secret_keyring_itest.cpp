// The secret commands through mirl-dispatch against gnome-keyring on a
// private session bus, and with no bus at all.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/dispatch_runner.hpp"
#include "support/temp_dir.hpp"
#include "util/git_runner.hpp"

namespace {

namespace fs = std::filesystem;

using mirl::desktop::testing::on_path;

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The answer lines, without the events around them.
std::vector<std::string> answers(const std::string& out) {
  std::vector<std::string> lines;
  std::stringstream s(out);
  std::string line;
  while (std::getline(s, line)) {
    if (!line.starts_with("{\"event\":")) lines.push_back(line);
  }
  return lines;
}

class SecretKeyring : public ::testing::Test {
 protected:
  SecretKeyring() : dir_("mirl-secret-keyring") {
    fs::create_directories(home() / ".local" / "share");
    fs::permissions(dir_.path(), fs::perms::owner_all);
  }

  fs::path home() const { return dir_.path() / "home"; }

  // `env -i` so the child sees only the scratch folder and never the real ~/.mirl.
  std::vector<std::string> clean_env(std::vector<std::string> extra) const {
    const char* path = std::getenv("PATH");
    std::vector<std::string> args = {"-i",
                                     std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
                                     "HOME=" + home().string(),
                                     "XDG_DATA_HOME=" + (home() / ".local" / "share").string(),
                                     "XDG_RUNTIME_DIR=" + dir_.path().string(),
                                     "TMPDIR=" + dir_.path().string(),
                                     "MIRL_AI_STORE=" + (dir_.path() / "ai.json").string(),
                                     "MIRL_WORKSPACE_STORE=" + (dir_.path() / "ws").string(),
                                     "MIRL_READING_STORE=" + (dir_.path() / "reading").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  mirl::util::ProcessResult run(const std::vector<std::string>& args) const {
    auto r = mirl::util::run_process("env", args, dir_.path(), "", std::chrono::seconds(120));
    EXPECT_TRUE(r.has_value());
    return r ? *r : mirl::util::ProcessResult{};
  }

  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_.path() / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) const { return slurp(dir_.path() / name); }

  mirl::testing::TempDir dir_;
};

// Inside the bus: unlock a fresh login keyring, run the first batch, look the
// entry up with the system's own tool, run the second batch, look again.
constexpr const char* kSession = R"(
bin=$1
dir=$2
printf %s test-password | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null 2>&1 || exit 90
"$bin" < "$dir/first.in" > "$dir/first.out" 2> "$dir/first.err"
secret-tool lookup service com.ostrel.bresk.secret account provider-api-key > "$dir/lookup.out" 2>/dev/null
"$bin" < "$dir/second.in" > "$dir/second.out" 2> "$dir/second.err"
secret-tool lookup service com.ostrel.bresk.secret account provider-api-key > "$dir/after.out" 2>/dev/null
echo $? > "$dir/after.rc"
)";

TEST_F(SecretKeyring, RoundTripSeenBySecretTool) {
  for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"}) {
    if (!on_path(tool)) GTEST_SKIP() << tool << " missing (scripts/setup installs dbus, gnome-keyring, libsecret-tools)";
  }
  const std::string value = "sk-ant-keyring-7Qz";
  const std::string too_long(16385, 'L');
  write("first.in", R"({"cmd":"secret_status","args":{"name":"provider-api-key"}})"
                    "\n"
                    R"({"cmd":"secret_store","args":{"name":"provider-api-key","value":")" + value + R"("}})"
                    "\n"
                    R"({"cmd":"secret_status","args":{"name":"provider-api-key"}})"
                    "\n");
  write("second.in", R"({"cmd":"secret_delete","args":{"name":"provider-api-key"}})"
                     "\n"
                     R"({"cmd":"secret_status","args":{"name":"provider-api-key"}})"
                     "\n"
                     R"({"cmd":"secret_delete","args":{"name":"provider-api-key"}})"
                     "\n"
                     R"({"cmd":"secret_store","args":{"name":"x","value":"sk-unknown-name"}})"
                     "\n"
                     R"({"cmd":"secret_store","args":{"name":"sync-token","value":""}})"
                     "\n"
                     R"({"cmd":"secret_store","args":{"name":"sync-token","value":")" + too_long + R"("}})"
                     "\n");
  auto args = clean_env({"dbus-run-session", "--", "sh", "-c", kSession, "sh", MIRL_DISPATCH_BIN, dir_.path().string()});
  auto r = run(args);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  EXPECT_EQ(answers(read("first.out")),
            (std::vector<std::string>{R"({"ok":{"stored":false}})", R"({"ok":null})", R"({"ok":{"stored":true}})"}))
      << read("first.err");
  EXPECT_EQ(read("lookup.out"), value);
  EXPECT_EQ(answers(read("second.out")),
            (std::vector<std::string>{R"({"ok":null})", R"({"ok":{"stored":false}})", R"({"ok":null})",
                                      R"({"err":"未知的密钥条目：x"})", R"({"err":"密钥不能为空"})",
                                      R"({"err":"密钥过长"})"}))
      << read("second.err");
  EXPECT_EQ(read("after.out"), "");
  EXPECT_NE(read("after.rc"), "0\n");
  for (const char* file : {"first.out", "first.err", "second.out", "second.err"}) {
    EXPECT_EQ(read(file).find(value), std::string::npos) << file;
    EXPECT_EQ(read(file).find("sk-unknown-name"), std::string::npos) << file;
  }
}

TEST_F(SecretKeyring, NoSessionBusIsUnavailableWithoutTheValue) {
  const std::string value = "sk-no-bus-value-93";
  auto args = clean_env({"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_.path() / "no-bus").string(), MIRL_DISPATCH_BIN});
  const std::string input = R"({"cmd":"secret_store","args":{"name":"provider-api-key","value":")" + value + R"("}})"
                            "\n"
                            R"({"cmd":"secret_status","args":{"name":"sync-token"}})"
                            "\n";
  auto ran = mirl::util::run_process("env", args, dir_.path(), input, std::chrono::seconds(60));
  ASSERT_TRUE(ran.has_value());
  ASSERT_EQ(ran->exit_code, 0) << ran->err;
  auto lines = answers(ran->out);
  ASSERT_EQ(lines.size(), 2u) << ran->out;
  for (const auto& line : lines) EXPECT_TRUE(line.starts_with(R"({"err":"系统钥匙库不可用：)")) << line;
  EXPECT_EQ(ran->out.find(value), std::string::npos) << ran->out;
  EXPECT_EQ(ran->err.find(value), std::string::npos) << ran->err;
}

}  // namespace
