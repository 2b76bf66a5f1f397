#include "testing/fault_sweep.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace qiv::testing {
namespace {

// Far beyond any operation's calls in one attempt of these tests: a
// safeguard against an attempt that never stops reaching its fault.
constexpr int kMostCalls = 5000;

std::vector<int> errors_for(FsOp op) {
  switch (op) {
    case FsOp::kWrite:
    case FsOp::kFsync: return {EIO, ENOSPC};
    case FsOp::kRename: return {EIO, EXDEV};
    case FsOp::kCopy: return {EIO, ENOSPC, EXDEV};
    default: return {EIO};
  }
}

}  // namespace

std::string describe(const SweptFault& f) {
  return "call " + std::to_string(f.nth) + " of " + op_name(f.op) + " fails with " +
         std::strerror(f.error) + (f.persistent ? " (and every later one)" : "") +
         (f.kernel_copy ? "" : ", on a file system without the kernel's copy");
}

int fail_each_operation(
    const std::function<void(FaultyFileSystem& faulty, const SweptFault& fault)>& attempt) {
  int attempts = 0;
  for (const bool kernel_copy : {true, false}) {
    for (const FsOp op : kEveryFsOp) {
      // Without the kernel's copy, its faults are its refusal.
      if (!kernel_copy && op == FsOp::kCopy) continue;
      for (const int error : errors_for(op)) {
        for (const bool persistent : {false, true}) {
          for (int nth = 1; nth <= kMostCalls; ++nth) {
            FaultyFileSystem faulty;
            faulty.fail(op, nth, error, persistent);
            // What is left is judged by names and bytes, not by what a
            // power cut would keep.
            faulty.reach_the_disk = false;
            faulty.kernel_copy = kernel_copy;
            attempt(faulty, {op, nth, error, persistent, kernel_copy});
            ++attempts;
            if (faulty.failed() == 0) break;  // the n-th call is no longer reached
          }
        }
      }
    }
  }
  return attempts;
}

}  // namespace qiv::testing
