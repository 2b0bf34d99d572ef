#include "support/raw_http_server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mirl::desktop::testing {

RawHttpServer::RawHttpServer(std::string answer) : answer_(std::move(answer)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;  // port 0: every request to it fails
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] {
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string head;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      head_ = head.substr(0, head.find("\r\n\r\n"));
    }
    std::size_t done = 0;
    while (done < answer_.size()) {
      const ssize_t n = ::write(c, answer_.data() + done, answer_.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(c);
  });
}

RawHttpServer::~RawHttpServer() {
  // Wakes a thread still waiting in accept.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

std::string RawHttpServer::head() const {
  std::lock_guard lock(mutex_);
  return head_;
}

}  // namespace mirl::desktop::testing
