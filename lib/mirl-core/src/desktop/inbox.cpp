/*
 * Finds and reads the capture inbox, a text file of length-prefixed records under the home folder.
 * capture_inbox_path builds its path from the home folder, which set_home_folder_lookup can
 * replace. read_capture_inbox walks the file from its preamble, record by record, and checks each
 * header's ID, time and byte length before it takes the payload. It is all or nothing: the first
 * malformed record fails the whole read with its number or byte position.
 */
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "mirl/desktop.hpp"
#include "mirl/io.hpp"
#include "util/text.hpp"
#include "util/utf8_text.hpp"

namespace mirl::desktop {

namespace {

// These four pieces fix the file's layout. After the preamble, a record holding "hello" is
// "<!--capture:ID TIME bytes=5-->", a newline, the five bytes, then the closing piece with its
// newlines.
constexpr std::string_view kPreamble = "# Captures\n\n";
constexpr std::string_view kHeaderOpen = "<!--capture:";
constexpr std::string_view kHeaderEnd = "-->\n";
constexpr std::string_view kClosing = "\n<!--/capture-->\n\n";

// A function-local static is built on first use, so it can be set even while other globals are
// still being initialised. No lock guards it, so set it before other threads ask for the home
// folder.
std::function<std::filesystem::path()>& home_override() {
  static std::function<std::filesystem::path()> lookup;
  return lookup;
}

// An empty HOME counts as unset. The password database comes next, and an empty path means neither
// gave a folder.
std::filesystem::path system_home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no fixed size to offer, hence the fallback. The loop below
  // doubles the buffer for as long as getpwuid_r reports ERANGE: 16384, then 32768.
  std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE) buf.resize(buf.size() * 2);
  // pw_dir points into buf, so it must be copied into the returned path before buf goes away.
  if (found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') return found->pw_dir;
  return {};
}

bool is_id_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The caller must have checked that both characters exist and are digits.
int two(std::string_view s, std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

// Days since 1970-01-01 of a proleptic Gregorian date (Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts the year from March, so that a leap day falls at its end; January and February belong
  // to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so the shift by 399 makes it round down: year -1 gives era -1,
  // not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  // For 1970-01-01, y is 1969, era 4, yoe 369 and doy 306, so doe is 135080 and the result is
  // 584388 + 135080 - 719468 = 0.
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of days_from_civil. Day 0 gives doe 135080, yoe 369, doy 306 and mp 10, which is 1
// January, and the last line adds the year back: 1969 + 1 = 1970.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// A creation time is accepted only when the instant it names, written back in
// UTC with whole seconds and "Z", is the very same text. That refuses offsets,
// fractions, lower-case separators and out-of-range fields alike.
bool is_canonical_utc_time(std::string_view s) {
  // The fixed-position reads below rely on this length and on the digit check that follows.
  if (s.size() != 20) return false;
  static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd') {
      if (s[i] < '0' || s[i] > '9') return false;
    } else if (s[i] != shape[i]) {
      return false;
    }
  }
  const std::int64_t year = two(s, 0) * 100 + two(s, 2);
  const int month = two(s, 5), day = two(s, 8), hour = two(s, 11), minute = two(s, 14), second = two(s, 17);
  // February is given 29 days here, and the leap-year test below narrows it.
  static constexpr int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > month_days[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return false;
  // A leap second (:60) parses but cannot be written back as the same instant.
  if (hour > 23 || minute > 59 || second > 60) return false;
  const std::int64_t instant = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                               hour * 3600 + minute * 60 + second;
  // Before 1970 the remainder is negative: -1 second gives day 0 and -1, corrected to day -1 and
  // 86399.
  std::int64_t days = instant / 86400, secs = instant % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  civil_from_days(days, y, m, d);
  if (y < 0 || y > 9999) return false;
  // A time of 23:59:60 comes back as 00:00:00 of the next day, so it differs from the input and is
  // refused.
  const std::string back = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, m, d, secs / 3600, secs % 3600 / 60, secs % 60);
  return back == s;
}

// "bytes=" then an optional "+" and decimal digits that fit in 64 bits.
bool parse_byte_length(std::string_view s, std::uint64_t& n) {
  constexpr std::string_view prefix = "bytes=";
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  if (s.starts_with('+')) s.remove_prefix(1);
  // from_chars accepts no "+", so it is removed first. A bare "bytes=" or "bytes=+" leaves nothing
  // and fails here.
  if (!all_digits(s)) return false;
  // A number too large for 64 bits sets ec and is refused instead of wrapping.
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc{} && ptr == s.data() + s.size();
}

// Fields of a header, split at Unicode white space.
std::vector<std::string_view> split_fields(std::string_view s) {
  // The fields are views into s and live no longer than its text. A run of white space makes no
  // empty fields.
  std::vector<std::string_view> out;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    const text::Decoded d = text::decode_at(s, i);
    const std::size_t len = d.len;
    if (text::is_white_space(d.cp)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

}  // namespace

std::filesystem::path home_folder() {
  // A lookup that is set has the last word: if it returns an empty path, the system's folder is
  // not tried.
  if (home_override()) return home_override()();
  return system_home_folder();
}

// Passing an empty function brings back the system lookup.
void set_home_folder_lookup(std::function<std::filesystem::path()> lookup) { home_override() = std::move(lookup); }

Result<std::filesystem::path> capture_inbox_path() {
  auto home = home_folder();
  // An empty home would otherwise turn the result into a path relative to the working folder.
  if (home.empty()) return std::unexpected(CoreError::simple(ErrorKind::NoHomeDirectory));
  return home / ".mirl" / "inbox.md";
}

Result<std::vector<InboxRecord>> read_capture_inbox(const std::filesystem::path& path) {
  MIRL_TRY(const std::optional<std::string> read, io::read_store_file_if_present(path, kInboxReadLimit));
  // A missing file is an empty inbox, but a file that exists with no content fails the preamble
  // check.
  if (!read) return std::vector<InboxRecord>{};
  const std::string& data = *read;

  const auto corrupt = [&](std::string_view why) {
    return std::unexpected(CoreError::with_path_text(ErrorKind::CaptureInboxCorrupt, path, why));
  };
  // Must come before the records are parsed, because the payload boundary test below depends on
  // it.
  if (!util::is_valid_utf8(data)) return corrupt("file is not valid UTF-8");
  const std::string_view text = data;
  if (!text.starts_with(kPreamble)) return corrupt("missing '# Captures' preamble");

  std::vector<InboxRecord> records;
  // Holds views into data, which outlives the set; the returned records get their own copies.
  std::unordered_set<std::string_view> ids;
  std::size_t pos = kPreamble.size();
  // pos stands at the start of a record on each pass, and number counts from 1 for the error
  // messages.
  for (std::uint64_t number = 1; pos < text.size(); ++number) {
    const std::string_view rest = text.substr(pos);
    if (!rest.starts_with(kHeaderOpen)) return corrupt(fmt::format("unexpected content at byte {}", pos));
    const std::size_t header_end = rest.find(kHeaderEnd, kHeaderOpen.size());
    if (header_end == std::string_view::npos) return corrupt(fmt::format("record {} has an unclosed header", number));
    const auto fields = split_fields(rest.substr(kHeaderOpen.size(), header_end - kHeaderOpen.size()));
    if (fields.size() != 3) return corrupt(fmt::format("record {} has an invalid header", number));

    const std::string_view id = fields[0];
    bool id_ok = id.size() >= 6;
    for (char c : id) id_ok = id_ok && is_id_char(c);
    if (!id_ok) return corrupt(fmt::format("record {} has invalid ID '{}'", number, id));
    if (!is_canonical_utc_time(fields[1])) return corrupt(fmt::format("record {} has an invalid RFC3339 timestamp", number));
    std::uint64_t n = 0;
    if (!parse_byte_length(fields[2], n)) return corrupt(fmt::format("record {} has an invalid byte length", number));
    if (n > kInboxRecordMaxBytes) return corrupt(fmt::format("record {} exceeds {} bytes", number, kInboxRecordMaxBytes));

    // Offsets from here on are relative to rest, not to the file.
    const std::size_t payload_start = header_end + kHeaderEnd.size();
    const std::size_t available = rest.size() - payload_start;
    // The file is valid UTF-8, so the payload ends inside a character exactly
    // when the byte after it is a continuation byte.
    if (n > available ||
        (n < available && (static_cast<unsigned char>(rest[payload_start + n]) & 0xC0) == 0x80)) {
      return corrupt(fmt::format("record {} has a truncated UTF-8 payload", number));
    }
    const std::size_t payload_end = payload_start + n;
    // The length decides where a payload ends, not a search, so a payload may itself contain the
    // closing marker. If the text stops right after the payload, substr returns an empty view and
    // the comparison fails.
    if (rest.substr(payload_end, kClosing.size()) != kClosing) {
      return corrupt(fmt::format("record {} byte length does not end at its closing marker", number));
    }
    if (!ids.insert(id).second) return corrupt(fmt::format("record {} repeats capture ID '{}'", number, id));

    records.push_back(InboxRecord{std::string(id), std::string(fields[1]), std::string(rest.substr(payload_start, n))});
    // With a payload start of 50 and 5 bytes, payload_end is 55, and the 18-byte closing piece
    // puts the next record 73 bytes on.
    pos += payload_end + kClosing.size();
  }
  return records;
}

}  // namespace mirl::desktop
