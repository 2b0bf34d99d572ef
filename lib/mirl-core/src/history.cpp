/*
 * Keeps numbered snapshots of task files in a .mirl/history folder beside them, with an index that
 * gains one JSON line per snapshot. Recording reads the task file, prepares the folder, takes the
 * index lock, picks a free number, writes the snapshot and last appends the index line. Reading
 * goes the other way: the index is parsed and sorted, an entry is found by version, and its
 * snapshot is checked against the recorded size. The lock taken in record_history_version is what
 * keeps two writers off the same number, so code that calls the single steps itself has to hold it
 * across them.
 */
#include "mirl/history.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "history_line.hpp"
#include "io_util.hpp"
#include "mirl/io.hpp"
#include "mirl/json.hpp"
#include "util/text.hpp"

namespace mirl::history {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it has to run before any other call that could overwrite it.
std::error_code last_error() { return {errno, std::system_category()}; }

// Whole unsigned decimal without sign; none on overflow or a stray byte.
std::optional<std::uint64_t> parse_decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // The builtins return true when the result does not fit. For "18446744073709551616" every step
    // fits until the last digit, where adding 6 passes the 64-bit maximum and the result is none.
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, static_cast<std::uint64_t>(c - '0'), &v)) {
      return std::nullopt;
    }
  }
  return v;
}

// A blob name that stays inside the history folder.
bool is_plain_file_name(std::string_view name) {
  // The name comes from the index, a text file anyone can edit, and is joined to the history
  // folder, so "." and ".." must not pass.
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  // A drive prefix such as "c:x.snap" is refused on every platform, as is the backslash above.
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
  return !drive;
}

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// The task file name for listing and loading; those refuse a path without one.
Result<std::string> listed_file_name(const fs::path& task_path) {
  std::string name = task_path.filename().native();
  if (name.empty() || !text::is_valid_utf8(name)) return std::unexpected(CoreError::simple(ErrorKind::MissingFrontmatter));
  return name;
}

// The system clock's own tick differs between platforms, so the value is cast to the nanoseconds
// HistoryTime is built on.
HistoryTime system_now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

}  // namespace

fs::path history_dir_for(const fs::path& task_path) {
  fs::path parent = task_path.parent_path();
  // A bare "MIRL.md" has no parent, so its history goes to "./.mirl/history". Task files in one
  // folder share a history folder and one run of version numbers; the entry's file field tells
  // them apart.
  if (parent.empty()) parent = ".";
  return parent / ".mirl" / "history";
}

fs::path history_index_path(const fs::path& history_dir) { return history_dir / "index.jsonl"; }

// Six digits is a minimum, not a limit: 7 gives "v000007.snap" and 1234567 gives "v1234567.snap".
// Names therefore sort in version order only up to 999999.
std::string history_blob_name(std::uint64_t version) { return fmt::format("v{:06}.snap", version); }

std::string history_file_name(const fs::path& task_path) {
  std::string name = task_path.filename().native();
  // Where listed_file_name refuses, recording falls back to a fixed name, so the snapshot still
  // gets a valid index line.
  if (name.empty() || !text::is_valid_utf8(name)) return "MIRL.md";
  return name;
}

// Prints the shortest of three, six or nine digits that loses nothing, and nothing at all for
// zero: 250000000 gives ".250", 1500000 gives ".001500" and 42 gives ".000000042". The value must
// be below one second, or the digits would outgrow their field.
void append_time_fraction(std::string& out, std::uint32_t ns) {
  if (ns == 0) return;
  if (ns % 1'000'000 == 0) {
    out += fmt::format(".{:03}", ns / 1'000'000);
  } else if (ns % 1'000 == 0) {
    out += fmt::format(".{:06}", ns / 1'000);
  } else {
    out += fmt::format(".{:09}", ns);
  }
}

std::string format_history_time(HistoryTime t) {
  using namespace std::chrono;
  // Rounding down rather than toward zero keeps the time within the day non-negative before 1970:
  // one second before the epoch becomes 1969-12-31T23:59:59.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const auto in_day = t - day;
  const hh_mm_ss<nanoseconds> hms{in_day};
  const auto ns = static_cast<std::uint32_t>(hms.subseconds().count());
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  append_time_fraction(out, ns);
  // The clock counts in UTC, so the offset is fixed text and no time zone is looked up.
  out += "+00:00";
  return out;
}

std::string history_index_line(const HistoryEntry& e) {
  std::string out;
  // A guess at the final size, with 96 for the keys and numbers; escaping may still make the
  // string grow.
  out.reserve(96 + e.at.size() + e.file.size() + e.op.size() + e.blob.size());
  out += "{\"version\":";
  out += std::to_string(e.version);
  out += ",\"at\":";
  json::write_string(out, e.at);
  out += ",\"file\":";
  json::write_string(out, e.file);
  out += ",\"op\":";
  json::write_string(out, e.op);
  out += ",\"bytes\":";
  out += std::to_string(e.bytes);
  out += ",\"blob\":";
  json::write_string(out, e.blob);
  // The closing newline ends the record; append_history_entry looks for it to tell whether the
  // previous line was finished.
  out += "}\n";
  return out;
}

Result<void> ensure_history_gitignore(const fs::path& history_dir) {
  std::error_code ec;
  fs::create_directories(history_dir, ec);
  if (ec) return std::unexpected(CoreError::io(history_dir, ec));
  fs::path parent = history_dir.parent_path();
  // A history folder given as a single relative name has no parent, so the ignore file then goes
  // inside the folder itself.
  if (parent.empty()) parent = history_dir;
  const fs::path ignore = parent / ".gitignore";
  struct stat st{};
  if (::stat(ignore.c_str(), &st) == 0) {
    // Whatever it holds stays; what a writer killed while making it left goes.
    (void)io::remove_stale_temporaries(ignore);
    return {};
  }
  // The file sits one level above the history folder, and "*" makes git ignore all untracked
  // content of that level, this file included.
  return io::write_atomic(ignore, "*\n");
}

namespace {

// One index line (its "\n" already cut off) → its entry; a torn or foreign
// line is none, so it cannot block later writes.
std::optional<HistoryEntry> index_line_entry(std::string_view line) {
  // Lines are split at "\n", so an index saved with Windows line endings leaves a "\r" here.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (is_blank(line) || !text::is_valid_utf8(line)) return std::nullopt;
  return detail::parse_history_line(line);
}

// The version of an index line, with the same skipping rules as above.
std::optional<std::uint64_t> index_line_version(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (is_blank(line) || !text::is_valid_utf8(line)) return std::nullopt;
  return detail::history_line_version(line);
}

// One past `highest` and past every "v<digits>.snap" in the folder.
Result<std::uint64_t> next_version_past_blobs(const fs::path& history_dir, std::uint64_t highest) {
  DIR* dir = ::opendir(history_dir.c_str());
  if (dir == nullptr) {
    // A folder that does not exist yet holds no snapshots, so the number then rests on `highest`
    // alone.
    if (errno != ENOENT) return std::unexpected(CoreError::io(history_dir, last_error()));
  } else {
    for (;;) {
      // readdir returns null both at the end and on failure; only errno tells them apart, so it is
      // cleared before each call.
      errno = 0;
      const dirent* d = ::readdir(dir);
      if (d == nullptr) {
        if (errno != 0) {
          // The error is built before closedir, which may change errno.
          auto err = CoreError::io(history_dir, last_error());
          ::closedir(dir);
          return std::unexpected(std::move(err));
        }
        break;
      }
      std::string_view name = d->d_name;
      // The one pass over a folder that may hold many restore points also
      // clears what killed writers left, for the snapshot written next.
      if (d->d_type != DT_DIR && io::is_stale_temporary(name, "")) {
        (void)::unlinkat(::dirfd(dir), d->d_name, 0);
        continue;
      }
      // Seven characters is the shortest match, "v1.snap". The digits lie between the "v" and the
      // five-character suffix, so "v000012.snap" yields 12. Snapshots count even without an index
      // line: a writer killed before its append leaves one behind, and reusing its number would
      // overwrite it.
      if (name.size() < 7 || name.front() != 'v' || !name.ends_with(".snap")) continue;
      // A number too large to be a version can never be overwritten.
      if (auto n = parse_decimal(name.substr(1, name.size() - 6))) highest = std::max(highest, *n);
    }
    ::closedir(dir);
  }
  // Adding one to the maximum would wrap round to version 0.
  if (highest == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(history_encode_error("history version numbers are exhausted"));
  }
  return highest + 1;
}

}  // namespace

Result<std::vector<HistoryEntry>> read_history_index(const fs::path& history_dir) {
  std::vector<HistoryEntry> entries;
  MIRL_TRY(const std::optional<std::string> contents,
           io::read_store_file_if_present(history_index_path(history_dir), kHistoryIndexReadLimit));
  // No index yet means no history, which is not an error.
  if (!contents) return entries;

  std::string_view rest = *contents;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // A last line without a newline is still read; the loop then ends because nothing is left.
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (auto entry = index_line_entry(line)) entries.push_back(std::move(*entry));
  }
  // The sort is stable, so entries that share a version keep their order in the file and
  // find_history_entry returns the one written first.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const HistoryEntry& a, const HistoryEntry& b) { return a.version < b.version; });
  return entries;
}

// The folder has to exist already, since opening creates only the file. The caller should hold the
// index lock: on failure the file is cut back to the size seen here, which would also remove a
// line another writer had added since.
Result<void> append_history_entry(const fs::path& history_dir, const HistoryEntry& entry) {
  const fs::path index = history_index_path(history_dir);
  std::string line = history_index_line(entry);

  // Without waiting on a FIFO in its place, and only into a regular file.
  mirl::detail::Fd fd(::open(index.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
  if (!fd) return std::unexpected(CoreError::io(index, last_error()));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(CoreError::io(index, last_error()));
  if (!S_ISREG(st.st_mode)) return std::unexpected(CoreError::io(index, "not a regular file"));
  if (st.st_size > 0) {
    char last = 0;
    ssize_t n;
    do {
      // Only the last byte is needed to see whether the previous record was finished, and pread
      // leaves the file offset alone.
      n = ::pread(fd.get(), &last, 1, st.st_size - 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(CoreError::io(index, last_error()));
    // A line cut short would otherwise swallow this one.
    if (n == 1 && last != '\n') line.insert(line.begin(), '\n');
  }
  // The entry counts as recorded only once fsync has succeeded, not when the bytes have merely
  // been handed to the system.
  if (!mirl::detail::write_all(fd.get(), line) || ::fsync(fd.get()) != 0) {
    // Saved first, because ftruncate may replace errno with its own result.
    auto failed = CoreError::io(index, last_error());
    // A full disk or a file-size limit leaves no part of the line behind.
    (void)::ftruncate(fd.get(), st.st_size);
    return std::unexpected(std::move(failed));
  }
  return {};
}

Result<std::uint64_t> next_history_version(const fs::path& history_dir) {
  // Starting from zero makes the first version 1 when neither the index nor the folder holds a
  // number.
  std::uint64_t highest = 0;
  MIRL_TRY(const std::optional<std::string> contents,
           io::read_store_file_if_present(history_index_path(history_dir), kHistoryIndexReadLimit));
  if (contents) {
    // Every line counts, not only the last: another writer or a hand may have
    // left the index out of order.
    std::string_view rest = *contents;
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      if (auto v = index_line_version(rest.substr(0, nl))) highest = std::max(highest, *v);
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    }
  }
  return next_version_past_blobs(history_dir, highest);
}

// Spares a second read of the index when the caller already holds its entries. The pass over the
// folder still runs, so snapshots without an entry are counted here too.
Result<std::uint64_t> next_history_version(const fs::path& history_dir, const std::vector<HistoryEntry>& index) {
  std::uint64_t highest = 0;
  for (const HistoryEntry& e : index) highest = std::max(highest, e.version);
  return next_version_past_blobs(history_dir, highest);
}

Result<void> write_history_snapshot(const fs::path& blob, std::string_view bytes) {
  io::StoreWrite how;
  how.remove_stale = false;  // cleared by next_history_version's pass over the folder
  auto written = io::write_store_file(blob, bytes, how);
  // The store write fails with a wider error type; only the CoreError inside it is passed on.
  if (!written) return std::unexpected(std::move(written.error().error));
  return {};
}

Result<HistoryEntry> record_history_version(const fs::path& history_dir, const fs::path& task_path,
                                            std::string_view op) {
  return record_history_version(history_dir, task_path, op, system_now);
}

Result<HistoryEntry> record_history_version(const fs::path& history_dir, const fs::path& task_path,
                                            std::string_view op, const HistoryClock& now) {
  // Read first, so a missing or unreadable task file fails before any folder is made or lock
  // taken.
  MIRL_TRY(std::string current, io::read_file_bytes(task_path));
  MIRL_TRY_VOID(ensure_history_gitignore(history_dir));
  // The lock path lies inside the history folder, so that folder has to exist by now. The lock is
  // held until the function returns and so covers the number, the snapshot and the index line
  // together.
  MIRL_TRY(io::AdvisoryLock lock, io::lock_advisory(history_index_path(history_dir), io::kAdvisoryLockTimeout));
  MIRL_TRY(std::uint64_t version, next_history_version(history_dir));

  HistoryEntry entry;
  entry.version = version;
  entry.blob = history_blob_name(version);
  // The snapshot goes before its index line. A crash between the two leaves an unlisted file whose
  // number is skipped next time; the other order would leave an entry that points to nothing.
  MIRL_TRY_VOID(write_history_snapshot(history_dir / entry.blob, current));
  entry.at = format_history_time(now());
  entry.file = history_file_name(task_path);
  entry.op = std::string(op);
  // read_history_blob compares this size with the stored file to detect damage.
  entry.bytes = current.size();
  MIRL_TRY_VOID(append_history_entry(history_dir, entry));
  return entry;
}

Result<std::vector<HistoryEntry>> list_history(const fs::path& history_dir, const fs::path& task_path) {
  MIRL_TRY(std::string name, listed_file_name(task_path));
  MIRL_TRY(std::vector<HistoryEntry> index, read_history_index(history_dir));
  // The folder is shared by the task files beside it, so entries of the others are dropped.
  // Versions in the result can therefore have gaps.
  std::erase_if(index, [&](const HistoryEntry& e) { return e.file != name; });
  return index;
}

Result<HistoryEntry> find_history_entry(const fs::path& history_dir, std::uint64_t version) {
  MIRL_TRY(std::vector<HistoryEntry> index, read_history_index(history_dir));
  for (HistoryEntry& e : index) {
    // Moving out is fine because the vector is local and about to go; without std::move the
    // reference would be copied.
    if (e.version == version) return std::move(e);
  }
  return std::unexpected(CoreError::history_version_not_found(version));
}

Result<std::string> read_history_blob(const fs::path& history_dir, std::uint64_t version) {
  MIRL_TRY(HistoryEntry entry, find_history_entry(history_dir, version));
  // An entry whose blob name could lead out of the folder is reported just like a version that
  // does not exist.
  if (!is_plain_file_name(entry.blob)) return std::unexpected(CoreError::history_version_not_found(version));
  const fs::path blob = history_dir / entry.blob;
  // A snapshot cut short or grown since it was recorded is not the version
  // its index names: refused before it is read whole, and again as read.
  auto damaged = [&](std::uint64_t held) {
    return std::unexpected(CoreError::with_text(
        ErrorKind::InvalidInput, fmt::format("history version {} is damaged: its snapshot holds {} of the {} bytes its "
                                             "index records",
                                             version, held, entry.bytes)));
  };
  struct stat st{};
  // With 120 bytes recorded and 80 on disk, the message says the snapshot holds 80 of the 120
  // bytes. A failed stat or a non-regular file is not judged here; the read below deals with it.
  if (::stat(blob.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) != entry.bytes) {
    return damaged(static_cast<std::uint64_t>(st.st_size));
  }
  MIRL_TRY(std::string stored, io::read_file_bytes(blob, kHistorySnapshotReadLimit));
  // The file may have changed between the stat and the read, so the bytes in hand are measured
  // again.
  if (stored.size() != entry.bytes) return damaged(stored.size());
  // Recording stores the bytes as they are, so the encoding is checked on the way out.
  if (!text::is_valid_utf8(stored)) return std::unexpected(CoreError::simple(ErrorKind::InvalidUtf8));
  return stored;
}

Result<std::string> load_history_version(const fs::path& history_dir, const fs::path& task_path,
                                         std::uint64_t version) {
  MIRL_TRY(std::string name, listed_file_name(task_path));
  MIRL_TRY(HistoryEntry entry, find_history_entry(history_dir, version));
  // A version that belongs to another task file in the same folder counts as not found.
  // read_history_blob does not compare file names, so this check has to come before it.
  if (entry.file != name) return std::unexpected(CoreError::history_version_not_found(version));
  return read_history_blob(history_dir, version);
}

}  // namespace mirl::history
