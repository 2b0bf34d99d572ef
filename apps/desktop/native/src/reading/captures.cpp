/*
 * Serves captures out of the reading library: the calls that go to it directly take their own copy
 * of the store handle, run one operation and turn a library error into text with `message`.
 * Listing leaves out notes whose saved reason starts with "triaged"; append and delete finish by
 * reading that list again. The inbox migration also works on files: under a lock it reads the
 * records, stores each as a note and only then renames the inbox, so the rename marks a finished
 * run.
 */
#include "reading/captures.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "lib/startup.hpp"
#include "mirl/desktop.hpp"
#include "mirl/reading/notes.hpp"
#include "mirl/text_hash.hpp"
#include "reading/bodies.hpp"
#include "util/utf8_text.hpp"

namespace mirl::desktop {

namespace fs = std::filesystem;

namespace {

// Matched as a prefix, so a saved reason with more text after it counts as well.
constexpr std::string_view kTriagedPrefix = "triaged";
constexpr std::string_view kEpochText = "1970-01-01T00:00:00Z";

std::string message(const CoreError& e) { return fmt_core_error(e); }

// An exclusive flock(2) on a file, held until the object goes.
class FileLock {
 public:
  // Takes over `fd`: the caller must not close it. Copies are barred because a second owner would
  // close the same number again, perhaps after it had been given to another file.
  explicit FileLock(int fd) : fd_(fd) {}
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }

 private:
  int fd_;
};

// The lock sits on a file of its own, ".inbox.md.lock" for "inbox.md", since a lock on the inbox
// itself would move away with the rename. The lock file is left in place afterwards.
std::expected<std::unique_ptr<FileLock>, std::string> lock_beside(const fs::path& inbox) {
  const fs::path lock_path = inbox.parent_path() / ("." + inbox.filename().string() + ".lock");
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(message(CoreError::io(lock_path, std::strerror(errno))));
  // Owns the descriptor before flock is tried, so the error return below closes it too.
  auto lock = std::make_unique<FileLock>(fd);
  int rc = 0;
  do {
    // Blocks until another holder lets go; a signal that interrupts the wait only starts it again.
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(message(CoreError::io(lock_path, std::strerror(errno))));
  return lock;
}

// Any failure of stat counts as absent.
bool exists_now(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

std::string capture_time_text(std::int64_t unix_ms) {
  // Floor, not truncation: -1 ms is the second before the epoch.
  std::int64_t secs = unix_ms / 1000;
  // -1 / 1000 is 0 with remainder -1, so the result becomes -1, or 1969-12-31T23:59:59Z; -1000
  // leaves no remainder and stays at -1.
  if (unix_ms % 1000 < 0) --secs;
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (::gmtime_r(&t, &tm) == nullptr) return std::string(kEpochText);
  // Widened before 1900 is added, as tm_year may lie near the top of int.
  const long year = static_cast<long>(tm.tm_year) + 1900;
  if (year < 0 || year > 9999) return std::string(kEpochText);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec);
}

// A note without markdown becomes a capture with an empty text, not an error.
Capture capture_of(const reading::ReadingArticleDetail& note) {
  return Capture{note.article.id, capture_time_text(note.article.added_at), note.markdown.value_or("")};
}

LibraryCaptureService::LibraryCaptureService(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

std::expected<CaptureList, std::string> LibraryCaptureService::run_capture_list(ReadingState& state) {
  auto store = clone_reading_store(state);
  if (!store) return std::unexpected(std::move(store.error()));
  auto notes = reading::list_note_details(*store);
  if (!notes) return std::unexpected(message(notes.error()));
  CaptureList out;
  out.reserve(notes->size());
  // Keeps the order list_note_details gives; nothing is sorted here, so the newest-first rule of
  // CaptureList rests on that call.
  for (const auto& n : *notes) {
    if (n.context.saved_reason.starts_with(kTriagedPrefix)) continue;
    out.push_back(capture_of(n));
  }
  return out;
}

std::expected<CaptureAppend, std::string> LibraryCaptureService::run_capture_append(ReadingState& state,
                                                                                    std::string_view text) {
  auto store = clone_reading_store(state);
  if (!store) return std::unexpected(std::move(store.error()));
  auto note = reading::append_note(*store, text);
  if (!note) return std::unexpected(message(note.error()));
  // The list goes in as a result of its own: were its error returned as the error of the whole
  // call, the caller could take the note for unsaved and add it again.
  return CaptureAppend{capture_of(*note), run_capture_list(state)};
}

std::expected<CaptureList, std::string> LibraryCaptureService::run_capture_delete(ReadingState& state,
                                                                                  std::string_view id) {
  if (auto done = run_reading_remove(state, id); !done) return std::unexpected(std::move(done.error()));
  // An error from here comes after the removal has been done.
  return run_capture_list(state);
}

std::expected<std::string, std::string> LibraryCaptureService::read_capture(ReadingState& state, std::string_view id) {
  auto store = clone_reading_store(state);
  if (!store) return std::unexpected(std::move(store.error()));
  auto detail = reading::get_article_detail(*store, id);
  if (!detail) return std::unexpected(message(detail.error()));
  // An id may belong to another kind of entry, whose markdown must not pass for a capture's text.
  if (detail->article.kind != "note") return std::unexpected(fmt::format("该条目不是随记: {}", id));
  return detail->markdown.value_or("");
}

std::expected<void, std::string> LibraryCaptureService::mark_capture_triaged(ReadingState& state, std::string_view id,
                                                                             std::string_view label) {
  auto store = clone_reading_store(state);
  if (!store) return std::unexpected(std::move(store.error()));
  if (auto done = reading::triage_note(*store, id, label); !done) return std::unexpected(message(done.error()));
  return {};
}

std::expected<CaptureTriageState, std::string> LibraryCaptureService::triage_state(ReadingState& state,
                                                                                std::string_view id) {
  auto store = clone_reading_store(state);
  if (!store) return std::unexpected(std::move(store.error()));
  auto triage = reading::note_triage(*store, id);
  if (!triage) return std::unexpected(message(triage.error()));
  return CaptureTriageState{triage->sorted, std::move(triage->task_id)};
}

std::expected<void, std::string> LibraryCaptureService::mark_triage_pending(ReadingState& state, std::string_view id,
                                                                            std::string_view task_id) {
  auto store = clone_reading_store(state);
  if (!store) return std::unexpected(std::move(store.error()));
  if (auto done = reading::mark_note_triage_pending(*store, id, task_id); !done) {
    return std::unexpected(message(done.error()));
  }
  return {};
}

std::expected<InboxMigration, std::string> LibraryCaptureService::run_capture_migrate_inbox(ReadingState& state) {
  auto inbox = capture_inbox_path();
  if (!inbox) return std::unexpected(message(inbox.error()));
  return archive_inbox(state, *inbox);
}

std::expected<InboxMigration, std::string> LibraryCaptureService::archive_inbox(ReadingState& state,
                                                                               const fs::path& inbox) {
  // Checked before locking as well, so that without an inbox no lock file is created; the answer
  // is then 0 migrated and an empty path.
  if (!exists_now(inbox)) return InboxMigration{};
  // Another instance may be migrating the same file: the second one to get
  // the lock finds it archived and takes nothing in twice.
  auto lock = lock_beside(inbox);
  if (!lock) return std::unexpected(std::move(lock.error()));
  if (!exists_now(inbox)) return InboxMigration{};

  auto records = read_capture_inbox(inbox);
  if (!records) return std::unexpected(message(records.error()));
  auto store = clone_reading_store(state);
  if (!store) return std::unexpected(std::move(store.error()));
  // Each record is marked as carried together with its note, so a run cut
  // short before the move below, run again, adds none of them twice.
  for (const auto& r : *records) {
    // The same record gives the same key on each run, while two records that share an id but
    // differ in text get different keys and are both kept.
    const std::string key = fmt::format("inbox {} {} {}", r.id, r.created_at, text_hash(r.text));
    // The first failure ends the run with the inbox still under its name; notes stored so far
    // stay, and their keys let the next run pass over them.
    if (auto note = reading::append_note_once(*store, r.text, key); !note) {
      return std::unexpected(message(note.error()));
    }
  }

  const auto now = std::chrono::floor<std::chrono::seconds>(clock_->now_utc());
  const auto t = static_cast<std::time_t>(now.time_since_epoch().count());
  std::tm tm{};
  char stamp[32] = {};
  // strftime answers 0 when the text does not fit; with a four-digit year it takes 15 characters
  // and the terminator.
  if (::gmtime_r(&t, &tm) == nullptr || std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm) == 0) {
    return std::unexpected(std::string("迁移后改名失败：") + std::strerror(EOVERFLOW));
  }
  fs::path archived = inbox;
  // replace_extension drops the old ".md", hence the "md" in the new one: "inbox.md" becomes
  // "inbox.md.migrated-20240506-070809".
  archived.replace_extension(std::string("md.migrated-") + stamp);
  if (::rename(inbox.c_str(), archived.c_str()) != 0) {
    return std::unexpected(std::string("迁移后改名失败：") + std::strerror(errno));
  }
  // Counts the records read, including those an earlier, cut-short run had already carried over.
  return InboxMigration{records->size(), util::utf8_lossy(archived.string())};
}

}  // namespace mirl::desktop
