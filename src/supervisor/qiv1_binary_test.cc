// The real qiv1 binary on a temporary station: its start-up failures and
// error paths, each ending with exit status 0 and no byte of the log lost,
// except the refused starts (port line, station lock), which end with 1.
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include <string>

#include "runtime/places.h"
#include "testing/fakes.h"
#include "testing/rig.h"
#include "testing/station.h"

namespace qiv {
namespace {

using testing::eventually;
using testing::file_exists;
using testing::read_file;
using testing::run_qiv1;
using testing::TempDir;
using testing::write_file;

const std::string kHeader =
    "-- Compte rendu execution qiv1.exe ----\r\n"
    "   - sessions : d\xE9"
    "but et fin : -\r\n";

// The text of error place `place` in the error report.
std::string at(int place) { return std::to_string(place); }

class Qiv1BinaryTest : public ::testing::Test {
 protected:
  Qiv1BinaryTest() {
    for (const char* d : {"pgm", "local", "DATA", "sum"}) ::mkdir(d, 0755);
    pgm_ = dir_.path() + "/pgm";
  }
  // The environment of a working station; `extra` changes it.
  std::vector<std::string> env(const std::vector<std::string>& extra = {}) {
    return testing::controller_env(dir_.path(), extra);
  }
  testing::ProcessResult run(const std::vector<std::string>& env_vars) {
    return run_qiv1(pgm_, env_vars);
  }
  std::string log() { return read_file(pgm_ + "/qiv1.out"); }

  TempDir dir_;
  std::string pgm_;
};

TEST_F(Qiv1BinaryTest, MissingSessionFileStopsWithError53AfterTheHeader) {
  auto r = run(env());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("Erreur 53  au cpt-pgm : " + at(places::start::kLoadTable)),
            std::string::npos)
      << r.output;
  // Standard error is no terminal here: the cause goes there in one line too.
  EXPECT_NE(r.output.find(
                "qiv1 : arrêt sur Erreur 53 au cpt-pgm : " + at(places::start::kLoadTable) + "\n"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(log(), kHeader);
}

TEST_F(Qiv1BinaryTest, MissingComspecStopsWithError5BeforeAnythingRuns) {
  write_file(pgm_ + "/sessions.lst", "sess_01         08:00:00              10:00:00\r\n");
  auto r = run(env({"COMSPEC"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("Erreur 5  au cpt-pgm : " + at(places::start::kRunHeure)),
            std::string::npos)
      << r.output;
  EXPECT_EQ(log(), kHeader + " 8" + std::string(12, ' ') + " 10 \r\n");
}

// A programme written with LF line ends is read line by line: its table
// is in the log before the first command.
TEST_F(Qiv1BinaryTest, AProgrammeWithLfLineEndsLoadsEverySession) {
  write_file(pgm_ + "/sessions.lst",
             "Programme\nsess_01         08:00:00              10:00:00\n"
             "sess_02         12:00:00              14:00:00\n");
  auto r = run(env({"COMSPEC"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(log(), kHeader + " 8" + std::string(12, ' ') + " 10 \r\n" + " 12" +
                       std::string(11, ' ') + " 14 \r\n");
}

TEST_F(Qiv1BinaryTest, MissingInterpreterStopsWithError53) {
  write_file(pgm_ + "/sessions.lst", "");
  auto r = run(env({"COMSPEC=" + dir_.path() + "/no-such-interpreter"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("Erreur 53  au cpt-pgm : " + at(places::start::kRunHeure)),
            std::string::npos)
      << r.output;
  EXPECT_EQ(log(), kHeader);
}

TEST_F(Qiv1BinaryTest, InterpreterInMissingDirectoryStopsWithError76) {
  write_file(pgm_ + "/sessions.lst", "");
  auto r = run(env({"COMSPEC=" + dir_.path() + "/nowhere/qivcmd"}));
  EXPECT_NE(r.output.find("Erreur 76  au cpt-pgm : " + at(places::start::kRunHeure)),
            std::string::npos)
      << r.output;
}

TEST_F(Qiv1BinaryTest, UnwritableLogStopsAtTheFirstStep) {
  ::mkdir((pgm_ + "/qiv1.out").c_str(), 0755);  // a directory cannot be opened for output
  auto r = run(env());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("Erreur 75  au cpt-pgm : " + at(places::start::kOpenLog)),
            std::string::npos)
      << r.output;
}

TEST_F(Qiv1BinaryTest, ALogNamedThroughALinkIsNeverWritten) {
  // "qiv1.out" made a link to an archived file: refused, the file intact.
  write_file(dir_.path() + "/DATA/r355a.obs", "archived");
  ::symlink("../DATA/r355a.obs", (pgm_ + "/qiv1.out").c_str());
  auto r = run(env());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("Erreur 75  au cpt-pgm : " + at(places::start::kOpenLog)),
            std::string::npos)
      << r.output;
  EXPECT_EQ(read_file(dir_.path() + "/DATA/r355a.obs"), "archived");
}

TEST_F(Qiv1BinaryTest, ExistingLogOfOtherCaseIsReusedAndEmptied) {
  write_file(pgm_ + "/QIV1.OUT", "old run\r\nold lines\r\n");
  auto r = run(env());
  EXPECT_EQ(read_file(pgm_ + "/QIV1.OUT"), kHeader);
  EXPECT_FALSE(file_exists(pgm_ + "/qiv1.out"));
}

TEST_F(Qiv1BinaryTest, UnusablePortStopsBeforeOpeningAnything) {
  write_file(pgm_ + "/sessions.lst", "");
  for (const std::string& port :
       std::vector<std::string>{"file:" + dir_.path() + "/nowhere/port", "parallel"}) {
    SCOPED_TRACE(port);
    auto r = run(env({"QIV1_PORT=" + port}));
    EXPECT_EQ(r.status, 1) << "a refused start is a failure for the service manager";
    EXPECT_NE(r.output.find("QIV1_PORT"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.back() == '\n', false) << "the message has no line end";
    EXPECT_FALSE(file_exists(pgm_ + "/qiv1.out"));
  }
}

TEST_F(Qiv1BinaryTest, TerminateSignalStopsTheWaitWithACompleteLog) {
  write_file(pgm_ + "/sessions.lst", "");  // session 1 at 0 to 0 never opens
  auto r = run_qiv1(pgm_, env(), [&](int pid) {
    // The port line falls at the start of the waiting step.
    EXPECT_TRUE(eventually([&] { return read_file(dir_.path() + "/port") == "0\n"; }));
    ::kill(pid, SIGTERM);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(log(), kHeader);
  EXPECT_NE(r.output.find("Prochaine session a  0: 0: 0"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("qiv1 : arrêt sur SIGTERM\n"), std::string::npos) << r.output;
}

// A restart asked for (SIGHUP, as systemctl reload sends it) while the
// controller waits far from its session: the run ends as after SIGTERM,
// with its own cause, and leaves the request for the service manager in
// the runtime directory; a stop of another cause leaves none, and no
// runtime directory, none either.
TEST_F(Qiv1BinaryTest, ARestartAskedForWhileWaitingEndsTheRunAndLeavesTheRequest) {
  write_file(pgm_ + "/sessions.lst", "");  // session 1 never opens
  const std::string run = dir_.path() + "/run", request = run + "/qiv1.restart";
  ::mkdir(run.c_str(), 0755);
  struct Case {
    const char* name;
    int signal;
    bool runtime_directory;
    bool request;
    const char* said;
    const char* cause;
  };
  const Case cases[] = {
      {"SIGHUP under the service", SIGHUP, true, true,
       "qiv1 : arrêt pour redémarrer (redémarrage demandé)\n", "reload"},
      {"SIGHUP without a runtime directory", SIGHUP, false, false, "qiv1 : arrêt pour redémarrer",
       "reload"},
      {"SIGTERM", SIGTERM, true, false, "qiv1 : arrêt sur SIGTERM\n", "sigterm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(request.c_str());
    std::vector<std::string> vars = {"QIV1_STATUS_DIR=" + run};
    vars.push_back(c.runtime_directory ? "RUNTIME_DIRECTORY=" + run : "RUNTIME_DIRECTORY");
    int pid = 0;
    ::unlink((dir_.path() + "/port").c_str());
    auto r = run_qiv1(pgm_, env(vars), [&](int p) {
      pid = p;
      // This run waits: its status says so.
      EXPECT_TRUE(eventually([&] {
        const std::string st = read_file(run + "/qiv1.json");
        return st.find("\"pid\": " + std::to_string(p) + ",") != std::string::npos &&
               st.find("\"port\": 0") != std::string::npos;
      }));
      ::kill(p, c.signal);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(log(), kHeader);
    EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    EXPECT_EQ(file_exists(request), c.request);
    if (c.request) {
      EXPECT_EQ(read_file(request), std::to_string(pid) + "\n");
    }
    const auto status = nlohmann::json::parse(read_file(run + "/qiv1.json"));
    EXPECT_EQ(status["stop"]["cause"], c.cause);
  }
}

// The time of day `ahead` seconds from now, as HH:MM:SS in UT.
std::string hms_from_now(int ahead) {
  const time_t t = ::time(nullptr) + ahead;
  tm u{};
  ::gmtime_r(&t, &u);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", u.tm_hour, u.tm_min, u.tm_sec);
  return buf;
}

// Each start that ends before the first screen says why where the operator
// looks: one line on standard error (the service's journal), and the
// status files, which no longer show the previous run's stop; `qivstation
// status` gives the cause. A refused start ends with 1, a run-time error
// with 0 as every stop of a run.
TEST_F(Qiv1BinaryTest, StartUpFailuresAreSaidInTheJournalAndTheStatus) {
  struct Case {
    const char* what;
    std::function<void(const std::string& pgm)> setup;
    std::vector<std::string> env;
    int status;
    std::string cause;       // of the status file's stop
    std::string journal;     // the one line on standard error, "@" for the station's path
    std::string first_line;  // of qivstation status
  };
  const std::string port_message =
      "Ligne du port parallele inaccessible (QIV1_PORT=file:@/nowhere/port) : n'existe pas";
  const std::string lock_message =
      "Verrou de la station inaccessible (@/pgm/qiv1.lock) : c'est un repertoire";
  const std::string error53 =
      "arrêt sur Erreur 53 au cpt-pgm : " + std::to_string(places::start::kLoadTable);
  const std::vector<Case> cases = {
      {"the port line cannot be had",
       [](const std::string& pgm) { write_file(pgm + "/sessions.lst", ""); },
       {"QIV1_PORT=file:@/nowhere/port"},
       1,
       "port",
       "qiv1 : " + port_message + "\n",
       "QIV1 CRITICAL - démarrage refusé : " + port_message},
      {"the station lock cannot be had",
       [](const std::string& pgm) {
         write_file(pgm + "/sessions.lst", "");
         ::mkdir((pgm + "/qiv1.lock").c_str(), 0755);
       },
       {},
       1,
       "lock",
       "qiv1 : " + lock_message + "\n",
       "QIV1 CRITICAL - démarrage refusé : " + lock_message},
      {"a run-time error before the first screen",
       [](const std::string&) {},
       {},
       0,
       "error",
       "qiv1 : " + error53 + "\n",
       "QIV1 CRITICAL - arrêt sur Erreur 53 au cpt-pgm : " +
           std::to_string(places::start::kLoadTable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir station;
    for (const char* d : {"pgm", "local", "DATA", "sum", "run"}) ::mkdir(d, 0755);
    char real[4096];
    const std::string root = ::realpath(station.path().c_str(), real) ? real : station.path();
    const auto here = [&](std::string text) {
      for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, root);
      return text;
    };
    pgm_ = root + "/pgm";
    c.setup(pgm_);
    // What the previous run left: stopped by SIGTERM.
    const std::string run_dir = root + "/run";
    write_file(run_dir + "/qiv1.json",
               R"({"version":1,"pid":1,"updated":"2026-12-24T08:00:00Z","state":"stopped",)"
               R"("stop":{"cause":"sigterm"}})");
    std::vector<std::string> e;
    for (const std::string& x : c.env) e.push_back(here(x));
    e = env(e);
    e.push_back("QIV1_STATUS_DIR=" + run_dir);
    const std::string journal = root + "/journal";
    // Standard error apart from standard output, as under the service.
    auto r = testing::run_process(
        {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", testing::bin_dir() + "/qiv1", journal}, pgm_, e);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_EQ(read_file(journal), here(c.journal));
    const auto status = nlohmann::json::parse(read_file(run_dir + "/qiv1.json"), nullptr, false);
    ASSERT_TRUE(status.is_object()) << read_file(run_dir + "/qiv1.json");
    EXPECT_EQ(status["state"], "stopped");
    EXPECT_EQ(status["stop"]["cause"], c.cause);
    EXPECT_NE(status["pid"], 1);
    const auto tool =
        testing::run_process({testing::bin_dir() + "/qivstation", "status", run_dir}, "/", {});
    EXPECT_EQ(tool.status, 2) << tool.output;
    EXPECT_EQ(tool.output.substr(0, tool.output.find('\n')), here(c.first_line));
    if (c.status != 0) {
      EXPECT_EQ(status["stop"]["reason"], here(c.journal.substr(7, c.journal.size() - 8)));
      EXPECT_FALSE(file_exists(pgm_ + "/qiv1.out")) << "a refused start opens nothing";
    }
  }
}

// A stop during a session lowers the port line, and the status files show it.
TEST_F(Qiv1BinaryTest, TerminateSignalDuringASessionLowersThePortLine) {
  write_file(pgm_ + "/sessions.lst", testing::session_line(hms_from_now(-60), hms_from_now(3600)));
  const std::string run_dir = dir_.path() + "/run";
  ::mkdir(run_dir.c_str(), 0755);
  const std::string port = dir_.path() + "/port";
  auto r = testing::run_process({testing::bin_dir() + "/qiv1"}, pgm_,
                                env({"QIV1_STATUS_DIR=" + run_dir}), [&](int pid) {
                                  EXPECT_TRUE(eventually([&] { return read_file(port) == "1\n"; }));
                                  ::kill(pid, SIGTERM);
                                });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(port), "0\n");
  const auto status = nlohmann::json::parse(read_file(run_dir + "/qiv1.json"));
  EXPECT_EQ(status["port"], 0);
  EXPECT_EQ(status["stop"]["cause"], "sigterm");
  EXPECT_NE(read_file(run_dir + "/qiv1.prom").find("\nqiv1_port_line 0\n"), std::string::npos);
  EXPECT_NE(log().find("   - s/p sessions : -\r\n"), std::string::npos);
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

bool later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// True once a file written now in `dir` gets a modification time later
// than `since`'s: from then on a write to `since` changes its time too.
bool file_times_moved_on(const std::string& dir, const struct stat& since) {
  const std::string probe = dir + "/.time-probe";
  write_file(probe, "");
  const bool moved = later(stat_of(probe).st_mtim, since.st_mtim);
  ::unlink(probe.c_str());
  return moved;
}

// A second controller started in the station while the first runs a
// session says so, with the first one's pid, and stops with status 0
// without touching the log, the port line or anything else.
TEST_F(Qiv1BinaryTest, ASecondControllerInTheStationStopsTouchingNothing) {
  write_file(pgm_ + "/sessions.lst", "sess_01  debut  " + hms_from_now(-60) + "  fin         " +
                                         hms_from_now(3600) + "\r\n");
  const std::string port = dir_.path() + "/port";
  // The second one's status directory: it must stay empty.
  const std::string run_dir = dir_.path() + "/run";
  ::mkdir(run_dir.c_str(), 0755);
  const std::vector<std::string> watched = env({"QIV1_STATUS_DIR=" + run_dir});
  run_qiv1(pgm_, env(), [&](int first) {
    ASSERT_TRUE(eventually([&] { return read_file(port) == "1\n"; }));
    ASSERT_TRUE(eventually([&] { return log().find("s/p sessions") != std::string::npos; }));
    const std::string log_before = log();
    const struct stat log_st = stat_of(pgm_ + "/qiv1.out");
    const struct stat port_st = stat_of(port);
    ASSERT_TRUE(eventually([&] {
      return file_times_moved_on(dir_.path(), log_st) && file_times_moved_on(dir_.path(), port_st);
    }));
    auto second = run(watched);
    EXPECT_EQ(second.status, 0);
    const std::string message = "Un controleur qiv1 tourne deja dans cette station (pid " +
                                std::to_string(first) +
                                ") : ce lancement s'arrete sans rien toucher.";
    EXPECT_EQ(second.output, message) << "one message, once, with no line end";
    // Standard error apart (the service's journal) has it as one line too.
    const std::string journal = dir_.path() + "/journal";
    auto third = testing::run_process(
        {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", testing::bin_dir() + "/qiv1", journal}, pgm_,
        watched);
    EXPECT_EQ(third.status, 0);
    EXPECT_EQ(third.output, message);
    EXPECT_EQ(read_file(journal), "qiv1 : " + message + "\n");
    EXPECT_EQ(log(), log_before);
    EXPECT_EQ(read_file(port), "1\n");
    EXPECT_TRUE(std::filesystem::is_empty(run_dir)) << "a second controller writes no status";
    const struct stat log_after = stat_of(pgm_ + "/qiv1.out");
    const struct stat port_after = stat_of(port);
    EXPECT_EQ(log_after.st_mtim.tv_nsec, log_st.st_mtim.tv_nsec);
    EXPECT_EQ(log_after.st_mtim.tv_sec, log_st.st_mtim.tv_sec);
    EXPECT_EQ(port_after.st_mtim.tv_nsec, port_st.st_mtim.tv_nsec);
    ::kill(first, SIGTERM);
  });
  // Once the first has gone, the lock is free again: a new run starts
  // (its first write of the line is the one waited for).
  write_file(pgm_ + "/sessions.lst", "");
  ::unlink(port.c_str());
  auto again = run_qiv1(pgm_, env(), [&](int pid) {
    EXPECT_TRUE(eventually([&] { return read_file(port) == "0\n"; }));
    ::kill(pid, SIGTERM);
  });
  EXPECT_EQ(again.output.find("tourne deja"), std::string::npos) << again.output;
  EXPECT_EQ(log(), kHeader);
}

}  // namespace
}  // namespace qiv
