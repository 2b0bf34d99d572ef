#include "platform/image_jobs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace mirl::desktop::platform {
namespace {

using namespace std::chrono_literals;

// Fetches that a test lets go: slow hosts hold until released, any other
// answers at once. Records what ran and how many of each host ran at once.
class Hosts {
 public:
  std::optional<WebImage> fetch(const std::string& url) {
    const std::string host = ImageJobs::host_of(url);
    std::unique_lock lock(mutex_);
    started_.push_back(url);
    const int now = ++running_[host];
    most_[host] = std::max(most_[host], now);
    changed_.notify_all();
    if (host.starts_with("slow")) changed_.wait(lock, [&] { return released_; });
    --running_[host];
    changed_.notify_all();
    return WebImage{url, "image/png"};
  }

  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  // Waits (generously) until `pred` holds; false when it never did.
  template <typename Pred>
  bool wait(Pred pred) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return pred(); });
  }

  int most(const std::string& host) {
    std::lock_guard lock(mutex_);
    return most_[host];
  }
  int running(const std::string& host) {
    std::lock_guard lock(mutex_);
    return running_[host];
  }
  std::vector<std::string> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  // The same, inside wait()'s condition, which holds the lock.
  std::size_t started_held() const { return started_.size(); }
  std::mutex& mutex() { return mutex_; }
  std::condition_variable& changed() { return changed_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> running_, most_;
  std::vector<std::string> started_;
  bool released_ = false;
};

// Each job's answer, as the jobs gave it.
class Answers {
 public:
  explicit Answers(Hosts& hosts) : hosts_(hosts) {}
  ImageJobs::Done done(const std::string& url) {
    return [this, url](std::optional<WebImage> image) {
      std::lock_guard lock(hosts_.mutex());
      (image ? loaded_ : empty_).insert(url);
      hosts_.changed().notify_all();
    };
  }
  bool loaded(const std::string& url) const { return loaded_.contains(url); }
  bool empty(const std::string& url) const { return empty_.contains(url); }
  std::size_t count() const { return loaded_.size() + empty_.size(); }

 private:
  Hosts& hosts_;
  std::set<std::string> loaded_, empty_;
};

std::string slow(int i) { return "http://slow.test/" + std::to_string(i) + ".png"; }

TEST(ImageJobs, AGoodImageIsNotHeldBehindASlowHost) {
  Hosts hosts;
  Answers answers(hosts);
  {
    ImageJobs jobs([&](const std::string& url) { return hosts.fetch(url); }, ImageJobs::Limits{});
    // The reader: 18 images of a slow host, then one of a good host; the
    // knowledge view (another page) one more.
    for (int i = 0; i < 18; ++i) jobs.submit(1, slow(i), answers.done(slow(i)));
    jobs.submit(1, "http://good.test/a.png", answers.done("http://good.test/a.png"));
    jobs.submit(2, "http://other.test/b.png", answers.done("http://other.test/b.png"));
    EXPECT_TRUE(hosts.wait([&] {
      return answers.loaded("http://good.test/a.png") && answers.loaded("http://other.test/b.png");
    }));
    // Loaded while every slow fetch is still held.
    EXPECT_EQ(answers.count(), 2u);
    EXPECT_EQ(hosts.running("slow.test"), ImageJobs::Limits{}.per_host);
    hosts.release();
    EXPECT_TRUE(hosts.wait([&] { return answers.count() == 20; }));
  }
  EXPECT_LE(hosts.most("slow.test"), static_cast<int>(ImageJobs::Limits{}.per_host));
}

TEST(ImageJobs, OnePageNeverFillsEveryWorker) {
  Hosts hosts;
  Answers answers(hosts);
  ImageJobs jobs([&](const std::string& url) { return hosts.fetch(url); }, {.workers = 6, .per_host = 4, .per_page = 3});
  // Sixty images over thirty slow hosts on one page.
  for (int i = 0; i < 60; ++i) {
    const std::string url = "http://slow" + std::to_string(i % 30) + ".test/" + std::to_string(i) + ".png";
    jobs.submit(1, url, answers.done(url));
  }
  jobs.submit(2, "http://good.test/a.png", answers.done("http://good.test/a.png"));
  EXPECT_TRUE(hosts.wait([&] { return answers.loaded("http://good.test/a.png"); }));
  EXPECT_EQ(hosts.started().size(), 4u);  // three of the first page, and the other page's one
  hosts.release();
  EXPECT_TRUE(hosts.wait([&] { return answers.count() == 61; }));
}

TEST(ImageJobs, AnEndedPageGivesNothingAndFreesItsPlace) {
  Hosts hosts;
  Answers answers(hosts);
  ImageJobs jobs([&](const std::string& url) { return hosts.fetch(url); }, {.workers = 4, .per_host = 4, .per_page = 4});
  for (int i = 0; i < 10; ++i) jobs.submit(7, slow(i), answers.done(slow(i)));
  EXPECT_TRUE(hosts.wait([&] { return hosts.started_held() == 4; }));
  jobs.cancel_page(7);
  {
    std::unique_lock lock(hosts.mutex());
    // The six still queued end at once, never fetched.
    EXPECT_TRUE(hosts.changed().wait_for(lock, 30s, [&] { return answers.count() == 6; }));
    for (int i = 4; i < 10; ++i) EXPECT_TRUE(answers.empty(slow(i))) << i;
  }
  hosts.release();
  // The four under way finish, and give nothing either.
  EXPECT_TRUE(hosts.wait([&] { return answers.count() == 10; }));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(answers.empty(slow(i))) << i;
  EXPECT_EQ(hosts.started().size(), 4u);
  // A new page of the same view is served as ever.
  jobs.submit(8, "http://good.test/a.png", answers.done("http://good.test/a.png"));
  EXPECT_TRUE(hosts.wait([&] { return answers.loaded("http://good.test/a.png"); }));
}

TEST(ImageJobs, HostOfAnAddress) {
  struct Case {
    const char* url;
    const char* host;
  } cases[] = {
      {"https://CDN.Example.test/a.png?x=1", "cdn.example.test"},
      {"http://user:pw@img.test:8080/p", "img.test:8080"},
      {"http://h.test", "h.test"},
      {"no scheme", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ImageJobs::host_of(c.url), c.host) << c.url;
}

}  // namespace
}  // namespace mirl::desktop::platform
