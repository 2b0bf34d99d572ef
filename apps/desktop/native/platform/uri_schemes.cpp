/*
 * Answers WebKit's requests for embedded files, local assets and web images, with one handler per
 * scheme and a shared Impl as their user data. A handler first asks the view check, then turns the
 * URI into a key, a path or an image address, and ends in finish_error or respond_with. Files and
 * assets are answered before their handler returns. A web image goes to the job pool instead, and
 * its answer comes back to the main loop through an idle callback. The pages map ties those jobs
 * to the document that asked, so page_ended can cancel them.
 */
#include "platform/uri_schemes.hpp"

#include "mirl/desktop/config/asset_scope.hpp"
#include "platform/glib_ptr.hpp"
#include "platform/image_jobs.hpp"

#include <libsoup/soup.h>

#include <map>
#include <utility>

namespace mirl::desktop::platform {
namespace {

void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  // The literal form matters: the text often holds a URI, whose percent signs a format string
  // would misread.
  GError* error = g_error_new_literal(G_IO_ERROR, code, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void respond_with(WebKitURISchemeRequest* request, GBytes* bytes, const std::string& content_type,
                  const std::string& policy) {
  // The stream keeps its own reference to the bytes, so callers may drop theirs as soon as this
  // returns.
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  GPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (!policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  // No unref follows for the headers, while the stream and response are released by their GPtr.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

// State behind the C callbacks, which are static and get this object back through their data
// pointer.
struct UriSchemes::Impl {
  const config::ApplicationContext& ctx;
  std::optional<std::filesystem::path> home;
  std::string policy;
  ViewCheck allowed;
  // Null when no fetcher was given; on_image_request then refuses what it is asked.
  std::unique_ptr<ImageJobs> image_jobs;
  // The document each view shows, as the image jobs know it; a view's entry
  // goes when its document does.
  std::map<WebKitWebView*, std::uint64_t> pages;
  std::uint64_t next_page = 1;

  Impl(const config::ApplicationContext& c, std::optional<std::filesystem::path> h, std::string p, ImageFetch fetch,
       ViewCheck a)
      : ctx(c), home(std::move(h)), policy(std::move(p)), allowed(std::move(a)) {
    if (fetch) image_jobs = std::make_unique<ImageJobs>(std::move(fetch), ImageJobs::Limits{});
  }

  std::uint64_t page_of(WebKitWebView* view) {
    // Numbers are not reused: views A and B get 1 and 2, and A's next document gets 3 once its
    // entry is gone. Cancelling page 1 therefore cannot hit the new document's images.
    auto [it, added] = pages.try_emplace(view, next_page);
    if (added) ++next_page;
    return it->second;
  }

  void page_ended(WebKitWebView* view) {
    const auto it = pages.find(view);
    // A document that asked for no web image has no entry and nothing to cancel.
    if (it == pages.end()) return;
    const std::uint64_t page = it->second;
    pages.erase(it);
    if (image_jobs) image_jobs->cancel_page(page);
  }

  void respond(WebKitURISchemeRequest* request, GBytes* bytes, const std::string& content_type, bool with_policy) {
    respond_with(request, bytes, content_type, with_policy ? policy : std::string());
  }

  // Only the bridged windows may load the embedded files or assets.
  bool request_allowed(WebKitURISchemeRequest* request) {
    // An empty check refuses the request instead of letting it through.
    return allowed && allowed(webkit_uri_scheme_request_get_web_view(request));
  }

  static void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (!self->request_allowed(request)) {
      finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "request refused: " + uri);
      return;
    }
    GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed || g_strcmp0(g_uri_get_host(parsed), "localhost") != 0) {
      if (parsed) g_uri_unref(parsed);
      finish_error(request, G_IO_ERROR_NOT_FOUND, "not found: " + uri);
      return;
    }
    // Keys are raw UTF-8 paths; the request's path is percent-encoded.
    GString_ path(g_uri_unescape_string(g_uri_get_path(parsed), nullptr));
    g_uri_unref(parsed);
    if (!path) {
      finish_error(request, G_IO_ERROR_NOT_FOUND, "not found: " + uri);
      return;
    }
    std::string key = path.get();
    // Both the bare origin and its root path lead to the start page.
    if (key.empty() || key == "/") key = "/index.html";
    const config::EmbeddedFile* file = self->ctx.files ? self->ctx.files->find(key) : nullptr;
    if (!file) {
      finish_error(request, G_IO_ERROR_NOT_FOUND, "not found: " + key);
      return;
    }
    auto bytes = config::decode(*file);
    if (!bytes) {
      finish_error(request, G_IO_ERROR_FAILED, bytes.error());
      return;
    }
    // The decoded content moves to the heap because the response can still be reading it after
    // this handler returns. The bytes borrow its buffer without a copy, and their free function
    // deletes the string with the last reference.
    auto* owned = new std::string(std::move(*bytes));
    GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    self->respond(request, gbytes, std::string(config::content_type(key)), true);
    g_bytes_unref(gbytes);
  }

  static void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (!self->request_allowed(request) || !starts_with(uri, kAssetPrefix)) {
      finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "request refused: " + uri);
      return;
    }
    std::string encoded = uri.substr(kAssetPrefix.size());
    // Cut before unescaping, so an escaped question mark stays in the name: "a%3Fb.png?v=2"
    // becomes "a%3Fb.png", then "a?b.png".
    if (const auto cut = encoded.find_first_of("?#"); cut != std::string::npos) encoded.resize(cut);
    GString_ decoded(g_uri_unescape_string(encoded.c_str(), nullptr));
    if (!decoded) {
      finish_error(request, G_IO_ERROR_INVALID_ARGUMENT, "asset path refused: " + encoded);
      return;
    }
    // The decoded path is opened only after this check against the asset scope; its error text
    // becomes the answer.
    auto path = config::resolve_asset_path(decoded.get(), self->home);
    if (!path) {
      finish_error(request, G_IO_ERROR_PERMISSION_DENIED, path.error());
      return;
    }
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(path->c_str(), &contents, &length, &error)) {
      finish_error(request, G_IO_ERROR_FAILED, take_error(error));
      return;
    }
    gboolean uncertain = FALSE;
    // The guess weighs both the file name and the content read.
    GString_ type(g_content_type_guess(path->c_str(), reinterpret_cast<const guchar*>(contents), length, &uncertain));
    GString_ mime(g_content_type_get_mime_type(type.get()));
    // Takes over the buffer, so contents must not be freed separately.
    GBytes* gbytes = g_bytes_new_take(contents, length);
    self->respond(request, gbytes, mime ? mime.get() : "application/octet-stream", false);
    g_bytes_unref(gbytes);
  }

  // A web image's answer, taken to the main loop.
  struct ImageAnswer {
    GPtr<WebKitURISchemeRequest> request;
    std::optional<WebImage> image;
  };

  static void on_image_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (!self->request_allowed(request) || !starts_with(uri, kImagePrefix) || !self->image_jobs) {
      finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "request refused: " + uri);
      return;
    }
    std::string encoded = uri.substr(kImagePrefix.size());
    if (const auto cut = encoded.find_first_of("?#"); cut != std::string::npos) encoded.resize(cut);
    GString_ decoded(g_uri_unescape_string(encoded.c_str(), nullptr));
    // Unescaping gives null for a malformed escape or an escaped NUL; an empty address is refused
    // here too.
    if (!decoded || !*decoded.get()) {
      finish_error(request, G_IO_ERROR_INVALID_ARGUMENT, "image address refused");
      return;
    }
    // The answer comes after this handler returns, so the request needs a reference of its own,
    // which the GPtr below takes over.
    g_object_ref(request);
    // Shared by the callback, which the jobs may copy.
    auto held = std::make_shared<GPtr<WebKitURISchemeRequest>>(request);
    const std::uint64_t page = self->page_of(webkit_uri_scheme_request_get_web_view(request));
    // The callback captures the request but not self, so delivering an answer needs nothing from
    // Impl. It moves the request out of the shared holder and so can answer only once.
    self->image_jobs->submit(page, decoded.get(), [held](std::optional<WebImage> image) {
      auto* answer = new ImageAnswer{std::move(*held), std::move(image)};
      // WebKit must be called from the main loop, not from a worker. The default priority keeps
      // the answer from waiting behind other events as an ordinary idle would.
      g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::finish_image_job, answer,
                      [](gpointer p) { delete static_cast<ImageAnswer*>(p); });
    });
  }

  static gboolean finish_image_job(gpointer data) {
    auto* job = static_cast<ImageAnswer*>(data);
    if (!job->image) {
      finish_error(job->request.get(), G_IO_ERROR_NOT_FOUND, "image not available");
      // Removing the source also runs its destroy function, which deletes the answer and releases
      // the request.
      return G_SOURCE_REMOVE;
    }
    auto* owned = new std::string(std::move(job->image->body));
    GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    respond_with(job->request.get(), gbytes, job->image->media_type, std::string());
    g_bytes_unref(gbytes);
    return G_SOURCE_REMOVE;
  }
};

UriSchemes::UriSchemes(const config::ApplicationContext& ctx, std::optional<std::filesystem::path> home,
                       std::string policy, ImageFetch fetch_image, ViewCheck allowed)
    : impl_(std::make_unique<Impl>(ctx, std::move(home), std::move(policy), std::move(fetch_image),
                                   std::move(allowed))) {}

// Defined here, where Impl is complete, as unique_ptr needs that to delete it.
UriSchemes::~UriSchemes() = default;

void UriSchemes::page_ended(WebKitWebView* view) { impl_->page_ended(view); }

void UriSchemes::register_on(WebKitWebContext* web) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  for (auto scheme : {kAppScheme, kAssetScheme, kImageScheme}) {
    // The C calls need a terminated string, which a string_view does not promise.
    const std::string s(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
  }
  // WebKit gets a plain pointer to Impl and no destroy function, so this object must outlive the
  // requests the context can deliver.
  webkit_web_context_register_uri_scheme(web, std::string(kAppScheme).c_str(), &Impl::on_app_request, impl_.get(),
                                         nullptr);
  webkit_web_context_register_uri_scheme(web, std::string(kAssetScheme).c_str(), &Impl::on_asset_request,
                                         impl_.get(), nullptr);
  webkit_web_context_register_uri_scheme(web, std::string(kImageScheme).c_str(), &Impl::on_image_request,
                                         impl_.get(), nullptr);
}

}  // namespace mirl::desktop::platform
