#pragma once
// A loopback server on a raw socket: answers one connection with fixed bytes
// (an odd status line, say, that a library server would not write) and keeps
// the request head it read.

#include <mutex>
#include <string>
#include <thread>

namespace mirl::desktop::testing {

class RawHttpServer {
 public:
  explicit RawHttpServer(std::string answer);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return port_; }
  // The request line and headers, "" before a request came.
  std::string head() const;

 private:
  std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::string head_;
  std::thread thread_;
};

}  // namespace mirl::desktop::testing
