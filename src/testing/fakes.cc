/*
 * Gives tests scripted replacements along with real scratch resources. The clock and the runner
 * keep their record in public fields and call an optional hook, through which a test can change
 * state mid-run. A temporary directory moves the whole process's current directory, so relative
 * paths given to the file helpers land inside it. A child's output is read back only after the
 * child has been waited for.
 */
#include "testing/fakes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qiv::testing {

ClockReading FakeClock::now() {
  ++reads;
  ClockReading r = reading;
  // r was copied before this, so a change made here shows only in the next reading: a clock moved
  // from 10:00 to 10:01 still answers 10:00 now.
  if (advance) advance(reading);
  return r;
}

void FakeClock::add_seconds(long seconds) {
  const int millisecond = reading.millisecond;
  reading = reading_at_epoch(epoch_seconds(reading) + seconds);
  reading.millisecond = millisecond;
}

int FakeRunner::run(const std::string& program, const std::vector<std::string>& argv) {
  calls.push_back({program, argv});
  // The call is already in `calls` when the hook runs, and `result` is read after it, so the hook
  // can look at the one and set the other.
  if (on_run) on_run(argv.size() > 2 ? argv[2] : std::string());
  return result;
}

std::vector<std::string> FakeRunner::texts() const {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(c.argv.size() > 2 ? c.argv[2] : std::string());
  return out;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/qiv-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's in templ itself, so templ is the path only after
  // this succeeds.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
  // Give back write rights a test may have taken away, then remove.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Done before the increment, which has to open this directory to go down into it.
    if (it->is_directory(ec)) ::chmod(it->path().c_str(), 0755);
  }
  ::chmod(path_.c_str(), 0755);
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string session_fields(const std::string& start, const std::string& end,
                           const std::string& name) {
  // "sess_01" has 7 characters and gets 9 spaces. A name longer than 16 gets none, where the
  // unsigned subtraction would wrap round, and pushes the later fields right.
  std::string l = name + std::string(name.size() < 16 ? 16 - name.size() : 0, ' ') + start;
  return l + std::string(14, ' ') + end;
}

std::string session_line(const std::string& start, const std::string& end) {
  return session_fields(start, end) + "\r\n";
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace qiv::testing

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace qiv::testing {

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& dir,
                          const std::vector<std::string>& env,
                          const std::function<void(int pid)>& while_running) {
  // The current environment, then each change in order: a later change
  // of the same name wins.
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.push_back(*e);
  for (const auto& x : env) {
    const std::string name = x.substr(0, x.find('='));
    // Compares whole names, so "A=2" drops "A=1" but keeps "AB=1".
    std::erase_if(envs, [&](const std::string& e) { return e.substr(0, e.find('=')) == name; });
    if (x.find('=') != std::string::npos) envs.push_back(x);
  }
  // These pointers borrow from argv and envs, so neither may change until the spawn is done.
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  // Output goes to a file, so a long-running child never blocks on a pipe.
  char out_name[] = "/tmp/qiv-test-out-XXXXXX";
  int out = ::mkstemp(out_name);
  ::unlink(out_name);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Both streams share one file offset, so their writes follow each other instead of overwriting;
  // the parent shares it too and must rewind before reading.
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  posix_spawn_file_actions_adddup2(&fa, out, 2);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  pid_t pid = -1;
  ProcessResult result;
  int rc = ::posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    ::close(out);
    result.output = std::string("spawn failed: ") + std::strerror(rc);
    return result;
  }
  // The child has not been reaped yet, so its pid cannot have passed to another process.
  if (while_running) while_running(pid);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  ::lseek(out, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out, buf, sizeof buf)) > 0) result.output.append(buf, size_t(n));
  ::close(out);
  return result;
}

bool eventually(const std::function<bool()>& ready, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the deadline, so a condition met during the final sleep counts, and
  // `seconds` of 0 still asks once.
  return ready();
}

}  // namespace qiv::testing
