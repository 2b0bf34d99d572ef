#pragma once
// A dispatcher with the watch commands routed as the program routes them,
// over a watch state and an event queue the test can look into.

#include <memory>
#include <utility>

#include "commands/dispatcher.hpp"
#include "commands/routes.hpp"
#include "lib/states.hpp"
#include "sync/token_source.hpp"

namespace mirl::desktop::testing {

struct SyncWatchDispatch {
  std::shared_ptr<SyncWatchState> watch = std::make_shared<SyncWatchState>();
  std::shared_ptr<commands::EventQueue> events = std::make_shared<commands::EventQueue>();
  std::unique_ptr<commands::Dispatcher> dispatcher;

  // `tokens`: where a start without a token looks (none: nowhere).
  explicit SyncWatchDispatch(std::shared_ptr<sync::SyncTokenSource> tokens = nullptr) {
    auto registry = std::make_shared<commands::StateRegistry>();
    registry->manage(commands::StateKind::SyncWatch, watch);
    dispatcher = std::make_unique<commands::Dispatcher>(commands::DesktopHandle(registry, events));
    commands::route_sync_watch_commands(*dispatcher);
    commands::route_sync_watch_start(*dispatcher, std::move(tokens));
  }
};

}  // namespace mirl::desktop::testing
