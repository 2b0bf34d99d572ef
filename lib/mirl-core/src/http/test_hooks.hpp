#pragma once
// Seams for tests only: nothing outside test code sets them, and no
// variable, setting or argument reaches them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mirl::http::test_hooks {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

struct Hooks {
  std::vector<std::string> resolve;          // "site.test:PORT:127.0.0.1"
  std::vector<std::uint16_t> loopback_ports;  // loopback sockets let through on these ports
  std::optional<std::chrono::milliseconds> time_limit;  // replaces every client's limit
  SteadyClock clock;                          // empty: the real steady clock
};

void set_resolve_overrides(std::vector<std::string> entries);
void allow_loopback_port(std::uint16_t port);
void set_time_limit(std::optional<std::chrono::milliseconds> limit);
void set_steady_clock(SteadyClock clock);
void reset();

// What the client reads at each request.
Hooks current();
std::chrono::steady_clock::time_point now();

}  // namespace mirl::http::test_hooks
