// Reading one knowledge document from its current file, and confirming its type.

#include <cmark-gfm.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "util/project_paths.hpp"
#include "mirl/knowledge.hpp"
#include "mirl/reading/sanitize.hpp"
#include "util/markdown.hpp"
#include "util/text.hpp"
#include "workspace/registry.hpp"

namespace mirl::knowledge {

namespace {

using util::lies_inside;
using util::real_path;
using sqlite::Database;
using sqlite::Statement;

// Callers pass errno as the argument right after the failing call, so its value is copied before
// anything here can change it.
CoreError errno_error(const std::filesystem::path& path, int err) {
  return CoreError::io(path, std::error_code(err, std::system_category()));
}

Result<std::string> resolved_path(const std::filesystem::path& path) {
  std::optional<std::string> resolved = real_path(path.native());
  if (!resolved) return std::unexpected(errno_error(path, errno));
  return std::move(*resolved);
}

// The whole file at `joined`, which must resolve to a regular file inside
// `root`. The stored path may now name a link, a pipe or a device: a pipe
// must not block the read and nothing outside the project is shown.
Result<std::string> read_project_file(const std::filesystem::path& root, const std::filesystem::path& joined) {
  // Both paths are resolved because lies_inside compares text. If the root /tmp/p is a link to
  // /data/p, the file resolves to /data/p/a.md, which only the resolved root is a prefix of.
  MIRL_TRY(const std::string target, resolved_path(joined));
  MIRL_TRY(const std::string canonical_root, resolved_path(root));
  // The separator after the prefix counts too: for root /data/p, /data/p2/a.md is refused, since
  // the character after the prefix is '2' and not '/'.
  if (!lies_inside(target, canonical_root)) {
    return std::unexpected(util::leads_outside(joined));
  }
  // The resolved path is opened, not the joined one, so O_NOFOLLOW does not reject a link that
  // leads inside the project; it fails only if the last component has become a link since.
  // O_NONBLOCK lets the open of a pipe with no writer return at once, leaving the type check below
  // to refuse it.
  const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(errno_error(joined, errno));
  // Closes the descriptor on each return below, errors included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  // Asks the open descriptor, not the path, so the type checked belongs to the very file that is
  // read.
  if (::fstat(fd, &st) != 0) return std::unexpected(errno_error(joined, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(CoreError::io(joined, "not a regular file"));
  // No size limit here: the reader wants the whole present file.
  std::string content(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)), '\0');
  std::size_t got = 0;
  for (;;) {
    // st_size is only a first guess. A 10-byte file fills the buffer, which grows to 65546 so that
    // the next read can return 0 and end the loop. An empty file also needs the growth: a read
    // into zero bytes returns 0 whatever the file holds.
    if (got == content.size()) content.resize(got + 65536);
    const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error(joined, errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Cuts off the zero bytes left from the last growth.
  content.resize(got);
  if (!text::is_valid_utf8(content)) return std::unexpected(CoreError::io(joined, "stream did not contain valid UTF-8"));
  return content;
}

CoreError no_document(std::string_view document_id) {
  return workspace::registry_invalid(fmt::format("文档不存在: {}", document_id));
}

}  // namespace

std::string render_knowledge_html(std::string_view markdown) {
  // Raw HTML is kept for the sanitiser to judge; task-list boxes stay text.
  return reading::build_html_sanitizer(
      markdown::render_html(markdown, CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES, {"table", "strikethrough"}));
}

Result<KnowledgeDocumentContent> read_knowledge_document(const std::filesystem::path& registry_folder,
                                                         std::string_view document_id) {
  MIRL_TRY(Database db, workspace::open_workspace_registry(registry_folder));
  std::string project_id;
  std::string relative_path;
  {
    // The id alone picks the row; its project then gives the root that the path is joined to.
    REG_TRY(Statement q, db.prepare("SELECT project_id, relative_path FROM knowledge_documents WHERE id = ?1"));
    REG_TRY_VOID(q.bind_text(1, document_id));
    REG_TRY(const bool found, q.step());
    if (!found) return std::unexpected(no_document(document_id));
    REG_TRY(project_id, q.column_text(0));
    REG_TRY(relative_path, q.column_text(1));
  }
  MIRL_TRY(const std::filesystem::path root, registered_project_root(db, project_id));
  // An absolute relative_path would replace the root in this join; read_project_file checks where
  // the result leads either way.
  const std::filesystem::path joined = root / relative_path;
  MIRL_TRY(const std::string markdown, read_project_file(root, joined));
  KnowledgeDocumentContent content;
  MIRL_TRY(content.document, load_knowledge_document(db, document_id));
  content.content_html = render_knowledge_html(markdown);
  return content;
}

Result<KnowledgeDocument> confirm_knowledge_type(const std::filesystem::path& registry_folder,
                                                 std::string_view document_id, std::string_view logical_type) {
  // Checked before the registry is opened, so an unknown type never reaches the table.
  if (std::find(KNOWLEDGE_LOGICAL_TYPES.begin(), KNOWLEDGE_LOGICAL_TYPES.end(), logical_type) ==
      KNOWLEDGE_LOGICAL_TYPES.end()) {
    return std::unexpected(workspace::registry_invalid(fmt::format("未知文档类型: {}", logical_type)));
  }
  MIRL_TRY(Database db, workspace::open_workspace_registry(registry_folder));
  const std::int64_t now = workspace::now_unix_ms();
  REG_TRY(Statement update, db.prepare("UPDATE knowledge_documents SET logical_type = ?1, "
                                       "classification_source = 'confirmed', indexed_at = ?2 WHERE id = ?3"));
  REG_TRY_VOID(sqlite::bind_all(update, logical_type, now, document_id));
  REG_TRY_VOID(update.run());
  // SQLite counts the rows an UPDATE matches, even when the values stay the same, so confirming
  // the same type twice succeeds and zero means that no row has this id.
  if (db.changes() == 0) return std::unexpected(no_document(document_id));
  return load_knowledge_document(db, document_id);
}

void serialize_knowledge_document_content(json::Writer& w, const KnowledgeDocumentContent& c) {
  w.begin_object();
  // The document's fields go straight into the object opened here, so content_html sits beside
  // them and not around them.
  serialize_knowledge_document_fields(w, c.document);
  w.key("content_html").string(c.content_html);
  w.end_object();
}

}  // namespace mirl::knowledge
