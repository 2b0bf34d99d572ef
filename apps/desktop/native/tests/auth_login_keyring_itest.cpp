// Browser sign-in through mirl-dispatch on a private session bus with an
// unlocked keyring: the "browser" is a stub handler registered for http
// links that replays the sign-in server's redirect with curl.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback_server.hpp"
#include "support/dispatch_runner.hpp"
#include "mirl/json.hpp"
#include "support/scratch_dir.hpp"
#include "support/signature_check.hpp"
#include "util/git_runner.hpp"

namespace authlogin_keyring_itest {

namespace fs = std::filesystem;

using mirl::desktop::testing::answer_lines;
using mirl::desktop::testing::on_path;
using mirl::desktop::testing::read_text;
using mirl::desktop::testing::ScratchDir;
using mirl::desktop::testing::signature_verifies;
using mirl::desktop::testing::write_text;

// The stub browser: takes port and state from the sign-in URL and comes back
// to the listener as the sign-in server would send it.
constexpr const char* kStubBrowser = R"SH(#!/bin/sh
url=$1
echo "$url" >> "$STUB_LOG"
port=$(printf %s "$url" | sed -n 's/.*[?&]port=\([0-9]*\).*/\1/p')
state=$(printf %s "$url" | sed -n 's/.*[?&]state=\([A-Za-z0-9_-]*\).*/\1/p')
curl -s -o "$STUB_PAGE" "http://127.0.0.1:$port/auth?ticket=T1&state=$state"
)SH";

// Inside the bus: unlock a fresh keyring, start the sign-in and keep the
// input open until the record is written (or 60 s passed).
constexpr const char* kSession = R"SH(
bin=$1
dir=$2
printf %s test-password | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null 2>&1 || exit 90
{
  echo '{"cmd":"auth_start_login","args":{}}'
  n=0
  while [ -z "$(find "$HOME" -name auth.json 2>/dev/null)" ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done
} | "$bin" --linger-ms 2000 > "$dir/out" 2> "$dir/err"
)SH";

// Registers the stub browser for http links in the scratch folder's XDG
// folders and runs `session` on a private bus with mirl-dispatch.
std::expected<mirl::util::ProcessResult, mirl::util::ProcessFailure> run_stub_sign_in(
    const ScratchDir& dir, const fs::path& home, int port, const char* session, std::chrono::seconds timeout) {
  // These two folders take the place of the user's own data and config folders, so the handler
  // registered below is seen only by programs started with the XDG variables set further down.
  const fs::path data = dir.path() / "data";
  const fs::path config = dir.path() / "config";
  const fs::path stub = dir.path() / "stub-browser";
  write_text(stub, kStubBrowser);
  // The desktop entry runs the script by its path, without naming a shell, so the file needs its
  // execute bit.
  fs::permissions(stub, fs::perms::owner_all);
  // The launcher puts the opened URL where %u stands, and the script receives it as $1.
  write_text(data / "applications" / "stub-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Stub\nExec=" + stub.string() +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  // The desktop entry only says that the stub can open http links; this list makes it the default
  // for them.
  const std::string mime =
      "[Default Applications]\nx-scheme-handler/http=stub-browser.desktop\nx-scheme-handler/https=stub-browser.desktop\n";
  // The list goes to both places where desktop lookups search for defaults, so the result does not
  // hang on which one a given opener reads.
  write_text(config / "mimeapps.list", mime);
  write_text(data / "applications" / "mimeapps.list", mime);

  // The cleared environment below has no PATH, so it is carried over by hand to let env find
  // dbus-run-session and the script find its tools. A null pointer must not reach std::string,
  // hence the fallback.
  const char* path = std::getenv("PATH");
  // With -i, env starts from nothing: the user's real home, session bus address and keyring stay
  // out of reach, and a variable the program or the stub needs must be listed here. After "sh -c",
  // the session text is followed by "sh" as $0, the program as $1 and the scratch folder as $2,
  // which is what both scripts read into bin and dir.
  std::vector<std::string> args = {"-i",
                                   std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
                                   "HOME=" + home.string(),
                                   "XDG_DATA_HOME=" + data.string(),
                                   "XDG_CONFIG_HOME=" + config.string(),
                                   "XDG_CACHE_HOME=" + (dir.path() / "cache").string(),
                                   "XDG_RUNTIME_DIR=" + dir.path().string(),
                                   "TMPDIR=" + dir.path().string(),
                                   "GIO_USE_VFS=local",
                                   "MIRL_AUTH_BASE=http://127.0.0.1:" + std::to_string(port),
                                   "MIRL_AI_STORE=" + (dir.path() / "ai.json").string(),
                                   "MIRL_WORKSPACE_STORE=" + (dir.path() / "ws").string(),
                                   "MIRL_READING_STORE=" + (dir.path() / "reading").string(),
                                   "STUB_LOG=" + (dir.path() / "opened.log").string(),
                                   "STUB_PAGE=" + (dir.path() / "page.html").string(),
                                   "dbus-run-session",
                                   "--",
                                   "sh",
                                   "-c",
                                   session,
                                   "sh",
                                   MIRL_DISPATCH_BIN,
                                   dir.path().string()};
  // The timeout has to exceed the script's own wait for the record, 600 rounds of 0.1 s or about
  // 60 s, or a failed sign-in would be cut off before the script could end by itself and leave its
  // output.
  auto r = mirl::util::run_process("env", args, dir.path(), "", timeout);
  return r;
}

TEST(AuthLoginKeyring, BrowserSignInEndToEnd) {
  // Without these tools the session cannot run at all, so the test is skipped before anything is
  // set up.
  for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "curl"}) {
    if (!on_path(tool)) GTEST_SKIP() << tool << " missing (scripts/setup installs dbus, gnome-keyring and curl)";
  }
  ScratchDir dir;
  // The scratch folder also serves as XDG_RUNTIME_DIR, which has to be accessible to its owner
  // alone; this call replaces the mode with 0700.
  fs::permissions(dir.path(), fs::perms::owner_all);
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);

  // Declared before the server because the handler writes to it by reference, so it is destroyed
  // after the server.
  std::string activated_ticket;
  mirl::testing::LoopbackServer server([&](httplib::Server& s) {
    s.Post("/v1/activate", [&](const httplib::Request& req, httplib::Response& res) {
      activated_ticket = req.body;
      // The "u-e2e" given here is the marker looked for later in the event and in the stored
      // record, which shows that both were filled from this reply.
      res.set_content(R"({"token":"TK","expiresAt":1900000000,"device":{"deviceName":"N","sub":"u-e2e"}})",
                      "application/json");
    });
  });

  auto r = run_stub_sign_in(dir, home, server.port(), kSession, std::chrono::seconds(120));
  ASSERT_TRUE(r.has_value());
  // The script's last command is the pipeline into the program, so 0 means the program itself
  // ended well; 90 means the keyring could not be unlocked.
  ASSERT_EQ(r->exit_code, 0) << r->out << r->err;

  const std::string out = read_text(dir.path() / "out");
  // The output mixes the command's answer with event lines, so it is also split by hand to look
  // for the event.
  std::vector<std::string> lines;
  std::stringstream s(out);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  const auto answers = answer_lines(out);
  ASSERT_EQ(answers.size(), 1u) << out << read_text(dir.path() / "err");
  // The command answers while the browser is still on its way, so the answer must say "not signed
  // in" and "pending"; the finished sign-in shows up only as an event.
  EXPECT_TRUE(answers[0].starts_with(R"({"ok":{"signed_in":false,)")) << answers[0];
  EXPECT_NE(answers[0].find(R"("pending":true)"), std::string::npos) << answers[0];
  EXPECT_NE(answers[0].find(R"("error":null)"), std::string::npos) << answers[0];
  // One matching line is enough; how many events come and in what order is left open.
  bool signed_in_event = false;
  for (const auto& line : lines) {
    if (line.starts_with(R"({"event":"auth://changed","payload":{"signed_in":true,"sub":"u-e2e")")) signed_in_event = true;
  }
  EXPECT_TRUE(signed_in_event) << out;
  // T1 exists only in the stub's redirect, so finding it here proves that the ticket went through
  // the listener to the activation request.
  EXPECT_NE(activated_ticket.find(R"("ticket":"T1")"), std::string::npos) << activated_ticket;
  EXPECT_NE(read_text(dir.path() / "page.html").find("登录成功"), std::string::npos);

  fs::path record;
  // The record is looked up by name, as in the session script, so the test does not depend on the
  // folder the program picks under HOME.
  for (const auto& e : fs::recursive_directory_iterator(home))
    if (e.path().filename() == "auth.json") record = e.path();
  ASSERT_FALSE(record.empty());
  struct stat st {};
  ASSERT_EQ(::stat(record.c_str(), &st), 0);
  // The mask drops the file type bits: a regular file with mode 0100600 gives 0600, readable and
  // writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(read_text(record).find("\"sub\": \"u-e2e\""), std::string::npos) << read_text(record);
}

// Inside the bus: another tool's item with the device key's service and
// account (holding only blanks) is there first; sign in, then start again and
// refresh, then list every item with those two attributes.
constexpr const char* kShadowedSession = R"SH(
bin=$1
dir=$2
step() { echo "$1" >> "$dir/steps"; }
printf %s test-password | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null 2>&1 || exit 90
# The daemon answers before its login collection is there: wait until the
# other tool's item can be stored; no one try may hold the whole session.
step store
n=0
until printf '   ' | timeout 10 secret-tool store --label "other tool" service com.ostrel.bresk.auth account device-key 2>/dev/null; do
  n=$((n+1)); [ $n -lt 300 ] || exit 91; sleep 0.1
done
step sign-in
{
  echo '{"cmd":"auth_start_login","args":{}}'
  n=0
  while [ -z "$(find "$HOME" -name auth.json 2>/dev/null)" ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done
} | "$bin" --linger-ms 2000 > "$dir/out" 2> "$dir/err"
step again
echo '{"cmd":"auth_refresh","args":{}}' | "$bin" > "$dir/again.out" 2> "$dir/again.err"
step third
echo '{"cmd":"auth_refresh","args":{}}' | "$bin" > "$dir/third.out" 2> "$dir/third.err"
step search
timeout 30 secret-tool search --all service com.ostrel.bresk.auth account device-key > "$dir/items" 2>&1
step done
)SH";

// Where a session that ran out of time stood, and what its runs printed.
std::string session_trace(const ScratchDir& dir) {
  // Each step is noted before it starts, so the last name in the list is the step that was running
  // when time ran out.
  std::string out = "steps:\n" + read_text(dir.path() / "steps");
  for (const char* f : {"err", "again.err", "third.err"}) out += std::string("\n") + f + ":\n" + read_text(dir.path() / f);
  return out;
}

TEST(AuthLoginKeyring, DeviceKeyOutlivesARestartBesideAnotherToolsItem) {
  for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool", "curl"}) {
    if (!on_path(tool)) GTEST_SKIP() << tool << " missing (scripts/setup installs dbus, gnome-keyring, libsecret-tools and curl)";
  }
  ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all);
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);

  // The server keeps the key of the activation and checks each refresh with it.
  std::mutex mutex;
  // Written and read by the handlers on the server's threads, so it is used under the mutex, as is
  // the list of refresh results.
  std::string public_key;
  std::vector<bool> refreshes;
  mirl::testing::LoopbackServer server([&](httplib::Server& s) {
    s.Post("/v1/activate", [&](const httplib::Request& req, httplib::Response& res) {
      auto doc = mirl::json::parse(req.body);
      std::lock_guard lock(mutex);
      // A body that does not parse, or has no string under publicKey, leaves the earlier key in
      // place.
      if (const auto* key = doc ? mirl::json::string_at(doc->find("publicKey")) : nullptr) public_key = *key;
      res.set_content(R"({"token":"TK","expiresAt":1900000000,"device":{"deviceName":"N","sub":"u-key"}})",
                      "application/json");
    });
    s.Post("/v1/refresh", [&](const httplib::Request& req, httplib::Response& res) {
      auto doc = mirl::json::parse(req.body);
      bool ok = false;
      // An object that lacks a field is recorded as a failed refresh; a body that is no object
      // gets the 401 without being recorded.
      if (doc && doc->is_object()) {
        const auto* sub = mirl::json::string_at(doc->find("sub"));
        const auto* nonce = mirl::json::string_at(doc->find("nonce"));
        const auto* sig = mirl::json::string_at(doc->find("signature"));
        const auto* ts = doc->find("timestamp");
        std::lock_guard lock(mutex);
        if (sub && nonce && sig && ts && ts->get_u64()) {
          // The signed text is five lines joined by newlines: for sub "u-key", timestamp 5 and
          // nonce "n" it is "u-key", "POST", "/v1/refresh", "5", "n". The program must build the
          // same bytes or the check fails.
          const std::string message =
              *sub + "\nPOST\n/v1/refresh\n" + std::to_string(*ts->get_u64()) + "\n" + *nonce;
          ok = signature_verifies(public_key, message, *sig);
        }
        refreshes.push_back(ok);
      }
      if (ok) {
        res.set_content(R"({"token":"TK2","expiresAt":1900000000})", "application/json");
      } else {
        res.status = 401;
        res.set_content(R"({"error":"bad_signature"})", "application/json");
      }
    });
  });

  // More time than in the first test, since this session also plants an item, runs the program
  // twice more and lists the keyring.
  auto r = run_stub_sign_in(dir, home, server.port(), kShadowedSession, std::chrono::seconds(180));
  ASSERT_TRUE(r.has_value()) << session_trace(dir);
  // This script ends with an echo, so 0 only says that it got past the exits 90 (unlock) and 91
  // (planting the item). How the later runs went is checked from their own output below.
  ASSERT_EQ(r->exit_code, 0) << r->out << r->err;
  ASSERT_NE(read_text(dir.path() / "page.html").find("登录成功"), std::string::npos) << read_text(dir.path() / "err");

  // Each later run signs with the key made at sign-in.
  for (const char* run : {"again", "third"}) {
    // Each run is a new process, so it can sign only with a key that it read back from the
    // keyring, past the planted blanks.
    const auto answers = answer_lines(read_text(dir.path() / (std::string(run) + ".out")));
    ASSERT_EQ(answers.size(), 1u) << run << ": " << read_text(dir.path() / (std::string(run) + ".err"));
    EXPECT_TRUE(answers[0].starts_with(R"({"ok":{"signed_in":true,"sub":"u-key",)")) << run << ": " << answers[0];
  }
  {
    std::lock_guard lock(mutex);
    EXPECT_FALSE(public_key.empty());
    // Without this, the loop below would pass on an empty list.
    ASSERT_FALSE(refreshes.empty());
    for (bool ok : refreshes) EXPECT_TRUE(ok);
  }
  // The other tool's item is still there beside the program's own one.
  const std::string items = read_text(dir.path() / "items");
  EXPECT_NE(items.find("label = other tool"), std::string::npos) << items;
  // Four blanks follow the equals sign: one belongs to the output format and three are the planted
  // secret, so the item was not overwritten.
  EXPECT_NE(items.find("secret =    \n"), std::string::npos) << items;
  // The planted item was stored with just a label and two attributes, so this schema name must
  // come from the program's own item.
  EXPECT_NE(items.find("\nschema = com.ostrel.bresk.Credential\n"), std::string::npos) << items;
}

}  // namespace authlogin_keyring_itest
