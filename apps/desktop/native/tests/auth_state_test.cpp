// The sign-in record on disk, the status and its event.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth/state.hpp"
#include "commands/auth_commands.hpp"
#include "support/replace_race.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mirl::desktop::auth;
using mirl::desktop::testing::race_replacements;
using mirl::desktop::testing::ScratchDir;
using mirl::desktop::testing::write_text;

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text also
// proves that the file exists.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Comparing the serialised text pins key order and null handling as well as the values.
std::string status_json(AuthState& s) { return serialize_auth_status(auth_status_snapshot(s)).value(); }

TEST(AuthRecord, LoadTable) {
  const Account want{"u1", "K", "Linux · h"};
  struct Case {
    const char* what;
    std::optional<std::string> text;  // none: no file
    bool signed_in;
  } cases[] = {
      {"missing", std::nullopt, false},
      {"valid", R"({"sub":"u1","public_key":"K","device_name":"Linux · h"})", true},
      {"surrounding white space", " \r\n\t{\"sub\":\"u1\",\"public_key\":\"K\",\"device_name\":\"Linux · h\"}\n ", true},
      {"extra keys of any type",
       R"({"x":[1,{"a":null}],"sub":"u1","n":2.5,"public_key":"K","b":true,"device_name":"Linux · h","s":"t"})", true},
      {"sub null", R"({"sub":null,"public_key":"K","device_name":"Linux · h"})", false},
      {"no device_name", R"({"sub":"u1","public_key":"K"})", false},
      {"a key twice", R"({"sub":"u1","sub":"u1","public_key":"K","device_name":"Linux · h"})", false},
      {"number value", R"({"sub":1,"public_key":"K","device_name":"Linux · h"})", false},
      {"trailing text", R"({"sub":"u1","public_key":"K","device_name":"Linux · h"} x)", false},
      {"empty", "", false},
      {"an array", R"([{"sub":"u1","public_key":"K","device_name":"Linux · h"}])", false},
  };
  for (const auto& c : cases) {
    // Each row gets its own folder, so the "missing" row really finds no file and no record
    // carries over from the row before.
    ScratchDir dir;
    if (c.text) write_text(dir / "auth.json", *c.text);
    auto s = load_auth_state(dir.path(), std::make_shared<MemorySecretStore>(), "P/img?url=");
    const auto st = auth_status_snapshot(*s);
    EXPECT_EQ(st.signed_in, c.signed_in) << c.what;
    if (c.signed_in) {
      // Signed in without a token gives an expiry of 0, while signed out gives null. The public
      // key is loaded from the record but does not appear in the status.
      EXPECT_EQ(status_json(*s),
                R"({"signed_in":true,"sub":"u1","device_name":"Linux · h","token_expires_at":0,"pending":false,"proxy_base":"P/img?url=","error":null})")
          << c.what;
    } else {
      EXPECT_EQ(status_json(*s),
                R"({"signed_in":false,"sub":null,"device_name":null,"token_expires_at":null,"pending":false,"proxy_base":"P/img?url=","error":null})")
          << c.what;
    }
    // Loading must not repair, rewrite or delete a record it rejects, so the bytes are compared
    // after the load for good and bad rows alike.
    if (c.text) {
      EXPECT_EQ(read_file(dir / "auth.json"), *c.text) << c.what;  // left untouched
    }
  }
}

TEST(AuthRecord, SaveWritesAPrivateIndentedFile) {
  ScratchDir dir;
  // Neither "home" nor ".mirl" exists yet, so the save has to create both levels, and the mode of
  // each is checked below.
  const auto folder = dir / "home" / ".mirl";
  auto s = load_auth_state(folder, std::make_shared<MemorySecretStore>());
  // An error left from an earlier login is planted so that the snapshot after the save can show it
  // was cleared.
  set_login_error(*s, "old failure");
  ASSERT_TRUE(save_account(*s, Account{"u1", "K", "Linux · h"}).has_value());
  EXPECT_EQ(read_file(folder / "auth.json"),
            "{\n  \"sub\": \"u1\",\n  \"public_key\": \"K\",\n  \"device_name\": \"Linux · h\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat((folder / "auth.json").c_str(), &st), 0);
  // The mask drops the file type and keeps the special bits, so the comparison is exact: 0600 with
  // nothing added.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((dir / "home").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // After a successful save no temporary file may remain beside the record.
  for (const auto& e : fs::directory_iterator(folder)) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
  const auto snap = auth_status_snapshot(*s);
  EXPECT_TRUE(snap.signed_in);
  EXPECT_EQ(snap.error, std::nullopt);

  // A restart reads it back; quoting survives the round trip.
  ASSERT_TRUE(save_account(*s, Account{"a\"b\\c\n", "K2", "名字"}).has_value());
  // The second state shares nothing with the first but the folder, so its values can only come
  // from the file. The quote, backslash and newline in sub must have been escaped on writing and
  // restored on reading.
  auto again = load_auth_state(folder, std::make_shared<MemorySecretStore>());
  EXPECT_EQ(auth_status_snapshot(*again).sub, "a\"b\\c\n");
  EXPECT_EQ(auth_status_snapshot(*again).device_name, "名字");
}

TEST(AuthRecord, LeftoverTmpLinkIsReplacedNotFollowed) {
  ScratchDir dir;
  write_text(dir / "target", "keep");
  // The link sits at the plain temporary name. A save that opened that name for writing would
  // follow it and overwrite the target, whose text is therefore checked afterwards.
  fs::create_symlink(dir / "target", dir / "auth.json.tmp");
  auto s = load_auth_state(dir.path(), std::make_shared<MemorySecretStore>());
  ASSERT_TRUE(save_account(*s, Account{"u1", "K", "d"}).has_value());
  EXPECT_EQ(read_file(dir / "target"), "keep");
  EXPECT_TRUE(auth_status_snapshot(*s).signed_in);
}

// The temporary file of a save that was killed goes at the next save; that
// of a save still under way stays.
TEST(AuthRecord, ASaveClearsTheTemporaryOfAKilledSaveOnly) {
  ScratchDir dir;
  // This obtains the id of a process that is certain to have ended, to stand for the killed save.
  const pid_t gone = ::fork();
  // _exit leaves at once, so the child neither runs the exit handlers inherited from the test
  // program nor carries on with the tests.
  if (gone == 0) ::_exit(0);
  int status = 0;
  // Waiting also reaps the child. Until then its id would still belong to a zombie, which a
  // liveness check by signal reports as existing.
  ASSERT_EQ(::waitpid(gone, &status, 0), gone);
  const fs::path killed = dir / ("auth.json.tmp-" + std::to_string(gone) + "-0");
  // The parent of the test program is running and is not the process doing the save, so its id
  // stands for another instance at work.
  const fs::path at_work = dir / ("auth.json.tmp-" + std::to_string(::getppid()) + "-0");
  write_text(killed, "{\n  \"sub\": \"half");
  write_text(at_work, "{\n  \"sub\": \"other");
  auto s = load_auth_state(dir.path(), std::make_shared<MemorySecretStore>());
  ASSERT_TRUE(save_account(*s, Account{"u1", "K", "d"}).has_value());
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(at_work));
  EXPECT_EQ(read_file(dir / "auth.json"),
            "{\n  \"sub\": \"u1\",\n  \"public_key\": \"K\",\n  \"device_name\": \"d\"\n}");
}

TEST(AuthRecord, FailedRenameKeepsTheOldState) {
  ScratchDir dir;
  // A file cannot be renamed over a directory, whatever rights the user has, so the save gets as
  // far as its last step and fails there.
  fs::create_directory(dir / "auth.json");
  write_text(dir / "auth.json" / "inside", "x");
  auto s = load_auth_state(dir.path(), std::make_shared<MemorySecretStore>());
  auto r = save_account(*s, Account{"u1", "K", "d"});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("保存账号信息失败：")) << r.error();
  // The message must be longer than its fixed prefix, that is, it has to carry a reason as well.
  EXPECT_GT(r.error().size(), std::string("保存账号信息失败：").size());
  // The new record stays in its temporary file.
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    if (e.path().filename().string().starts_with("auth.json.tmp")) kept.push_back(e.path());
  }
  // Exactly one temporary file is expected, holding the complete record: the failure came after
  // the writing and the data is not thrown away.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept[0]), "{\n  \"sub\": \"u1\",\n  \"public_key\": \"K\",\n  \"device_name\": \"d\"\n}");
  // The state in memory must follow the disk: a save that fails does not sign the user in.
  EXPECT_FALSE(auth_status_snapshot(*s).signed_in);
}

// Several instances saving the record at once: a reader only ever finds a
// whole record.
TEST(AuthRecord, ConcurrentSavesNeverLeaveAPartialFile) {
  ScratchDir dir;
  const auto file = dir / "auth.json";
  {
    // A first record is saved before the race, so a reader that starts ahead of the writers finds
    // a whole file too.
    auto s = load_auth_state(dir.path(), std::make_shared<MemorySecretStore>());
    ASSERT_TRUE(save_account(*s, Account{"start", "K", "d"}).has_value());
  }
  const auto outcome = race_replacements(
      6, 200, file,
      [&](int child, int round) {
        // Every round loads its own state from the folder, as a separate instance would, instead
        // of sharing one lock.
        auto s = load_auth_state(dir.path(), std::make_shared<MemorySecretStore>());
        // The key is 200, 250 or 300 characters long by round, and its letter depends on the
        // child. With lengths changing, a short record written in place over a longer one would
        // leave a tail that does not parse.
        const std::string key(200 + 50 * (round % 3), static_cast<char>('a' + child));
        return save_account(*s, Account{"u" + std::to_string(child), key, "Linux · h"}).has_value();
      },
      [](const std::string& text) { return parse_account(text).has_value(); });
  EXPECT_EQ(outcome.failed_writers, 0);
  // Without this, a run in which nothing was read would pass the torn check below for nothing.
  EXPECT_GT(outcome.reads, 0);
  EXPECT_EQ(outcome.torn, 0) << "of " << outcome.reads << " reads, e.g. \"" << outcome.example << "\"";
}

TEST(AuthRecord, NoFolderReadsNothingAndRefusesToSave) {
  auto s = load_auth_state(std::unexpected(std::string("/tmp/bresk-auth: is a symbolic link")),
                           std::make_shared<MemorySecretStore>());
  EXPECT_FALSE(auth_status_snapshot(*s).signed_in);
  // The reason the folder was refused is kept from loading and only reported when a save needs the
  // folder, after the fixed prefix.
  EXPECT_EQ(save_account(*s, Account{"u", "K", "d"}).error(), "创建目录失败：/tmp/bresk-auth: is a symbolic link");
}

TEST(AuthStatus, ErrorsPendingAndTheEvent) {
  ScratchDir dir;
  auto s = load_auth_state(dir.path(), std::make_shared<MemorySecretStore>(), "");
  // The guard is a temporary that lasts until the end of this statement, so the lock is free again
  // when the next call needs the state.
  lock_auth(*s)->pending = true;
  // Recording an error also ends the pending login, which the snapshot below confirms. The quotes
  // in the text check the escaping in the JSON.
  set_login_error_text(*s, "登录失败：\"x\"");
  auto snap = auth_status_snapshot(*s);
  EXPECT_FALSE(snap.pending);
  EXPECT_EQ(serialize_auth_status(snap).value(),
            R"({"signed_in":false,"sub":null,"device_name":null,"token_expires_at":null,"pending":false,"proxy_base":"","error":"登录失败：\"x\""})");
  {
    auto held = lock_auth(*s);
    held->token = "t";
    held->token_expires_at = 1234;
  }
  EXPECT_EQ(auth_status_snapshot(*s).token_expires_at, std::nullopt);  // signed out: null
  ASSERT_TRUE(save_account(*s, Account{"u", "K", "d"}).has_value());
  // The expiry set while signed out was kept and only hidden; once an account is saved, the same
  // 1234 shows.
  EXPECT_EQ(auth_status_snapshot(*s).token_expires_at, 1234);

  auto registry = std::make_shared<mirl::desktop::commands::StateRegistry>();
  registry->manage(mirl::desktop::commands::StateKind::Auth, s);
  auto queue = std::make_shared<mirl::desktop::commands::EventQueue>();
  mirl::desktop::commands::DesktopHandle handle(registry, queue);
  // The handle must give back the very same object, not a copy, or commands and tests would be
  // changing different states.
  EXPECT_EQ(auth_state_of(handle), s);
  ASSERT_TRUE(emit_auth_changed(handle, auth_status_snapshot(*s)).has_value());
  auto ev = queue->try_pop();
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->name, "auth://changed");
  // The event's payload is the status JSON byte for byte, so a listener can read it just as it
  // reads the status.
  EXPECT_EQ(ev->payload_json, serialize_auth_status(auth_status_snapshot(*s)).value());
}

}  // namespace
