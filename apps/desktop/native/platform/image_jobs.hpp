#pragma once
// The web images the pages of the host ask for, fetched on worker threads:
// one host holds a few workers at most, one page a few more, and a page's
// jobs end when the page does, so a slow host or a closed article never
// holds the images of another.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/web_image.hpp"

namespace mirl::desktop::platform {

class ImageJobs {
 public:
  struct Limits {
    std::size_t workers = 12;
    std::size_t per_host = 4;
    std::size_t per_page = 8;
  };
  // Called once per job, from any thread: the image, or nothing when it could
  // not be had or its page ended first.
  using Done = std::function<void(std::optional<WebImage>)>;

  // `fetch` runs on the workers.
  ImageJobs(ImageFetch fetch, Limits limits);
  // Queued jobs end as cancelled; running fetches finish on their own and
  // hold nothing of the caller.
  ~ImageJobs();
  ImageJobs(const ImageJobs&) = delete;
  ImageJobs& operator=(const ImageJobs&) = delete;

  void submit(std::uint64_t page, std::string url, Done done);

  // The page ended: its queued jobs end at once, and its running ones give
  // nothing when their fetch returns (the host stays busy until then).
  void cancel_page(std::uint64_t page);

  // The host part of an image address, lower-cased ("" when it has none).
  static std::string host_of(std::string_view url);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace mirl::desktop::platform
