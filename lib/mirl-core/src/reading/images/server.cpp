// The files of an article pulled from the reading server.

#include <algorithm>
#include <atomic>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

#include "mirl/io.hpp"
#include "mirl/reading/images.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace mirl::reading {
namespace {

bool holds_file(const std::filesystem::path& folder, std::string_view name) {
  std::error_code ec;
  // With the error code, a failed lookup does not throw and reads as "not there".
  return std::filesystem::exists(folder / std::string(name), ec);
}

// Reports nothing: a refused or failed image simply leaves no new file, and callers look with
// holds_file afterwards.
void fetch_one(const http::Client& client, std::string_view base, std::string_view server_id,
               const std::filesystem::path& folder, const std::string& name) {
  http::Request request;
  request.url = std::string(base) + "/images/" + std::string(server_id) + "/" + name;
  auto response = client.send(request);
  if (!response || response->status < 200 || response->status > 299) return;
  const std::string& body = response->body;
  if (body.empty() || body.size() > kMaxImageBytes || image_too_large(body)) return;
  // A failed write leaves no partial image under the final name.
  (void)io::write_atomic(folder / name, body, io::Replace::Always);
}

// Works in place and steps over what it inserted, so the new text is not matched again. from must
// not be empty, or the search would hit at each position without end.
void replace_every(std::string& text, const std::string& from, const std::string& to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

}  // namespace

bool is_usable_server_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length of 4 is needed to keep the zero byte in the set, since a plain literal would end at
  // it. With separators and ":" refused, a name such as "a/b.png" cannot reach outside the folder.
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

Result<http::Client> build_server_image_client() {
  http::ClientOptions options;
  options.timeout = kImageTimeout;
  options.body_cap = kMaxImageBytes;
  // The address is built on the caller's base, not on one found in a page, so the server may be on
  // a local network.
  options.address_rule = http::AddressRule::Any;
  auto client = http::Client::create(std::move(options));
  if (!client) return std::unexpected(CoreError::with_text(ErrorKind::FetchFailed, client.error().text));
  return std::move(*client);
}

// Returns only when all names have been tried. It has no result; what arrived is seen in the
// folder.
void run_server_image_workers(const http::Client& client, std::string_view base, std::string_view server_id,
                              const std::filesystem::path& folder, const std::vector<std::string>& names) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // a failure shows as failed writes
  if (names.empty()) return;
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (;;) {
      // Gives each index to one thread. With 5 names and 2 workers, 0 to 4 are handed out once,
      // then 5 and 6 tell the two workers to stop.
      const std::size_t i = next.fetch_add(1);
      if (i >= names.size()) return;
      // One bad name must not stop the others, nor escape the thread.
      try {
        if (is_usable_server_name(names[i])) fetch_one(client, base, server_id, folder, names[i]);
      } catch (...) {
      }
    }
  };
  const std::size_t count = std::min(names.size(), kMaxServerImageWorkers);
  // Declared after next and work, so it is destroyed first: the threads are joined while what they
  // refer to still exists.
  std::vector<std::jthread> workers;
  workers.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    try {
      workers.emplace_back(work);
    } catch (...) {
      break;  // fewer threads still drain the list
    }
  }
  // If not one thread could be started, the calling thread works through the list itself.
  if (workers.empty()) work();
}  // jthreads join here

std::string download_server_images(std::string_view html, std::string_view base, std::string_view server_id,
                                   const std::filesystem::path& folder) {
  static const util::Regex kServerSrc(R"re(src="images/([^"]+)")re");
  std::vector<std::string> names;
  std::size_t from = 0;
  while (auto match = kServerSrc.find(html, from)) {
    from = match->end;
    std::string name(match->groups[1].value_or(""));
    // Keeps each name once, in order of appearance. Unusable names stay in too, because the loop
    // at the end must rewrite them.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }

  std::vector<std::string> missing;
  for (const auto& name : names) {
    // Files already in the folder are not fetched again, so a repeated call asks only for what it
    // lacks.
    if (is_usable_server_name(name) && !holds_file(folder, name)) missing.push_back(name);
  }
  if (!missing.empty()) {
    // Without a client nothing is fetched, and the loop below points the images at the server.
    if (auto client = build_server_image_client()) {
      run_server_image_workers(*client, base, server_id, folder, missing);
    }
  }

  std::string out(html);
  for (const auto& name : names) {
    // Looks at the folder afresh after the downloads. A name that has its file keeps
    // "images/a.png"; any other is turned into base + "/images/" + server_id + "/a.png".
    if (is_usable_server_name(name) && holds_file(folder, name)) continue;
    replace_every(out, "src=\"images/" + name + "\"",
                  "src=\"" + std::string(base) + "/images/" + std::string(server_id) + "/" + name + "\"");
  }
  return out;
}

std::optional<std::string> download_server_cover(std::string_view server_id,
                                                 const std::optional<std::string>& cover_path,
                                                 std::string_view base, const std::filesystem::path& folder) {
  if (!cover_path) return std::nullopt;
  // The last named component, either separator counting ("a/b/" gives "b").
  std::string_view path = *cover_path;
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const auto cut = path.find_last_of("/\\");
  const std::string name(cut == std::string_view::npos ? path : path.substr(cut + 1));
  // The name is both a file name and the returned text, so it has to pass as each.
  if (!is_usable_server_name(name) || !text::is_valid_utf8(name)) return std::nullopt;
  if (!holds_file(folder, name)) {
    auto client = build_server_image_client();
    if (!client) return std::nullopt;
    run_server_image_workers(*client, base, server_id, folder, {name});
  }
  // The file itself is the proof of success, whether it was there before or has just been fetched.
  if (holds_file(folder, name)) return name;
  return std::nullopt;
}

}  // namespace mirl::reading
