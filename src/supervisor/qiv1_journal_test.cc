// The real qiv1 binary with its standard output and error on a stream the
// test names as the journal's (JOURNAL_STREAM), as the service manager
// does for the headless unit: what reaches it is lines of UTF-8, the
// commands' code page converted, no screen at the stop, and a refused
// start's message as one line of its own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "testing/fakes.h"
#include "testing/rig.h"
#include "testing/station.h"

extern char** environ;

namespace qiv {
namespace {

struct JournalRun {
  int status = -1;
  std::string journal;  // every byte the stream received, to its end
};

// Runs the controller in `pgm` with `env` added, standard output and error
// on one end of a stream socket named in JOURNAL_STREAM; `until(pid,
// journal so far)` is called as bytes come, until it says done. Then the
// stream is read to its end: every writer, the relay too, has gone.
JournalRun run_on_journal(const std::string& pgm, const std::vector<std::string>& env,
                          const std::function<bool(int, const std::string&)>& until) {
  JournalRun r;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return r;
  struct stat st {};
  ::fstat(sv[1], &st);
  std::vector<std::string> all;
  for (char** e = environ; *e; ++e) all.push_back(*e);
  for (const std::string& x : env) {
    const std::string name = x.substr(0, x.find('='));
    std::erase_if(all, [&](const std::string& e) { return e.substr(0, e.find('=')) == name; });
    if (x.find('=') != std::string::npos) all.push_back(x);
  }
  all.push_back("JOURNAL_STREAM=" + std::to_string((unsigned long long)st.st_dev) + ":" +
                std::to_string((unsigned long long)st.st_ino));
  std::vector<char*> cenv;
  for (std::string& e : all) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  const std::string program = testing::bin_dir() + "/qiv1";
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, sv[1], 1);
  posix_spawn_file_actions_adddup2(&fa, sv[1], 2);
  posix_spawn_file_actions_addchdir_np(&fa, pgm.c_str());
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv, cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(sv[1]);
  if (rc != 0) {
    ::close(sv[0]);
    return r;
  }
  bool done = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    pollfd p{sv[0], POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char buf[4096];
      const ssize_t n = ::read(sv[0], buf, sizeof buf);
      if (n <= 0) break;
      r.journal.append(buf, size_t(n));
    }
    if (!done) done = until(pid, r.journal);
    if (std::chrono::steady_clock::now() > give_up) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(sv[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

// True when every byte is UTF-8 and no line holds a control character.
bool readable_lines(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F) return false;
  }
  // The converter's own check stands behind: a stray byte shows here as
  // what code page 437 makes of it, never as the byte.
  return text.find('\x82') == std::string::npos && text.find('\x85') == std::string::npos;
}

class Qiv1JournalTest : public ::testing::Test {
 protected:
  std::vector<std::string> env(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> e = {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"};
    e.insert(e.end(), extra.begin(), extra.end());
    return testing::controller_env(station_.root(), e);
  }
  testing::Station station_;
};

TEST_F(Qiv1JournalTest, TheCommandsLinesInUtf8AndNoScreenAtTheStop) {
  // "heure" a batch file whose line is code page 437, ended by CR LF.
  ::unlink(station_.path("pgm/heure").c_str());
  testing::write_file(station_.path("pgm/heure.bat"),
                      "echo Heure r\x82gl\x82"
                      "e\r\n");
  testing::write_file(station_.path("pgm/sessions.lst"),
                      testing::session_line("08:00:00", "08:00:00"));
  const JournalRun r =
      run_on_journal(station_.path("pgm"), env(), [](int pid, const std::string& j) {
        if (j.find("Heure réglée\n") == std::string::npos) return false;
        ::kill(pid, SIGTERM);
        return true;
      });
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(readable_lines(r.journal)) << r.journal;
  EXPECT_NE(r.journal.find("\nHeure réglée\n"), std::string::npos) << r.journal;
  EXPECT_NE(r.journal.find("qiv1 : arrêt sur SIGTERM\n"), std::string::npos) << r.journal;
  // The last screen is the terminal's, never the journal's.
  EXPECT_EQ(r.journal.find("Programme de Controle GPS"), std::string::npos) << r.journal;
  EXPECT_EQ(r.journal.find("Prochaine session"), std::string::npos) << r.journal;
}

TEST_F(Qiv1JournalTest, ARefusedStartIsOneLineWithItsPrefix) {
  const std::string port = station_.path("no-such-dir/port");
  const JournalRun r = run_on_journal(station_.path("pgm"), env({"QIV1_PORT=file:" + port}),
                                      [](int, const std::string&) { return true; });
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(r.journal.rfind(
                "qiv1 : Ligne du port parallele inaccessible (QIV1_PORT=file:" + port + ") : ", 0),
            0u)
      << r.journal;
  EXPECT_EQ(std::count(r.journal.begin(), r.journal.end(), '\n'), 1) << r.journal;
  EXPECT_EQ(r.journal.back(), '\n');
}

}  // namespace
}  // namespace qiv
