#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "lib/startup.hpp"
#include "mirl/desktop.hpp"
#include "auth/device_key.hpp"
#include "auth/helpers.hpp"
#include "auth/state.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mirl::desktop;
using mirl::desktop::testing::ScratchDir;
using mirl::desktop::testing::write_text;

// Sets (or unsets, for nullptr) an environment variable for one test.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class StartupTest : public ::testing::Test {
 protected:
  ScratchDir scratch_;
  EnvVar ai_{"MIRL_AI_STORE", nullptr};
  EnvVar ws_{"MIRL_WORKSPACE_STORE", nullptr};
  EnvVar rd_{"MIRL_READING_STORE", nullptr};
  EnvVar tmp_{"TMPDIR", scratch_.path().c_str()};
  void TearDown() override { set_home_folder_lookup(nullptr); }
};

// A write past RLIMIT_FSIZE fails with EFBIG once the program has set itself
// up, rather than ending it.
TEST(ProcessSetUp, AFileSizeLimitFailsTheWriteInsteadOfEndingTheProcess) {
  ScratchDir dir;
  const fs::path file = dir / "big";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ignore_file_size_signal();
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string bytes(8192, 'x');
    const ssize_t first = ::write(fd, bytes.data(), bytes.size());   // cut at the limit
    const ssize_t second = ::write(fd, bytes.data(), bytes.size());  // nothing more
    ::_exit(first == 4096 && second < 0 && errno == EFBIG ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(StartupTest, UnknownHomeWritesTheThreeLinesInOrder) {
  set_home_folder_lookup([] { return fs::path(); });
  std::ostringstream err;
  auto d = build_desktop_states(err);
  const std::string text = err.str();
  const auto ai = text.find("AI feed store unavailable: ");
  const auto reading = text.find("reading store unavailable: ");
  const auto workspace = text.find("workspace store unavailable: ");
  ASSERT_NE(ai, std::string::npos) << text;
  ASSERT_NE(reading, std::string::npos) << text;
  ASSERT_NE(workspace, std::string::npos) << text;
  EXPECT_LT(ai, reading);
  EXPECT_LT(reading, workspace);
  // Every state is managed all the same, the stores empty.
  for (auto k : {commands::StateKind::App, commands::StateKind::Reading, commands::StateKind::Workspace,
                 commands::StateKind::SyncWatch, commands::StateKind::Auth}) {
    EXPECT_TRUE(d.registry->has(k));
  }
  EXPECT_FALSE(d.app->ai_store.has_value());
  EXPECT_FALSE(d.app->preferences_file.has_value());
  EXPECT_FALSE(d.reading->store.has_value());
  EXPECT_EQ(workspace_store_dir(*d.workspace).error(), "工作空间注册表不可用：无法确定用户主目录");
  // The sign-in record falls back to the temporary folder.
  EXPECT_EQ(d.auth->folder, scratch_.path() / "bresk-auth");
  struct stat st {};
  ASSERT_EQ(::lstat((scratch_.path() / "bresk-auth").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(StartupTest, StoreVariablesCountOnlyWhenNotEmpty) {
  set_home_folder_lookup([&] { return scratch_.path() / "home"; });
  EnvVar ai("MIRL_AI_STORE", "");
  EnvVar ws("MIRL_WORKSPACE_STORE", "rel/ws");
  EnvVar rd("MIRL_READING_STORE", "/r");
  std::ostringstream err;
  auto d = build_desktop_states(err);
  EXPECT_EQ(err.str(), "");
  ASSERT_TRUE(d.app->ai_store.has_value());
  EXPECT_EQ(d.app->ai_store->path, scratch_.path() / "home" / ".mirl" / "ai" / "sessions.json");
  EXPECT_EQ(d.workspace->folder, fs::path("rel/ws"));
  EXPECT_EQ(d.reading->store->root, fs::path("/r"));
  EXPECT_EQ(d.app->preferences_file, scratch_.path() / "home" / ".mirl" / "desktop.json");
  EXPECT_EQ(d.auth->folder, scratch_.path() / "home" / ".mirl");
  EXPECT_FALSE(fs::exists(scratch_.path() / "home"));  // nothing is created at start
}

TEST_F(StartupTest, TemporaryAuthFolderRefusesUnsafeEntries) {
  const auto dir = scratch_.path() / "bresk-auth";
  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"link", [&] { fs::create_directory_symlink(scratch_.path(), dir); }},
      {"file", [&] { write_text(dir, "x"); }},
      {"0755 folder", [&] {
         fs::create_directory(dir);
         fs::permissions(dir, fs::perms(0755));
       }},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    c.plant();
    std::ostringstream err;
    EXPECT_FALSE(temporary_auth_folder(err).has_value()) << c.what;
    EXPECT_NE(err.str().find("sign-in record folder refused: "), std::string::npos) << c.what;
  }
  fs::remove_all(dir);
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms(0700));
  std::ostringstream err;
  EXPECT_EQ(temporary_auth_folder(err), dir);
  EXPECT_EQ(err.str(), "");
}

TEST_F(StartupTest, TemporaryAuthFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
  const auto dir = scratch_.path() / "bresk-auth";
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms(0700));
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  std::ostringstream err;
  EXPECT_FALSE(temporary_auth_folder(err).has_value());
  EXPECT_NE(err.str().find("belongs to another user"), std::string::npos);
}

TEST(ReadingFetchSettings, ChoosesTheProxy) {
  ReadingState none;
  AuthState signed_out;
  EXPECT_EQ(reading_fetch_settings(none, "b", "t", signed_out).error(), "阅读库不可用：无法确定用户主目录");

  ReadingState state{mirl::reading::ReadingStore{"/lib", {}}};
  // Signed in with a token an hour away from expiry and a device key.
  AuthState signed_in;
  signed_in.proxy_base = "https://acct";
  signed_in.set_key_store(auth::device_key_store(std::nullopt, std::make_shared<auth::MemorySecretStore>()));
  ASSERT_TRUE(auth::ensure_device_key(signed_in).has_value());
  {
    auto held = auth::lock_auth(signed_in);
    held->token = "acct-token";
    held->token_expires_at = auth::now_unix_seconds() + 3600;
  }
  signed_out.set_key_store(auth::device_key_store(std::nullopt, std::make_shared<auth::MemorySecretStore>()));
  struct Case {
    std::optional<std::string> base, token;
    const AuthState* auth;
    std::string want_base, want_token;
    bool want_signer;
  } cases[] = {
      {"https://ui", "ui-token", &signed_in, "https://ui", "ui-token", false},
      {"  https://ui ", std::nullopt, &signed_in, "  https://ui ", "", false},  // untrimmed, empty token
      {"   ", "ui-token", &signed_in, "https://acct", "acct-token", true},     // blank base: the account
      {"\xE3\x80\x80", std::nullopt, &signed_in, "https://acct", "acct-token", true},
      {std::nullopt, "ui-token", &signed_in, "https://acct", "acct-token", true},
      {"   ", std::nullopt, &signed_out, "", "", false},  // no sign-in: no proxy
  };
  for (const auto& c : cases) {
    auto r = reading_fetch_settings(state, c.base, c.token, *c.auth);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->root, fs::path("/lib"));
    EXPECT_EQ(r->image_proxy.base, c.want_base);
    EXPECT_EQ(r->image_proxy.token, c.want_token);
    EXPECT_EQ(static_cast<bool>(r->image_proxy.signer), c.want_signer);
    EXPECT_EQ(r->image_proxy.token_header, c.want_signer);
  }
}

}  // namespace

// ---- Start-up with home unknown and an unsafe record folder planted.

namespace {

TEST_F(StartupTest, RefusedTemporaryFolderLeavesNoSignInRecordFolder) {
  set_home_folder_lookup([] { return fs::path(); });
  const auto dir = scratch_.path() / "bresk-auth";
  const auto elsewhere = scratch_.path() / "elsewhere";
  fs::create_directory(elsewhere);
  fs::permissions(elsewhere, fs::perms(0755));
  fs::create_directory_symlink(elsewhere, dir);
  std::ostringstream err;
  auto d = build_desktop_states(err);
  EXPECT_EQ(d.auth->folder, std::nullopt);
  EXPECT_NE(err.str().find("sign-in record folder refused: " + dir.string() + ": is a symbolic link\n"),
            std::string::npos)
      << err.str();
  // Neither the link nor its target was changed.
  EXPECT_TRUE(fs::is_symlink(dir));
  EXPECT_EQ(fs::status(elsewhere).permissions(), fs::perms(0755));
}

}  // namespace

// ---- The account's credential store and addresses.

namespace {

TEST_F(StartupTest, AccountUsesTheGivenCredentialStoreAndAddresses) {
  set_home_folder_lookup([this] { return scratch_.path() / "home"; });
  EnvVar base("MIRL_AUTH_BASE", "http://127.0.0.1:9");
  EnvVar proxy("MIRL_IMAGE_PROXY_BASE", "https://img.example");
  auto secrets = std::make_shared<mirl::desktop::auth::MemorySecretStore>();
  std::ostringstream err;
  auto d = build_desktop_states(err, secrets);
  EXPECT_EQ(d.secrets, secrets);
  EXPECT_EQ(d.auth->auth_base, "http://127.0.0.1:9");
  EXPECT_EQ(d.auth->proxy_base, "https://img.example/img?url=");
  ASSERT_TRUE(mirl::desktop::auth::ensure_device_key(*d.auth).has_value());
  EXPECT_TRUE(secrets->entry("com.ostrel.bresk.auth", "device-key").has_value());
  EXPECT_FALSE(fs::exists(scratch_.path() / "home"));  // the key went to the store, nothing to disk
}

}  // namespace

namespace {

TEST(DeferredWindows, TheMainPagesFirstStatusRequestIsTheSignalOnce) {
  DeferredWindows later({"capture"});
  struct Step {
    const char* window;
    const char* command;
    bool signal;
  };
  const Step steps[] = {
      {"capture", "desktop_status", false}, {"main", "capture_list", false}, {"main", "desktop_status", true},
      {"main", "desktop_status", false},   {"capture", "desktop_status", false},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(later.main_page_up(s.window, s.command), s.signal) << s.window << " " << s.command;
  }
}

TEST(DeferredWindows, EachWindowIsTakenOnceWhicheverWayComesFirst) {
  DeferredWindows both({"capture", "other"});
  EXPECT_EQ(both.waiting(), (std::vector<std::string>{"capture", "other"}));
  EXPECT_TRUE(both.take("capture"));
  EXPECT_FALSE(both.take("capture"));
  EXPECT_FALSE(both.take("main"));
  EXPECT_EQ(both.take_all(), std::vector<std::string>{"other"});
  EXPECT_TRUE(both.take_all().empty());
  EXPECT_FALSE(both.take("other"));

  DeferredWindows none({});
  EXPECT_TRUE(none.waiting().empty());
  EXPECT_FALSE(none.take("capture"));
}

}  // namespace
