/*
 * Finds the task files of a project and loads each into a DiscoveredSource. A sorted walk feeds
 * CandidateGatherer, which notes candidates and warnings as steps; finish then filters, sorts and
 * reads them under one shared read budget. A source that fails to load stays in the list with
 * status "error", and its message is also added to the warnings. The rest supports adoption: the
 * limited file read, the size check before a write, and the conversion of plain bullets to
 * checkbox items.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "mirl/io.hpp"
#include "project/candidates.hpp"
#include "util/sys_error.hpp"
#include "mirl/parse.hpp"
#include "mirl/project.hpp"
#include "util/file_hash.hpp"
#include "util/text.hpp"
#include "util/walk.hpp"

namespace mirl::project {
namespace fs = std::filesystem;

namespace {

// Owns one descriptor and closes it on every way out of a function. Copying is deleted because two
// owners would close the same number twice. A negative value from a failed open may be held and is
// not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool named_like_task_file(std::string_view lower) {
  return lower == "mirl" || lower == "mirl.md" || lower == "mirl.txt";
}

// Folders discovery never enters (exact, case-sensitive names).
bool dropped_by_name(std::string_view name) {
  // Applies to files as well as folders: visit passes over any entry below the root with such a
  // name.
  return name == ".git" || name == "dist" || name == "build" || name == "target" || name == "node_modules";
}

// Whether the first bytes of a Markdown file open a frontmatter that names
// "mirl-spec" before it closes. Any failure: not a candidate.
bool sniff_frontmatter_key(const std::string& path) {
  struct stat st{};
  // Asked before the open, since opening a FIFO for reading would block until a writer comes.
  // O_NOFOLLOW then refuses a symlink put in its place in between.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return false;
  char buf[kFrontmatterSniffBytes];
  std::size_t got = 0;
  // read may return fewer bytes than asked for, so it repeats until the buffer is full or the file
  // ends.
  while (got < sizeof buf) {
    const ssize_t n = ::read(fd.get(), buf + got, sizeof buf - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return detail::frontmatter_names_spec(std::string_view(buf, got));
}

// The longest prefix of at most `limit` bytes that ends on a character
// boundary of valid UTF-8.
std::string_view preview_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[cut] is the first byte left out. If it is a continuation byte the cut would split a
  // character, so it moves back: with limit 5 and a three-byte character at bytes 4 to 6, the
  // prefix is 4 bytes long.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// The next LF-separated line of `s` from `at`; `at` becomes npos after the last.
std::string_view next_lf_line(std::string_view s, std::size_t& at) {
  const std::size_t nl = s.find('\n', at);
  const std::string_view line = nl == std::string_view::npos ? s.substr(at) : s.substr(at, nl - at);
  // After a final "\n" this is the size of the text, not npos, so "a\n" yields "a" and then one
  // empty line.
  at = nl == std::string_view::npos ? std::string_view::npos : nl + 1;
  return line;
}

// Lines that differ at the same index, a line missing on one side counting
// as changed. Walks both texts once, without splitting them into lists.
std::uint64_t count_changed_lines(std::string_view before, std::string_view after) {
  // For "a\nb" against "a\nc\nd" the result is 2: "b" differs from "c", and "d" has no partner.
  std::uint64_t changed = 0;
  std::size_t a = 0, b = 0;
  while (a != std::string_view::npos || b != std::string_view::npos) {
    if (a == std::string_view::npos || b == std::string_view::npos) {
      ++changed;
      if (a == std::string_view::npos) {
        next_lf_line(after, b);
      } else {
        next_lf_line(before, a);
      }
      continue;
    }
    if (next_lf_line(before, a) != next_lf_line(after, b)) ++changed;
  }
  return changed;
}

// Does not fail itself: each error ends in a returned source. The budget is shared with the
// sources read before and after this one.
DiscoveredSource build_source(const fs::path& root, const std::string& rel, std::uint64_t& budget,
                              std::vector<std::string>& warnings) {
  DiscoveredSource d;
  TaskSource& s = d.source;
  s.path = rel;
  s.status = "error";
  // Clears text and file, so a source with status "error" carries neither. It moves d away, so its
  // result must be returned at once.
  auto fail = [&](const CoreError& e) {
    const std::string message = fmt_core_error(e);
    s.error = message;
    warnings.push_back(fmt::format("{}: {}", rel, message));
    d.text.reset();
    d.file.reset();
    return std::move(d);
  };

  auto resolved = resolve_source_path(root, rel);
  if (!resolved) return fail(resolved.error());
  auto text = read_source_within_limits(*resolved, budget);
  if (!text) return fail(text.error());
  // Taken from the bytes as read, before frontmatter or ids are added in memory.
  s.revision = text::file_hash_hex(*text);
  const std::string_view preview = preview_prefix(*text, kPreviewBytes);
  s.preview = std::string(preview);
  s.preview_truncated = preview.size() < text->size();

  auto view = insert_frontmatter(*text);
  if (!view) return fail(view.error());
  const std::vector<std::string> duplicates = io::duplicate_stable_ids(view->file);
  if (!duplicates.empty()) return fail(CoreError::with_text(ErrorKind::DuplicateTaskId, duplicates.front()));

  // A managed source carries no preview text.
  if (view->already_managed) {
    s.preview.clear();
    s.preview_truncated = false;
  }
  // The conversion rewrites lines in place without adding or removing any, so the number of
  // changed lines is the number of loose items.
  s.loose_candidates = count_changed_lines(*text, convert_loose_items(*text));
  s.status = view->already_managed ? "managed" : "unmanaged";
  // An unmanaged source is reported as not writable whatever the file's permissions are.
  s.writable = view->already_managed && is_source_writable(*resolved);
  s.task_count = view->file.tasks.size();
  s.completion_policy = view->file.frontmatter.completion_policy;
  // Moved last, because the hash, preview and loose count above still read the text.
  d.text = std::move(*text);
  d.file = std::move(view->file);
  return d;
}

// --- loose items ---

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::size_t skip_blanks(std::string_view s, std::size_t i) {
  while (i < s.size() && is_blank(s[i])) ++i;
  return i;
}

// Content of a line without its "\n" and a "\r" before it, and that ending.
std::pair<std::string_view, std::string_view> split_ending(std::string_view line) {
  std::size_t end = line.size();
  if (end > 0 && line[end - 1] == '\n') {
    --end;
    if (end > 0 && line[end - 1] == '\r') --end;
  }
  return {line.substr(0, end), line.substr(end)};
}

std::string_view strip_line_breaks(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The fence a line opens: its character and run length (0 when none).
std::pair<char, std::size_t> fence_run(std::string_view content) {
  // Any indentation is accepted and a run of any length is returned; the caller decides that three
  // make a fence.
  const std::size_t i = skip_blanks(content, 0);
  if (i >= content.size() || (content[i] != '`' && content[i] != '~')) return {0, 0};
  const char ch = content[i];
  std::size_t j = i;
  while (j < content.size() && content[j] == ch) ++j;
  return {ch, j - i};
}

bool closes_fence(std::string_view content, char ch, std::size_t run) {
  const std::size_t i = skip_blanks(content, 0);
  std::size_t j = i;
  while (j < content.size() && content[j] == ch) ++j;
  // The closing run must be at least as long as the opening one and followed by white space only:
  // "````" closes "```", but "```cpp" does not.
  if (j == i || j - i < run) return false;
  return text::trim_white_space(content.substr(j)).empty();
}

bool starts_with_checkbox(std::string_view content) {
  if (content.empty() || content[0] != '[') return false;
  // Decodes one whole character between the brackets, so a mark of several bytes works: in "[ ]"
  // the bracket is expected at byte 2, after a two-byte mark at byte 3. "[ab]" is no checkbox.
  const text::Decoded mid = text::decode_at(content, 1);
  if (mid.len == 0) return false;
  const std::size_t close = 1 + mid.len;
  return close < content.size() && content[close] == ']';
}

}  // namespace

Result<void> check_source_write_size(std::string_view text) {
  // Uses the same limit as the reader, so a text that passes is not too large to be read again.
  if (text.size() > kSourceReadLimit) return std::unexpected(invalid_line_error("source would exceed 2 MiB read limit"));
  return {};
}

// Subtracts the bytes read from the budget once the read loop has ended; an earlier failure leaves
// the budget as it was. The size is checked before and after reading, because the file may grow in
// the meantime.
Result<std::string> read_source_within_limits(const fs::path& path, std::uint64_t& budget) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(CoreError::io(path, util::last_error()));
  struct stat st{};
  // Asks the open descriptor rather than the path, so the size belongs to the file that is read.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(CoreError::io(path, util::last_error()));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kSourceReadLimit) return std::unexpected(invalid_line_error("source exceeds 2 MiB read limit"));
  if (budget < size) return std::unexpected(invalid_line_error("project exceeds 16 MiB read budget"));

  // The one byte beyond the limit lets a file that grew past it be told from one that fits
  // exactly.
  const std::uint64_t cap = std::min<std::uint64_t>(budget, kSourceReadLimit + 1);
  std::string bytes;
  // The spare byte saves a resize at the end of the file: for 100 bytes the buffer holds 101, the
  // first read fills 100 and the next one returns 0.
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, size + 1)));
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (got >= cap) break;
      // Reached when the file outgrew its first size: 101 bytes read lead to a buffer of 4298, or
      // to the cap if that is smaller.
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, got * 2 + 4096)));
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(CoreError::io(path, util::last_error()));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  budget -= got;

  if (::fstat(fd.get(), &st) != 0) return std::unexpected(CoreError::io(path, util::last_error()));
  // When the budget was the cap, got can't exceed it; a file that is longer shows up here as fewer
  // bytes read than its present size.
  if (got > kSourceReadLimit || got < static_cast<std::uint64_t>(st.st_size)) {
    return std::unexpected(invalid_line_error("source or project read limit exceeded"));
  }
  if (!text::is_valid_utf8(bytes)) return std::unexpected(CoreError::simple(ErrorKind::InvalidUtf8));
  return bytes;
}

namespace detail {

bool frontmatter_names_spec(std::string_view head) {
  // Makes the answer independent of how much of the file a caller happened to read.
  if (head.size() > kFrontmatterSniffBytes) head = head.substr(0, kFrontmatterSniffBytes);
  // Invalid bytes can only stand where "---" and "mirl-spec" do not, so the
  // raw bytes decide the same as their lossy decoding would.
  if (head.starts_with(parse::kUtf8Bom)) head.remove_prefix(parse::kUtf8Bom.size());
  bool first = true;
  for (;;) {
    const std::size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      // The fence must be the very first line, with nothing around it but "\r" at its end.
      if (line != "---") return false;
      first = false;
    } else if (line == "---") {
      return false;
    } else if (text::trim_white_space(line.substr(0, line.find(':'))) == "mirl-spec") {
      // The key is what stands before the first ":", or the whole line without one, trimmed of
      // white space. This only picks candidates; insert_frontmatter later reads the YAML properly.
      return true;
    }
    if (nl == std::string_view::npos) return false;
    head.remove_prefix(nl + 1);
  }
}

// Passes over dropped folders first, so their entries don't use up the walk limit, then counts,
// then decides by kind and name. It relies on the sorted walk to deliver a folder's entries
// together.
util::WalkControl CandidateGatherer::visit(const util::WalkItem& item) {
  last_held_ = false;
  if (done_) return util::WalkControl::Stop;
  if (!item.is_error) {
    const util::WalkEntry& e = item.entry;
    // The walk is pre-order: what comes after a dropped folder until the
    // first entry outside it (its errors too) lies under it.
    if (!dropped_.empty()) {
      if (e.path.starts_with(dropped_)) return util::WalkControl::Continue;
      dropped_.clear();
    }
    // The depth test lets a project whose root folder is itself called "build" be searched.
    if (e.depth > 0 && dropped_by_name(e.name())) {
      // The trailing "/" keeps "build" from also hiding a neighbour such as "build-tools".
      if (e.kind == util::EntryKind::Directory) dropped_ = e.path + "/";
      return util::WalkControl::Continue;
    }
  } else if (!dropped_.empty()) {
    return util::WalkControl::Continue;
  }
  // Tested before counting, so a walk of exactly the limit gives no warning; one more item does.
  if (counted_ == kWalkEntryLimit) {
    steps_.push_back(Step{Step::Kind::Warning, fmt::format("Traversal truncated at {} entries", kWalkEntryLimit)});
    done_ = true;
    return util::WalkControl::Stop;
  }
  // Errors, folders and symlinks count towards the limit as well as files.
  ++counted_;
  if (item.is_error) {
    steps_.push_back(Step{Step::Kind::Warning, "Discovery: " + item.error});
    return util::WalkControl::Continue;
  }
  const util::WalkEntry& e = item.entry;
  // A symlink is never a candidate, even when its name fits.
  if (e.kind == util::EntryKind::Directory || e.kind == util::EntryKind::Symlink) {
    return util::WalkControl::Continue;
  }
  const std::string lower = text::ascii_lowered(e.name());
  bool candidate = named_like_task_file(lower);
  if (!candidate && (lower.ends_with(".md") || lower.ends_with(".markdown"))) {
    if (defer_sniff_) {
      // Decided in finish, with what the caller read of the file meanwhile.
      steps_.push_back(Step{Step::Kind::Unsniffed, e.path});
      last_held_ = true;
      return util::WalkControl::Continue;
    }
    candidate = sniff_frontmatter_key(e.path);
  }
  if (!candidate) return util::WalkControl::Continue;
  // Stops only when a further candidate turns up after the limit. With deferral the true number
  // isn't known yet, so finish applies the limit instead.
  if (!defer_sniff_ && sure_candidates_ == kSourceCountLimit) {
    steps_.push_back(Step{Step::Kind::Warning, fmt::format("Discovery truncated at {} sources", kSourceCountLimit)});
    done_ = true;
    return util::WalkControl::Stop;
  }
  // Counts only what finish would accept. A candidate outside the root is still recorded, so that
  // finish can turn it into a warning.
  if (check_within_root(root_, e.path)) ++sure_candidates_;
  steps_.push_back(Step{Step::Kind::Candidate, e.path});
  last_held_ = true;
  return util::WalkControl::Continue;
}

// Callable only on an rvalue, because it moves the texts out of the steps and leaves the gatherer
// used up.
SourceDiscovery CandidateGatherer::finish(const SniffedHead& sniffed) && {
  SourceDiscovery out;
  std::vector<std::string> accepted;
  // The steps in walk order, as a walk that sniffed each file on the way
  // would have taken them.
  for (Step& step : steps_) {
    if (step.kind == Step::Kind::Warning) {
      out.warnings.push_back(std::move(step.text));
      continue;
    }
    if (step.kind == Step::Kind::Unsniffed) {
      const std::optional<bool> known = sniffed ? sniffed(step.text) : std::nullopt;
      // The caller's answer wins; without one the file is read now.
      if (!(known ? *known : sniff_frontmatter_key(step.text))) continue;
    }
    if (accepted.size() == kSourceCountLimit) {
      out.warnings.push_back(fmt::format("Discovery truncated at {} sources", kSourceCountLimit));
      // Also leaves out warnings from later steps, since a walk that sniffed on the way would have
      // stopped here.
      break;
    }
    auto rel = check_within_root(root_, step.text);
    if (rel) {
      accepted.push_back(std::move(*rel));
    } else {
      out.warnings.push_back(fmt_core_error(rel.error()));
    }
  }
  // Sorted before any file is read, so it depends on the path order, not the walk order, which
  // sources still fit in the budget.
  std::sort(accepted.begin(), accepted.end());
  std::uint64_t budget = kDiscoveryReadBudget;
  out.sources.reserve(accepted.size());
  for (const std::string& rel : accepted) out.sources.push_back(build_source(root_, rel, budget, out.warnings));
  return out;
}

}  // namespace detail

Result<SourceDiscovery> discover_sources(const std::optional<fs::path>& root,
                                         const std::optional<std::string>& fixed_source) {
  if (!root) return std::unexpected(CoreError::simple(ErrorKind::NoProject));
  MIRL_TRY_VOID(check_no_symlink_components(*root));

  if (fixed_source) {
    SourceDiscovery out;
    std::uint64_t budget = kDiscoveryReadBudget;
    // A fixed source skips the walk and the name and frontmatter tests; a bad path comes back as a
    // source with status "error".
    out.sources.push_back(build_source(*root, *fixed_source, budget, out.warnings));
    return out;
  }
  detail::CandidateGatherer gather(*root);
  util::WalkOptions opt = util::standard_walk_options(*root);
  // Required by visit, whose skipping of a dropped folder ends at the first entry outside it.
  opt.sorted = true;
  // Saves the walk from entering these folders at all; visit makes the same test for walks without
  // this filter.
  opt.filter = [](const util::WalkEntry& e) { return !dropped_by_name(e.name()); };
  util::walk(opt, [&](const util::WalkItem& item) { return gather.visit(item); });
  return std::move(gather).finish();
}

// Copies the text line by line and changes only plain bullets, leaving frontmatter and fenced
// blocks alone. Line count and line endings are kept. A converted item starts with a checkbox, so
// a second pass leaves it as it is.
std::string convert_loose_items(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 64);
  std::size_t pos = 0;
  bool first = true;
  bool in_frontmatter = false;
  char fence_char = 0;
  // Zero means outside a fence. A fence that is never closed protects everything to the end of the
  // text.
  std::size_t fence_len = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view line = text.substr(pos, next - pos);
    pos = next;
    const auto [content, ending] = split_ending(line);

    if (first) {
      first = false;
      std::string_view head = line;
      while (head.starts_with(parse::kUtf8Bom)) head.remove_prefix(parse::kUtf8Bom.size());
      // Only the first line can open a frontmatter; a later "---" is ordinary text. If it is never
      // closed, the rest is copied unchanged.
      if (strip_line_breaks(head) == "---") {
        in_frontmatter = true;
        out += line;
        continue;
      }
    }
    if (in_frontmatter) {
      if (strip_line_breaks(line) == "---") in_frontmatter = false;
      out += line;
      continue;
    }
    if (fence_len > 0) {
      if (closes_fence(content, fence_char, fence_len)) fence_len = 0;
      out += line;
      continue;
    }
    if (const auto [ch, run] = fence_run(content); run >= 3) {
      fence_char = ch;
      fence_len = run;
      out += line;
      continue;
    }

    const std::size_t bullet = skip_blanks(content, 0);
    // A blank must follow the bullet, so a lone "-" or "-x" is not an item.
    const bool is_bullet = bullet + 1 < content.size() &&
                           (content[bullet] == '-' || content[bullet] == '*' || content[bullet] == '+') &&
                           is_blank(content[bullet + 1]);
    if (is_bullet) {
      const std::string_view item = content.substr(skip_blanks(content, bullet + 1));
      // Left as they are: empty bullets, existing checkboxes, and items that begin with "---" or
      // "***".
      if (!text::trim_white_space(item).empty() && !starts_with_checkbox(item) && !item.starts_with("---") &&
          !item.starts_with("***")) {
        // Keeps the indentation and the bullet character; blanks after the bullet shrink to one,
        // so "  *   buy milk" becomes "  * [ ] buy milk".
        out += content.substr(0, bullet + 1);
        out += " [ ] ";
        out += item;
        out += ending;
        continue;
      }
    }
    out += line;
  }
  return out;
}

// Re-evaluates a loaded source as if its loose bullets were tasks. Only the derived fields change:
// entry.text stays the file's own text, which the adoption preview hashes and compares against.
void mark_source_loose(DiscoveredSource& entry) {
  if (!entry.text || entry.source.status == "error") return;
  auto view = insert_frontmatter(convert_loose_items(*entry.text));
  if (!view) {
    entry.source.status = "error";
    entry.source.error = fmt_core_error(view.error());
    // An entry in error must not keep the file parsed from the unconverted text.
    entry.file.reset();
  } else {
    entry.source.status = "unmanaged";
    entry.source.task_count = view->file.tasks.size();
    entry.source.completion_policy = view->file.frontmatter.completion_policy;
    entry.file = std::move(view->file);
  }
  // The entry now describes converted text that is not on disk, so it is not offered for writing,
  // even if it was managed before.
  entry.source.writable = false;
  entry.source.loose = true;
}

using text::append_debug_quoted;

std::string debug_task_source(const std::vector<TaskSource>& sources) {
  std::string out = "[";
  bool first = true;
  for (const TaskSource& s : sources) {
    if (!first) out += ", ";
    first = false;
    out += "TaskSource { path: ";
    append_debug_quoted(out, s.path);
    out += ", status: ";
    append_debug_quoted(out, s.status);
    out += fmt::format(", writable: {}, preview: ", s.writable);
    append_debug_quoted(out, s.preview);
    out += fmt::format(", preview_truncated: {}, loose_candidates: {}, loose: {}, error: ", s.preview_truncated,
                       s.loose_candidates, s.loose);
    if (s.error) {
      out += "Some(";
      append_debug_quoted(out, *s.error);
      out += ")";
    } else {
      out += "None";
    }
    out += ", revision: ";
    append_debug_quoted(out, s.revision);
    // fmt prints "}}" as a single brace, which closes the "TaskSource {" opened above.
    out += fmt::format(", task_count: {}, completion_policy: {} }}", s.task_count,
                       parse::debug_name(s.completion_policy));
  }
  out += "]";
  return out;
}

}  // namespace mirl::project
