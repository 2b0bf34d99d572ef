#pragma once
// The command vocabulary: one row per command with its ordered parameters and
// the way it runs. Handlers are routed separately (dispatcher.hpp).

#include <span>
#include <string_view>
#include <vector>

#include "commands/desktop_handle.hpp"

namespace mirl::desktop::commands {

enum class ArgKind : std::uint8_t {
  String,
  OptString,
  Bool,
  OptBool,
  U32,
  U64,
  OptStrings,
  Record,
  Format,  // "html" or "markdown"
};

enum class RecordKind : std::uint8_t {
  None,
  DesktopIntent,
  ColumnSetupSelection,
  ProjectProfile,
  SessionFinishInput,
  ReadingContextInput,
  AnnotationPayload,
};
inline constexpr std::size_t kRecordKindCount = 7;

enum class ParamKind : std::uint8_t { State, Handle, Arg };

struct Param {
  ParamKind kind = ParamKind::Handle;
  StateKind state = StateKind::App;   // ParamKind::State
  std::string_view name;              // state parameter name or argument key
  ArgKind arg = ArgKind::String;      // ParamKind::Arg
  RecordKind record = RecordKind::None;
  // A file or folder path (or a list of them): refused when it holds a NUL,
  // which the system calls would take as its end.
  bool path = false;
};

// Immediate rows run on the caller's (the window's) thread; spawned ones on
// the pool, alongside each other. Lane rows are the open project's: off the
// window's thread, so a big board never stops it drawing, yet one after
// another in the order they came, as they would run on the window's thread.
enum class Run : std::uint8_t { Immediate, Spawned, Lane };

struct CommandRow {
  std::string_view name;
  Run run = Run::Immediate;
  std::vector<Param> params;
  // Spawned rows: the job's name followed by "任务中断：".
  std::string_view interruption;
};

// Every row, in table order.
std::span<const CommandRow> command_rows();
// The row whose name equals `name` byte for byte; nullptr otherwise.
const CommandRow* find_command(std::string_view name);

}  // namespace mirl::desktop::commands
