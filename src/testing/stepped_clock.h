// A clock the test moves on, for the built controller it starts: the
// preloaded libfaketime reads the offset from a file the test rewrites, so
// every process of the run (the controller, the interpreter, the dump
// program) sees the same time, and a session ends when the test has seen
// what comes before its end, not seconds later. The monotonic clock stays
// real. Where libfaketime is not installed there is none: the test runs on
// the real clock and waits for it (available() says which).
#pragma once

#include <glob.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "testing/fakes.h"

namespace qiv::testing {

class SteppedClock {
 public:
  // The offset file `file`, holding no offset yet.
  explicit SteppedClock(std::string file) : file_(std::move(file)) {
    glob_t g{};
    if (::glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &g) == 0 && g.gl_pathc > 0)
      library_ = g.gl_pathv[0];
    ::globfree(&g);
    write();
  }
  bool available() const { return !library_.empty(); }
  // What the run's environment adds (nothing without libfaketime).
  std::vector<std::string> env() const {
    if (!available()) return {};
    // The sanitizer runtime, where there is one, must tolerate the preload.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_options =
        std::string(asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
    return {"LD_PRELOAD=" + library_, "FAKETIME_TIMESTAMP_FILE=" + file_,
            "FAKETIME_NO_CACHE=1",    "DONT_FAKE_MONOTONIC=1",
            "NO_FAKE_STAT=1",         "ASAN_OPTIONS=" + asan_options};
  }
  // The controller's time now, in seconds since 1970.
  std::time_t now() const { return std::time(nullptr) + offset_; }
  // Moves the clock on by `seconds` (nothing without libfaketime).
  void step(long seconds) {
    if (!available()) return;
    offset_ += seconds;
    write();
  }

 private:
  void write() const {
    write_file(file_ + ".tmp", (offset_ < 0 ? "" : "+") + std::to_string(offset_) + "\n");
    std::rename((file_ + ".tmp").c_str(), file_.c_str());
  }
  std::string file_;
  std::string library_;
  long offset_ = 0;
};

}  // namespace qiv::testing
