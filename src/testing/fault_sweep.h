// Failing every file operation in turn: a test that holds for each of
// these faults holds whichever operation a disk refuses, and whenever.
#pragma once

#include <functional>
#include <string>

#include "testing/faulty_file_system.h"

namespace qiv::testing {

// One fault of a sweep.
struct SweptFault {
  FsOp op;
  int nth;                  // the n-th call of `op` fails
  int error;                // with this errno
  bool persistent;          // and every later call of `op` too
  bool kernel_copy = true;  // false: the kernel's copy refused throughout
};
// "call 3 of rename fails with Invalid cross-device link (and every later
// one)", for a test's trace.
std::string describe(const SweptFault& fault);

// Calls `attempt` once for each fault: every operation a FaultyFileSystem
// can fail, each errno a disk gives for it (EIO for all; ENOSPC for writes,
// flushes and the kernel's copy; EXDEV for renames, as across disks, and for
// the kernel's copy, as a file system that will not), the n-th call from the
// first on until an attempt no longer reaches the n-th, once and from then
// on; each both with the kernel's copy and on a file system without it
// (FaultyFileSystem::kernel_copy), where the bytes go through read and
// write. `attempt` gets a FaultyFileSystem set to fail so; it lays out a fresh
// fixture, puts the file system in place around the work (FileSystemOverride)
// and checks what is left. Returns the number of attempts made.
int fail_each_operation(
    const std::function<void(FaultyFileSystem& faulty, const SweptFault& fault)>& attempt);

}  // namespace qiv::testing
