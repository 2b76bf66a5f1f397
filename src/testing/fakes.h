// Stand-ins for the platform in tests: a clock that reads what the test
// sets, a port that records its writes, a terminal that draws nothing, a
// command runner that records its calls, and a temporary directory.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/command_runner.h"
#include "platform/port.h"
#include "platform/terminal.h"

namespace qiv::testing {

class FakeClock : public Clock {
 public:
  ClockReading reading;
  // Called after each reading, to move the clock on (may be empty).
  std::function<void(ClockReading&)> advance;
  int reads = 0;
  ClockReading now() override;
  void set(int hour, int minute, int second) {
    reading.hour = hour;
    reading.minute = minute;
    reading.second = second;
  }
  // Moves the clock by `seconds` (either way), across days as a calendar does.
  void add_seconds(long seconds);
};

class FakePort : public Port {
 public:
  std::vector<int> writes;
  void write(std::uint8_t value) override { writes.push_back(value); }
};

class FakeTerminal : public Terminal {
 public:
  int draws = 0, waits = 0, suspends = 0, resumes = 0, beeps = 0;
  // Called on each wait (may be empty): a test moves its clock or sets marks here.
  std::function<void()> on_wait;
  // Until when the latest wait was to sleep.
  Deadline until;
  void draw(const ScreenCells&, int, int) override { ++draws; }
  void wait(Deadline d) override {
    ++waits;
    until = d;
    if (on_wait) on_wait();
  }
  void suspend() override { ++suspends; }
  void resume() override { ++resumes; }
  void beep() override { ++beeps; }
  void finish() override {}
  bool live() const override { return false; }
};

class FakeRunner : public CommandRunner {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> argv;
  };
  std::vector<Call> calls;
  int result = 0;  // what run() returns
  // Called on each run with the command text (argv[2]) when there is one.
  std::function<void(const std::string&)> on_run;
  int run(const std::string& program, const std::vector<std::string>& argv) override;
  // The command texts run so far (argv[2] of each call, "" when absent).
  std::vector<std::string> texts() const;
};

// A fresh directory under $TMPDIR; the current directory moves there and
// comes back (and the directory is removed) when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// Whole content of a file as bytes ("" when missing).
std::string read_file(const std::string& path);
// Replaces a file's content.
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// A session line of "sessions.lst" without its line end: `name` from
// column 1, the start in columns 17-24 and the end in columns 39-46.
std::string session_fields(const std::string& start, const std::string& end,
                           const std::string& name = "sess_01");
// The same with its CR LF.
std::string session_line(const std::string& start, const std::string& end);

}  // namespace qiv::testing

namespace qiv::testing {

// A child process started for a test, with its standard output collected.
struct ProcessResult {
  int status = -1;     // exit status, or -1 when it did not exit normally
  std::string output;  // what it wrote to standard output and error
};

// Runs `argv` in `dir` with the current environment changed by `env`
// ("NAME=value" sets, "NAME" alone removes); standard input is /dev/null.
// `while_running`, when given, is called with the child's pid once it has
// started; the child is then waited for.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& dir,
                          const std::vector<std::string>& env,
                          const std::function<void(int pid)>& while_running = {});

// Polls `ready` every 20 ms for up to `seconds`; true once it held.
bool eventually(const std::function<bool()>& ready, double seconds = 20);

}  // namespace qiv::testing
