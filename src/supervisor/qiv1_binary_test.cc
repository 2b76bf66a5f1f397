// The real qiv1 binary on a temporary station: its start-up failures and
// error paths, each ending with exit status 0 and no byte of the log lost.
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include <string>

#include "services/places.h"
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
    "   - sessions : d\xE9" "but et fin : -\r\n";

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
  EXPECT_NE(r.output.find("Erreur 53  au cpt-pgm : " + at(places::start::kLoadTable)), std::string::npos)
      << r.output;
  // Standard error is no terminal here: the cause goes there in one line too.
  EXPECT_NE(r.output.find("qiv1 : arrêt sur Erreur 53 au cpt-pgm : " + at(places::start::kLoadTable) + "\n"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(log(), kHeader);
}

TEST_F(Qiv1BinaryTest, MissingComspecStopsWithError5BeforeAnythingRuns) {
  write_file(pgm_ + "/sessions.lst", "sess_01         08:00:00              10:00:00\r\n");
  auto r = run(env({"COMSPEC"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("Erreur 5  au cpt-pgm : " + at(places::start::kRunHeure)), std::string::npos)
      << r.output;
  EXPECT_EQ(log(), kHeader + " 8" + std::string(12, ' ') + " 10 \r\n");
}

TEST_F(Qiv1BinaryTest, MissingInterpreterStopsWithError53) {
  write_file(pgm_ + "/sessions.lst", "");
  auto r = run(env({"COMSPEC=" + dir_.path() + "/no-such-interpreter"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("Erreur 53  au cpt-pgm : " + at(places::start::kRunHeure)), std::string::npos)
      << r.output;
  EXPECT_EQ(log(), kHeader);
}

TEST_F(Qiv1BinaryTest, InterpreterInMissingDirectoryStopsWithError76) {
  write_file(pgm_ + "/sessions.lst", "");
  auto r = run(env({"COMSPEC=" + dir_.path() + "/nowhere/qivcmd"}));
  EXPECT_NE(r.output.find("Erreur 76  au cpt-pgm : " + at(places::start::kRunHeure)), std::string::npos)
      << r.output;
}

TEST_F(Qiv1BinaryTest, UnwritableLogStopsAtTheFirstStep) {
  ::mkdir((pgm_ + "/qiv1.out").c_str(), 0755);  // a directory cannot be opened for output
  auto r = run(env());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("Erreur 75  au cpt-pgm : " + at(places::start::kOpenLog)), std::string::npos)
      << r.output;
}

TEST_F(Qiv1BinaryTest, ALogNamedThroughALinkIsNeverWritten) {
  // "qiv1.out" made a link to an archived file: refused, the file intact.
  write_file(dir_.path() + "/DATA/r355a.obs", "archived");
  ::symlink("../DATA/r355a.obs", (pgm_ + "/qiv1.out").c_str());
  auto r = run(env());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("Erreur 75  au cpt-pgm : " + at(places::start::kOpenLog)), std::string::npos)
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
  for (const std::string& port : std::vector<std::string>{"file:" + dir_.path() + "/nowhere/port", "parallel"}) {
    SCOPED_TRACE(port);
    auto r = run(env({"QIV1_PORT=" + port}));
    EXPECT_EQ(r.status, 0);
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

// The time of day `ahead` seconds from now, as HH:MM:SS in UT.
std::string hms_from_now(int ahead) {
  const time_t t = ::time(nullptr) + ahead;
  tm u{};
  ::gmtime_r(&t, &u);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", u.tm_hour, u.tm_min, u.tm_sec);
  return buf;
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

// A second controller started in the station while the first runs a
// session says so, with the first one's pid, and stops with status 0
// without touching the log, the port line or anything else.
TEST_F(Qiv1BinaryTest, ASecondControllerInTheStationStopsTouchingNothing) {
  write_file(pgm_ + "/sessions.lst", "sess_01  debut  " + hms_from_now(-60) +
                                         "  fin         " + hms_from_now(3600) + "\r\n");
  const std::string port = dir_.path() + "/port";
  run_qiv1(pgm_, env(), [&](int first) {
    ASSERT_TRUE(eventually([&] { return read_file(port) == "1\n"; }));
    ASSERT_TRUE(eventually([&] { return log().find("s/p sessions") != std::string::npos; }));
    const std::string log_before = log();
    const struct stat log_st = stat_of(pgm_ + "/qiv1.out");
    const struct stat port_st = stat_of(port);
    ::usleep(20 * 1000);
    auto second = run(env());
    EXPECT_EQ(second.status, 0);
    EXPECT_NE(second.output.find("tourne deja dans cette station (pid " + std::to_string(first) + ")"),
              std::string::npos)
        << second.output;
    EXPECT_EQ(second.output.find("Erreur"), std::string::npos) << second.output;
    EXPECT_EQ(log(), log_before);
    EXPECT_EQ(read_file(port), "1\n");
    const struct stat log_after = stat_of(pgm_ + "/qiv1.out");
    const struct stat port_after = stat_of(port);
    EXPECT_EQ(log_after.st_mtim.tv_nsec, log_st.st_mtim.tv_nsec);
    EXPECT_EQ(log_after.st_mtim.tv_sec, log_st.st_mtim.tv_sec);
    EXPECT_EQ(port_after.st_mtim.tv_nsec, port_st.st_mtim.tv_nsec);
    ::kill(first, SIGTERM);
  });
  // Once the first has gone, the lock is free again: a new run starts.
  write_file(pgm_ + "/sessions.lst", "");
  auto again = run_qiv1(pgm_, env(), [&](int pid) {
    EXPECT_TRUE(eventually([&] { return read_file(port) == "0\n"; }));
    ::kill(pid, SIGTERM);
  });
  EXPECT_EQ(again.output.find("tourne deja"), std::string::npos) << again.output;
  EXPECT_EQ(log(), kHeader);
}

}  // namespace
}  // namespace qiv
