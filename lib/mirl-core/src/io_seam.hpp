#pragma once
// A seam for tests: failures injected into the steps of
// write_new_file_exclusive, so the clean-up after each one can be seen.

#include <chrono>
#include <functional>
#include <system_error>

namespace mirl::io::seam {

enum class ExclusiveWriteStep {
  Write,   // the bytes into the temporary file
  Sync,    // fsync of the temporary file
  Rename,  // renameat2 with RENAME_NOREPLACE
  Link,    // the fallback where the file system refuses that flag
};

// Asked before each step; an error code given back fails that step with it
// instead of the system call (EINVAL at Rename takes the fallback).
using ExclusiveWriteFault = std::function<std::error_code(ExclusiveWriteStep)>;

// Replaces the fault for the whole process; an empty function removes it.
void set_exclusive_write_fault(ExclusiveWriteFault fault);

// Asked before write_atomic writes its temporary file; an error code given
// back fails the write with it (the temporary file is then removed).
using AtomicWriteFault = std::function<std::error_code()>;
void set_atomic_write_fault(AtomicWriteFault fault);

// Called in place of the sleep while a freshly changed task file settles, so
// a test can change the file where a writer would; an empty function sleeps.
using SettleWait = std::function<void(std::chrono::nanoseconds)>;
void set_settle_wait(SettleWait wait);

}  // namespace mirl::io::seam
