#include "qivcmd/programs.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "qivcmd/wildcard.h"

namespace qiv::cmd {

namespace {

bool ends_with_bat(std::string_view name) {
  return name.size() >= 4 && dospath::same_name(name.substr(name.size() - 4), ".BAT");
}

std::vector<std::string> search_directories(const Environment& env) {
  std::vector<std::string> dirs = {"."};
  const std::string path = env.get("PATH").value_or("");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of(":;", start);
    if (end == std::string::npos) end = path.size();
    const std::string_view entry = std::string_view(path).substr(start, end - start);
    if (!entry.empty()) {
      const std::string r = dospath::resolve(entry);
      if (!r.empty()) dirs.push_back(r);
    }
    start = end + 1;
  }
  return dirs;
}

}  // namespace

ProgramLookup find_program(std::string_view word, const Environment& env) {
  ProgramLookup found;
  if (word.empty()) return found;
  std::vector<std::string> dirs;
  std::string name;
  if (word.find('\\') != std::string_view::npos) {
    const PathPattern p = split_path(word);
    if (p.last.empty()) return found;
    dirs.push_back(p.dir);
    name = p.last;
  } else {
    dirs = search_directories(env);
    name = std::string(word);
  }
  const bool batch_name = ends_with_bat(name);
  for (const std::string& dir : dirs) {
    const std::vector<std::string> same = dospath::named_entries(dir, name);
    if (!batch_name) {
      for (const std::string& n : same) {
        const std::string path = join_path(dir, n);
        if (is_regular_file(path) && ::access(path.c_str(), X_OK) == 0) {
          found.kind = ProgramLookup::Kind::kProgram;
          found.path = path;
          return found;
        }
      }
    }
    for (const std::string& n : batch_name ? same : dospath::named_entries(dir, name + ".BAT")) {
      const std::string path = join_path(dir, n);
      if (is_regular_file(path)) {
        found.kind = ProgramLookup::Kind::kBatch;
        found.path = path;
        return found;
      }
    }
  }
  return found;
}

int run_program(const std::string& path, const std::vector<std::string>& argv,
                const Environment& env, ChildIo io, int* error) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env.entries()) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (io.in >= 0) posix_spawn_file_actions_adddup2(&actions, io.in, 0);
  if (io.out >= 0) posix_spawn_file_actions_adddup2(&actions, io.out, 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  struct sigaction ignore = {}, old_int = {}, old_quit = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGQUIT, &ignore, &old_quit);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  int status = -1;
  if (rc != 0) {
    *error = rc;
  } else {
    int wstatus = 0;
    pid_t w;
    while ((w = ::waitpid(pid, &wstatus, 0)) < 0 && errno == EINTR) {
    }
    if (w < 0) {
      *error = errno;
    } else if (WIFEXITED(wstatus)) {
      status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
      status = 128 + WTERMSIG(wstatus);
    }
  }
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGQUIT, &old_quit, nullptr);
  return status;
}

}  // namespace qiv::cmd
