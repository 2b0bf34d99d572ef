#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "mirl/scan.hpp"
#include "project/candidates.hpp"
#include "scan/file_kind.hpp"
#include "util/utf8_text.hpp"
#include "util/walk.hpp"

namespace mirl::scan {

namespace {

namespace fs = std::filesystem;

// A reusable read buffer; grows, never shrinks.
struct Buffer {
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;

  void reserve(std::size_t n) {
    if (n <= capacity) return;
    const std::size_t grown = std::max(n, std::min(capacity * 2, kScanFileLimit + 1));
    data = std::make_unique_for_overwrite<char[]>(grown);
    capacity = grown;
  }
};

// What one thread reads with: its buffer, and the folder of the last file it
// opened, held open so that the next file of that folder is opened by its
// name instead of a lookup of every part of its path.
class Reader {
 public:
  Reader() = default;
  ~Reader() {
    if (dir_fd_ >= 0) ::close(dir_fd_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  Buffer buf;

  // open(2) of `path` as the walk gave it (absolute).
  int open_file(const std::string& path) {
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) return ::open(path.c_str(), kFlags);
    const std::string_view folder(path.data(), slash);
    if (folder != dir_) {
      if (dir_fd_ >= 0) ::close(dir_fd_);
      dir_.assign(folder);
      dir_fd_ = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (dir_fd_ < 0) return ::open(path.c_str(), kFlags);
    return ::openat(dir_fd_, path.c_str() + slash + 1, kFlags);
  }

 private:
  std::string dir_;
  int dir_fd_ = -1;
};

// Reads a regular file whole, refusing more than kScanFileLimit bytes.
// False when it is too large, unreadable or not UTF-8. With `head`, what its
// first bytes say of a task file's frontmatter, when it was read as a
// regular file.
bool read_scannable(const std::string& path, Reader& reader, std::string_view& text,
                    std::optional<bool>* head = nullptr) {
  Buffer& buf = reader.buf;
  const int fd = reader.open_file(path);
  if (fd < 0) return false;
  struct stat st{};
  // Metadata that cannot be read does not stop the read; the cap still holds.
  std::size_t want = kScanFileLimit + 1;
  std::optional<std::size_t> size;
  if (::fstat(fd, &st) == 0) {
    if (static_cast<std::uint64_t>(st.st_size) > kScanFileLimit) {
      ::close(fd);
      return false;
    }
    size = static_cast<std::size_t>(st.st_size);
    want = *size + 1;  // one byte more shows a file that grew
  }
  buf.reserve(want);
  std::size_t got = 0;
  bool ok = true;
  for (;;) {
    if (got == want) {
      if (want > kScanFileLimit) break;
      // Grown since fstat: keep reading up to the cap, keeping what was read.
      const std::size_t next = std::min(want * 2, kScanFileLimit + 1);
      if (next > buf.capacity) {
        auto bigger = std::make_unique_for_overwrite<char[]>(next);
        std::copy_n(buf.data.get(), got, bigger.get());
        buf.data = std::move(bigger);
        buf.capacity = next;
      }
      want = next;
    }
    const ssize_t n = ::read(fd, buf.data.get() + got, want - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    // All fstat promised and not the byte more: no read to find the end.
    if (size && got == *size) break;
  }
  ::close(fd);
  text = std::string_view(buf.data.get(), got);
  if (head != nullptr && ok && size && S_ISREG(st.st_mode)) *head = project::detail::frontmatter_names_spec(text);
  return ok && got <= kScanFileLimit && util::is_valid_utf8(text);
}

fs::path absolute_lexical(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return p;
  abs = abs.lexically_normal();
  if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();  // "/a/b/" -> "/a/b"
  return abs;
}

// A held file's findings, and where they stand among the batch's others.
struct HeldReport {
  std::string path;
  ScanReport report;
  std::size_t boxes_before = 0;     // findings of the batch's report walked before it
  std::size_t comments_before = 0;
  std::optional<bool> head;         // what its first bytes say, for discovery
};

// Findings and counts of one batch of files, in walk order. A held file (one
// that may turn out to be the source) keeps its own findings and counts.
struct Batch {
  std::vector<std::string> paths;
  std::vector<char> held;  // parallel to paths while discovery is fed, else empty
  ScanReport report;
  std::vector<HeldReport> held_reports;
};

struct Shared {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::unique_ptr<Batch>> batches;
  std::size_t next = 0;  // first batch no worker has taken
  bool done = false;     // the walk has finished
};

class TreeScan {
 public:
  TreeScan(const fs::path& root, bool markdown, bool comments, const TaskKeys& keys)
      : root_(root.native()), markdown_(markdown), comments_(comments), keys_(keys) {}

  void scan_file(const std::string& path, Reader& reader, ScanReport& r, std::optional<bool>* head = nullptr) const {
    std::string_view text;
    if (!read_scannable(path, reader, text, head)) {
      ++r.stats.files_skipped;
      return;
    }
    ++r.stats.files_scanned;
    const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);  // npos + 1 is 0
    const detail::FileKind kind = detail::file_kind(name);
    if (markdown_ && kind.markdown) {
      scan_markdown_checkboxes(detail::display_path_below(root_, path), text, keys_, r);
    } else if (comments_ && kind.code) {
      scan_code_comments(detail::display_path_below(root_, path), text, keys_, r, kind.leaders);
    }
  }

  void scan_batch(Batch& b, Reader& reader) const {
    for (std::size_t i = 0; i < b.paths.size(); ++i) {
      if (!b.held.empty() && b.held[i]) {
        auto& held = b.held_reports.emplace_back(HeldReport{std::move(b.paths[i]), ScanReport{},
                                                            b.report.loose_checkboxes.size(),
                                                            b.report.code_comments.size(), std::nullopt});
        scan_file(held.path, reader, held.report, &held.head);
      } else {
        scan_file(b.paths[i], reader, b.report);
      }
    }
    b.paths = {};
    b.held = {};
  }

  void work(Shared& s) const {
    Reader reader;
    for (;;) {
      Batch* b = nullptr;
      {
        std::unique_lock lock(s.mu);
        s.cv.wait(lock, [&] { return s.next < s.batches.size() || s.done; });
        if (s.next == s.batches.size()) return;
        b = s.batches[s.next++].get();
      }
      scan_batch(*b, reader);
    }
  }

 private:
  const std::string& root_;
  bool markdown_;
  bool comments_;
  const TaskKeys& keys_;
};

// Room for the findings of every batch, so that merging moves each once.
void reserve_for(ScanReport& into, const std::vector<std::unique_ptr<Batch>>& batches) {
  std::size_t boxes = 0, comments = 0;
  for (const auto& b : batches) {
    boxes += b->report.loose_checkboxes.size();
    comments += b->report.code_comments.size();
    for (const auto& held : b->held_reports) {
      boxes += held.report.loose_checkboxes.size();
      comments += held.report.code_comments.size();
    }
  }
  into.loose_checkboxes.reserve(boxes);
  into.code_comments.reserve(comments);
}

template <class Finding>
void move_range(std::vector<Finding>& into, std::vector<Finding>& from, std::size_t first, std::size_t last) {
  into.insert(into.end(), std::make_move_iterator(from.begin() + static_cast<std::ptrdiff_t>(first)),
              std::make_move_iterator(from.begin() + static_cast<std::ptrdiff_t>(last)));
}

void add_stats(ScanStats& into, const ScanStats& from) {
  into.files_scanned += from.files_scanned;
  into.files_skipped += from.files_skipped;
  into.duplicates_filtered += from.duplicates_filtered;
}

void append(ScanReport& into, ScanReport&& from) {
  move_range(into.loose_checkboxes, from.loose_checkboxes, 0, from.loose_checkboxes.size());
  move_range(into.code_comments, from.code_comments, 0, from.code_comments.size());
  add_stats(into.stats, from.stats);
}

// A batch's findings in walk order, with the held files `keep` accepts put
// back where they were walked.
template <class Keep>
void append_batch(ScanReport& into, Batch& b, const Keep& keep) {
  std::size_t boxes = 0, comments = 0;
  for (auto& held : b.held_reports) {
    if (!keep(held.path)) continue;
    move_range(into.loose_checkboxes, b.report.loose_checkboxes, boxes, held.boxes_before);
    move_range(into.code_comments, b.report.code_comments, comments, held.comments_before);
    boxes = held.boxes_before;
    comments = held.comments_before;
    append(into, std::move(held.report));
  }
  move_range(into.loose_checkboxes, b.report.loose_checkboxes, boxes, b.report.loose_checkboxes.size());
  move_range(into.code_comments, b.report.code_comments, comments, b.report.code_comments.size());
  add_stats(into.stats, b.report.stats);
}

// Findings of the kept files whose text `keys` holds become duplicates, as
// the per-file scans would have counted them.
void drop_known(ScanReport& report, const TaskKeys& keys) {
  if (keys.empty()) return;
  const auto known = [&](const auto& f) {
    if (!keys.contains(normalize_scan_text(f.text))) return false;
    ++report.stats.duplicates_filtered;
    return true;
  };
  std::erase_if(report.loose_checkboxes, known);
  std::erase_if(report.code_comments, known);
}

void sort_by_place(ScanReport& report) {
  const auto by_place = [](const auto& a, const auto& b) {
    const int c = a.path.compare(b.path);
    return c != 0 ? c < 0 : a.line < b.line;
  };
  // A sorted walk mostly yields them in order already.
  const auto sort = [&](auto& v) {
    if (!std::is_sorted(v.begin(), v.end(), by_place)) std::stable_sort(v.begin(), v.end(), by_place);
  };
  sort(report.loose_checkboxes);
  sort(report.code_comments);
}

// The walk and the scan of its files. With `gather`, the walk is sorted, feeds
// discovery too and holds back the candidates' findings; without it the file
// at `abs_source` is passed over.
std::vector<std::unique_ptr<Batch>> scan_walk(const fs::path& abs_root, bool markdown, bool comments,
                                              const TaskKeys& keys, const fs::path& abs_source, unsigned jobs,
                                              project::detail::CandidateGatherer* gather) {
  if (jobs == 0) jobs = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);

  TreeScan scan(abs_root, markdown, comments, keys);
  Shared shared;
  // Reading and scanning run on helper threads while this one walks; the
  // batches keep walk order, so merging them gives the sequential result.
  std::vector<std::jthread> workers;
  for (unsigned i = 1; i < jobs; ++i) workers.emplace_back([&] { scan.work(shared); });

  constexpr std::size_t kBatchFiles = 32;
  Reader inline_reader;
  auto pending = std::make_unique<Batch>();
  const auto publish = [&] {
    if (pending->paths.empty()) return;
    if (workers.empty()) scan.scan_batch(*pending, inline_reader);
    {
      std::lock_guard lock(shared.mu);
      shared.batches.push_back(std::move(pending));
    }
    shared.cv.notify_one();
    pending = std::make_unique<Batch>();
  };

  util::WalkOptions options = util::standard_walk_options(abs_root);
  options.sorted = gather != nullptr;  // discovery's limits count in byte order
  const std::string source_name = abs_source.filename().native();
  util::walk(options, [&](const util::WalkItem& item) {
    bool candidate = false;
    if (gather != nullptr) {
      gather->visit(item);  // its stop ends discovery, not the scan
      candidate = gather->may_be_source();
    }
    // Folders, links and special files are passed over, walk errors dropped.
    if (item.is_error || item.entry.kind != util::EntryKind::File) return util::WalkControl::Continue;
    // The selected source is never scanned nor counted.
    if (!abs_source.empty() && item.entry.name() == source_name && fs::path(item.entry.path) == abs_source) {
      return util::WalkControl::Continue;
    }
    if (gather != nullptr) pending->held.push_back(candidate ? 1 : 0);
    pending->paths.push_back(item.entry.path);
    if (pending->paths.size() == kBatchFiles) publish();
    return util::WalkControl::Continue;
  });
  publish();
  {
    std::lock_guard lock(shared.mu);
    shared.done = true;
    if (workers.empty()) shared.next = shared.batches.size();
  }
  shared.cv.notify_all();
  workers.clear();  // joins
  return std::move(shared.batches);
}

}  // namespace

ScanReport scan_tree(const fs::path& root, bool markdown, bool comments, const TaskKeys& keys,
                     const fs::path& source, unsigned jobs) {
  const fs::path abs_root = absolute_lexical(root);
  const fs::path abs_source = source.empty() ? fs::path() : absolute_lexical(source);
  ScanReport report;
  auto batches = scan_walk(abs_root, markdown, comments, keys, abs_source, jobs, nullptr);
  reserve_for(report, batches);
  for (auto& b : batches) append(report, std::move(b->report));
  sort_by_place(report);
  return report;
}

std::optional<ScanReport> scan_tree_choosing_source(const fs::path& root, bool markdown, bool comments,
                                                    const ChooseScanSource& choose, unsigned jobs) {
  ScanSource chosen;
  if (auto refused = project::check_no_symlink_components(root); !refused) {
    // Discovery fails before it walks; so does the scan.
    if (!choose(std::unexpected(std::move(refused.error())), chosen)) return std::nullopt;
    return scan_tree(root, markdown, comments, chosen.keys, chosen.path, jobs);
  }
  const fs::path abs_root = absolute_lexical(root);
  // The walk leaves the frontmatter of Markdown files to the reads of the
  // scan: discovery learns what their heads say after the walk.
  project::detail::CandidateGatherer gather(root, true);
  // Every finding is kept while the keys are not known yet.
  auto batches = scan_walk(abs_root, markdown, comments, TaskKeys{}, fs::path(), jobs, &gather);
  std::unordered_map<std::string, bool> heads;
  for (const auto& b : batches) {
    for (const auto& held : b->held_reports) {
      if (held.head) heads.emplace(held.path, *held.head);
    }
  }
  const auto sniffed = [&](const std::string& path) -> std::optional<bool> {
    const auto it = heads.find(path);
    return it == heads.end() ? std::nullopt : std::optional<bool>(it->second);
  };
  if (!choose(std::move(gather).finish(sniffed), chosen)) return std::nullopt;

  const fs::path abs_source = chosen.path.empty() ? fs::path() : absolute_lexical(chosen.path);
  ScanReport report;
  reserve_for(report, batches);
  for (auto& b : batches) {
    append_batch(report, *b, [&](const std::string& path) { return abs_source.empty() || fs::path(path) != abs_source; });
  }
  drop_known(report, chosen.keys);
  sort_by_place(report);
  return report;
}

}  // namespace mirl::scan
