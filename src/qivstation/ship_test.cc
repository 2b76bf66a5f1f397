// qivstation ship against real destinations on this machine, through the
// real rclone: a local folder, and an SFTP server (rclone's own, on
// 127.0.0.1, its host key checked by the client). The built tool runs as
// the timer runs it; each case looks at what reached the destination, the
// ledger, the status and what stayed in the archive.
#include "qivstation/ship.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/spawn.h"
#include "qivstation/ship_ledger.h"
#include "qivstation/ship_status.h"
#include "testing/fakes.h"
#include "testing/rig.h"

namespace qiv::station_tool {
namespace {

namespace stdfs = std::filesystem;
using testing::eventually;
using testing::file_exists;
using testing::read_file;
using testing::write_file;

// The program `name` as PATH finds it, or "".
std::string in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return {};
}

#define NEED_RCLONE()                                                    \
  do {                                                                   \
    if (in_path("rclone").empty())                                       \
      GTEST_SKIP() << "rclone is not installed (Debian package rclone)"; \
  } while (0)

// A destination: a folder of this machine, or a folder served over SFTP
// by rclone on 127.0.0.1 that the client reaches with a key, checking the
// server's host key.
class Centre {
 public:
  enum Kind { kLocal, kSftp };
  Centre(Kind kind, const std::string& work) : kind_(kind), work_(work) {
    stdfs::create_directories(work_ + "/served/stations/zemro");
    if (kind_ == kLocal) return;
    for (const char* key : {"host", "client"}) {
      const testing::ProcessResult r = testing::run_process(
          {in_path("ssh-keygen"), "-q", "-t", "ed25519", "-N", "", "-f", work_ + "/" + key}, work_,
          {});
      if (r.status != 0) throw std::runtime_error("ssh-keygen: " + r.output);
    }
    start();
  }
  ~Centre() { stop(); }
  Centre(const Centre&) = delete;
  Centre& operator=(const Centre&) = delete;

  std::string to() const {
    return kind_ == kLocal ? work_ + "/served/stations/zemro" : "centre:stations/zemro";
  }
  std::string config() const { return work_ + "/rclone.conf"; }
  // Where a shipped file lies on this machine.
  std::string file(const std::string& rel) const { return work_ + "/served/stations/zemro/" + rel; }

  // The SFTP server, on the port it had before when it had one.
  void start() {
    if (kind_ == kLocal || pid_ > 0) return;
    const std::string log = work_ + "/server.log";
    write_file(log, "");
    SpawnRequest r;
    r.program = in_path("rclone");
    r.argv = {"rclone", "serve", "sftp", work_ + "/served", "--addr",
              "127.0.0.1:" + std::to_string(port_), "--key", work_ + "/host", "--authorized-keys",
              work_ + "/client.pub", "--config", "/dev/null",
              // The served folder is changed behind the server's back: no cache.
              "--dir-cache-time", "0s", "--poll-interval", "0"};
    r.stdin_path = "/dev/null";
    r.stderr_path = log;
    r.own_group = true;
    if (spawn_child(r, &pid_) != 0) throw std::runtime_error("rclone serve sftp does not start");
    const std::string mark = "listening on 127.0.0.1:";
    if (!eventually([&] { return read_file(log).find(mark) != std::string::npos; }))
      throw std::runtime_error("rclone serve sftp: " + read_file(log));
    const std::string text = read_file(log);
    port_ = std::stoi(text.substr(text.find(mark) + mark.size()));
    const std::string host = read_file(work_ + "/host.pub");
    write_file(work_ + "/known_hosts", "[127.0.0.1]:" + std::to_string(port_) + " " +
                                           host.substr(0, host.rfind(' ')) + "\n");
    write_file(config(), "[centre]\ntype = sftp\nhost = 127.0.0.1\nport = " +
                             std::to_string(port_) + "\nuser = zemro\nkey_file = " + work_ +
                             "/client\nknown_hosts_file = " + work_ + "/known_hosts\n");
    ::chmod(config().c_str(), 0600);
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  Kind kind_;
  std::string work_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A station with its archive, and the tool run on it as the service runs it.
class ShipStation {
 public:
  ShipStation() : root_(dir_.path() + "/station") {
    for (const char* d : {"", "/pgm", "/local", "/DATA", "/DATA/versions", "/sum", "/status"})
      stdfs::create_directories(root_ + d);
  }
  const std::string& root() const { return root_; }
  std::string data(const std::string& rel) const { return root_ + "/DATA/" + rel; }
  std::string work() const { return dir_.path(); }

  // A file of the archive, last changed `age` seconds ago.
  void put(const std::string& rel, const std::string& bytes, std::time_t age = 60) const {
    write_file(data(rel), bytes);
    age_file(data(rel), age);
  }
  static void age_file(const std::string& path, std::time_t age) {
    const timespec t{std::time(nullptr) - age, 0};
    const timespec times[2] = {t, t};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }

  testing::ProcessResult ship(const Centre& centre, const std::vector<std::string>& extra = {},
                              const std::vector<std::string>& args = {},
                              const std::function<void(int)>& while_running = {}) const {
    std::vector<std::string> env = {"QIV1_SHIP_TO=" + centre.to(),
                                    "QIV1_SHIP_RCLONE_CONFIG=" + centre.config(),
                                    "QIV1_STATUS_DIR=" + root_ + "/status",
                                    "QIV1_KEEP_DAYS",
                                    "QIV1_SHIP_BWLIMIT",
                                    "QIV1_SHIP_MAX_SECONDS",
                                    "QIV1_SHIP_CHECK_HOURS",
                                    "QIV1_SHIP_MAX_AGE_HOURS",
                                    "TMPDIR=" + dir_.path()};
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<std::string> argv = {testing::bin_dir() + "/qivstation", "ship", root_};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run_process(argv, root_ + "/pgm", env, while_running);
  }
  Ledger ledger() const {
    Ledger l;
    read_ledger(ledger_path(root_), &l);
    return l;
  }
  ShipStatus status() const {
    std::string why;
    const std::optional<ShipStatus> s =
        parse_ship_status(read_file(root_ + "/status/qiv1-ship.json"), &why);
    if (!s) throw std::runtime_error("qiv1-ship.json: " + why);
    return *s;
  }
  std::string prom() const { return read_file(root_ + "/status/qiv1-ship.prom"); }

 private:
  testing::TempDir dir_;
  std::string root_;
};

// The destination holds `rel` with exactly the bytes the archive has.
::testing::AssertionResult shipped(const ShipStation& st, const Centre& c, const std::string& rel,
                                   const std::string& bytes) {
  if (!file_exists(c.file(rel)))
    return ::testing::AssertionFailure() << rel << " is not at the destination";
  if (read_file(c.file(rel)) != bytes)
    return ::testing::AssertionFailure() << rel << " differs at the destination";
  const Ledger l = st.ledger();
  const LedgerRecord* r = l.find(c.to(), rel);
  if (!r) return ::testing::AssertionFailure() << rel << " is not in the ledger";
  if (r->size != bytes.size())
    return ::testing::AssertionFailure() << rel << " has another size in the ledger";
  return ::testing::AssertionSuccess();
}

class ShipTo : public ::testing::TestWithParam<Centre::Kind> {
 protected:
  void SetUp() override {
    if (in_path("rclone").empty())
      GTEST_SKIP() << "rclone is not installed (Debian package rclone)";
    if (GetParam() == Centre::kSftp && in_path("ssh-keygen").empty())
      GTEST_SKIP() << "ssh-keygen is not installed (Debian package openssh-client)";
    centre_ = std::make_unique<Centre>(GetParam(), station_.work() + "/centre");
  }
  ShipStation station_;
  std::unique_ptr<Centre> centre_;
};

INSTANTIATE_TEST_SUITE_P(Destinations, ShipTo, ::testing::Values(Centre::kLocal, Centre::kSftp),
                         [](const auto& info) {
                           return info.param == Centre::kLocal ? "Local" : "Sftp";
                         });

TEST_P(ShipTo, SendsTheArchiveOnceCheckedAndRecorded) {
  const Centre& c = *centre_;
  // Names that a shell or an option parser would take for something else
  // are names like the others; files that are not received ones, hidden
  // ones and links are not the archive's.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"r0010010.26o", "obs 1\r\n"},
      {"R0010010.26N", "nav\r\n"},
      {"versions/r0010010.26o.20261224T063031Z", "obs 0\r\n"},
      {"r-rf --config=x;$(touch y) * 'é\\", "odd\r\n"},
      {"r espace", ""},
  };
  for (const auto& [rel, bytes] : files) station_.put(rel, bytes, 3600);
  station_.put("notes.txt", "operator's");
  station_.put(".qivcmd-99-abcdef", "being written");
  ::symlink("/etc/passwd", station_.data("rlink").c_str());
  // A name no list of rclone's carries as it is: said, and left waiting.
  station_.put("r\ttab\nline", "control bytes", 3600);

  const testing::ProcessResult first = station_.ship(c);
  ASSERT_EQ(first.status, 1) << first.output;
  EXPECT_NE(first.output.find("ATTENTION : r?tab?line : "), std::string::npos) << first.output;
  for (const auto& [rel, bytes] : files)
    EXPECT_TRUE(shipped(station_, c, rel, bytes)) << first.output;
  for (const char* other : {"notes.txt", ".qivcmd-99-abcdef", "rlink", "y"})
    EXPECT_FALSE(file_exists(c.file(other)));
  EXPECT_FALSE(file_exists(station_.root() + "/pgm/y"));
  // The ledger's digest is the file's.
  EXPECT_EQ(station_.ledger().find(c.to(), "r0010010.26o")->sha256,
            "d013f204ffd6f40ee858747ca9b107f498c81e996b64acdebe6bc9e18ad33ff2");
  EXPECT_NE(first.output.find("envoyé et vérifié (md5) : r0010010.26o (7 octets)"),
            std::string::npos)
      << first.output;
  const ShipStatus s = station_.status();
  EXPECT_EQ(s.outcome, ShipOutcome::kPartial);
  EXPECT_EQ(s.backlog_files, 1) << first.output;
  EXPECT_EQ(s.verified_files, long(files.size()));
  EXPECT_EQ(s.shipped_files, long(files.size()));
  EXPECT_TRUE(s.last_success);
  EXPECT_NE(station_.prom().find("\nqiv1_ship_backlog_files 1\n"), std::string::npos);

  // Renamed, it goes; then nothing new: nothing is sent again.
  ASSERT_EQ(::rename(station_.data("r\ttab\nline").c_str(), station_.data("r_tab_line").c_str()),
            0);
  ASSERT_EQ(station_.ship(c).status, 0);
  EXPECT_TRUE(shipped(station_, c, "r_tab_line", "control bytes"));
  const testing::ProcessResult second = station_.ship(c);
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_NE(second.output.find("Bilan : 0 envoyé(s)"), std::string::npos) << second.output;
  EXPECT_EQ(station_.status().verified_files, long(files.size()) + 1);
  EXPECT_EQ(station_.status().backlog_files, 0);
}

TEST_P(ShipTo, AFileReplacedByANewerVersionGoesAgainWithTheOlderInVersions) {
  const Centre& c = *centre_;
  station_.put("r0010010.26o", "first", 7200);
  ASSERT_EQ(station_.ship(c).status, 0);
  // The controller keeps the older file in versions/ and archives the newer.
  ASSERT_EQ(::rename(station_.data("r0010010.26o").c_str(),
                     station_.data("versions/r0010010.26o.20270103T120000Z").c_str()),
            0);
  station_.put("r0010010.26o", "second, longer", 60);
  const testing::ProcessResult r = station_.ship(c);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(shipped(station_, c, "r0010010.26o", "second, longer"));
  EXPECT_TRUE(shipped(station_, c, "versions/r0010010.26o.20270103T120000Z", "first"));
  EXPECT_EQ(r.output.find("mis dans"), std::string::npos)
      << "the older one is in versions already: " << r.output;
}

TEST_P(ShipTo, AFileChangedAtTheDestinationIsFoundAndSentAgain) {
  const Centre& c = *centre_;
  station_.put("r0010010.26o", "the station's bytes");
  station_.put("r0010020.26o", "other bytes");
  ASSERT_EQ(station_.ship(c).status, 0);
  struct Case {
    const char* what;
    std::string rel, bytes;
    std::vector<std::string> env;
    const char* said;
  } cases[] = {
      // Another size: seen by the listing of every run.
      {"shortened", "r0010010.26o", "cut", {}, "n'a plus sa taille au centre"},
      // The same size: seen by the hash check (here at every run).
      {"same size",
       "r0010020.26o",
       "OTHER BYTES",
       {"QIV1_SHIP_CHECK_HOURS=0"},
       "n'est plus le même au centre"},
      {"removed", "r0010010.26o", "", {}, "n'est plus au centre"},
  };
  for (const Case& k : cases) {
    if (k.bytes.empty()) {
      ASSERT_EQ(::unlink(c.file(k.rel).c_str()), 0);
    } else {
      write_file(c.file(k.rel), k.bytes);
    }
    const testing::ProcessResult r = station_.ship(c, k.env);
    EXPECT_EQ(r.status, 0) << k.what << "\n" << r.output;
    EXPECT_NE(r.output.find(k.rel + " " + k.said), std::string::npos) << k.what << "\n" << r.output;
    EXPECT_TRUE(shipped(station_, c, k.rel, read_file(station_.data(k.rel)))) << k.what;
  }
}

TEST_P(ShipTo, RetentionRemovesOnlyOldFilesTheCentreHoldsAndStillLists) {
  const Centre& c = *centre_;
  const std::time_t days = 86400;
  station_.put("versions/r0010010.26o.20261201T000000Z", "old version", 40 * days);
  station_.put("r0010010.26o", "old", 40 * days);
  station_.put("r0020010.26o", "lost at the centre", 40 * days);
  station_.put("r0030010.26o", "changed here", 40 * days);
  station_.put("r0300010.26o", "recent", 2 * days);
  ASSERT_EQ(station_.ship(c).status, 0);
  // The destination loses one; one changes here under its old attributes.
  ASSERT_EQ(::unlink(c.file("r0020010.26o").c_str()), 0);
  write_file(station_.data("r0030010.26o"), "CHANGED HERE");
  ShipStation::age_file(station_.data("r0030010.26o"), 40 * days + 100);
  const std::string ledger_before = read_file(ledger_path(station_.root()));

  const testing::ProcessResult dry = station_.ship(c, {"QIV1_KEEP_DAYS=30"}, {"--dry-run"});
  EXPECT_EQ(dry.status, 1) << dry.output;  // the lost one waits to go again
  for (const char* gone :
       {"retirerait : versions/r0010010.26o.20261201T000000Z", "retirerait : r0010010.26o",
        "gardé : r0020010.26o : pas encore vérifié au centre",
        "gardé : r0030010.26o : il n'a plus les octets vérifiés au centre",
        "enverrait : r0020010.26o", "2 fichier(s) seraient retirés"})
    EXPECT_NE(dry.output.find(gone), std::string::npos) << gone << "\n" << dry.output;
  EXPECT_EQ(dry.output.find("r0300010.26o"), std::string::npos)
      << "recent files are not looked at\n"
      << dry.output;
  for (const char* rel : {"versions/r0010010.26o.20261201T000000Z", "r0010010.26o", "r0020010.26o"})
    EXPECT_TRUE(file_exists(station_.data(rel))) << "a dry run removes nothing: " << rel;
  EXPECT_FALSE(file_exists(c.file("r0020010.26o"))) << "a dry run sends nothing";
  EXPECT_EQ(read_file(ledger_path(station_.root())), ledger_before) << "a dry run writes nothing";

  const testing::ProcessResult r = station_.ship(c, {"QIV1_KEEP_DAYS=30"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(file_exists(station_.data("versions/r0010010.26o.20261201T000000Z"))) << r.output;
  EXPECT_FALSE(file_exists(station_.data("r0010010.26o")));
  // The file the centre had lost stays, and is at the centre again; the
  // changed one stays (and goes again); the recent one stays.
  EXPECT_TRUE(file_exists(station_.data("r0020010.26o")));
  EXPECT_TRUE(shipped(station_, c, "r0020010.26o", "lost at the centre"));
  EXPECT_TRUE(shipped(station_, c, "r0030010.26o", "CHANGED HERE"));
  EXPECT_TRUE(file_exists(station_.data("r0300010.26o")));
  // Nothing is ever deleted at the destination.
  for (const char* rel : {"versions/r0010010.26o.20261201T000000Z", "r0010010.26o", "r0300010.26o"})
    EXPECT_TRUE(file_exists(c.file(rel))) << rel;
  const ShipStatus s = station_.status();
  EXPECT_EQ(s.removed_files, 2);
  EXPECT_EQ(s.keep_days, 30);
  EXPECT_FALSE(file_exists(station_.data(kRetentionAside)));
}

TEST_P(ShipTo, OlderBytesTheStationNoLongerHoldsAreNeverWrittenOverAtTheCentre) {
  const Centre& c = *centre_;
  station_.put("r0010010.26o", "last year's", 400 * 86400);
  ASSERT_EQ(station_.ship(c, {"QIV1_KEEP_DAYS=30"}).status, 0);
  ASSERT_EQ(station_.ship(c, {"QIV1_KEEP_DAYS=30"}).status, 0);
  ASSERT_FALSE(file_exists(station_.data("r0010010.26o"))) << "retention removed it";
  // The name comes back a year later with other bytes.
  station_.put("r0010010.26o", "this year's");
  const testing::ProcessResult r = station_.ship(c, {"QIV1_KEEP_DAYS=30"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(shipped(station_, c, "r0010010.26o", "this year's"));
  std::vector<std::string> kept;
  for (const auto& e : stdfs::directory_iterator(c.file("versions")))
    kept.push_back(e.path().filename());
  ASSERT_EQ(kept.size(), 1u) << r.output;
  EXPECT_TRUE(kept[0].starts_with("r0010010.26o.")) << kept[0];
  EXPECT_EQ(read_file(c.file("versions/" + kept[0])), "last year's");
  EXPECT_NE(station_.ledger().find(c.to(), "versions/" + kept[0]), nullptr);
}

TEST_P(ShipTo, ARetentionCutMidwayIsFinishedOrUndone) {
  const Centre& c = *centre_;
  station_.put("r0010010.26o", "checked", 40 * 86400);
  station_.put("r0020010.26o", "never shipped", 40 * 86400);
  ASSERT_EQ(station_.ship(c).status, 0);
  // A run killed after moving its files aside: one it had checked, one it
  // had not (as the controller's newer file would be).
  stdfs::create_directories(station_.data(kRetentionAside));
  ASSERT_EQ(::rename(station_.data("r0010010.26o").c_str(),
                     (station_.data(kRetentionAside) + "/r0010010.26o").c_str()),
            0);
  write_file(station_.data(kRetentionAside) + "/r0030010.26o", "newer, unshipped");
  const testing::ProcessResult r = station_.ship(c);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(file_exists(station_.data("r0010010.26o")));
  EXPECT_TRUE(file_exists(c.file("r0010010.26o")));
  EXPECT_EQ(read_file(station_.data("r0030010.26o")), "newer, unshipped");
  EXPECT_TRUE(shipped(station_, c, "r0030010.26o", "newer, unshipped"));
  EXPECT_FALSE(file_exists(station_.data(kRetentionAside)));
}

TEST_P(ShipTo, OneRunAtATime) {
  const Centre& c = *centre_;
  station_.put("r0010010.26o", "data");
  stdfs::create_directories(station_.root() + "/envoi");
  const int fd = ::open((station_.root() + "/envoi/envoi.lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const testing::ProcessResult busy = station_.ship(c);
  EXPECT_EQ(busy.status, 0);
  EXPECT_NE(busy.output.find("Un envoi tourne déjà"), std::string::npos) << busy.output;
  EXPECT_FALSE(file_exists(c.file("r0010010.26o")));
  ::close(fd);
  EXPECT_EQ(station_.ship(c).status, 0);
  EXPECT_TRUE(file_exists(c.file("r0010010.26o")));
}

// The destination down for several dumps, then back: the backlog grows
// and is said, nothing is recorded or removed meanwhile, and it all goes
// once the server answers again.
TEST(ShipOutage, BacklogGrowsThenGoesWhenTheServerIsBack) {
  NEED_RCLONE();
  if (in_path("ssh-keygen").empty())
    GTEST_SKIP() << "ssh-keygen is not installed (Debian package openssh-client)";
  ShipStation st;
  Centre c(Centre::kSftp, st.work() + "/centre");
  st.put("r0010010.26o", "before the outage", 40 * 86400);
  ASSERT_EQ(st.ship(c).status, 0);
  c.stop();
  std::optional<std::time_t> failing_since;
  for (int dump = 1; dump <= 3; ++dump) {
    st.put("r00" + std::to_string(dump) + "0020.26o", "dump " + std::to_string(dump), 10 * 60);
    const testing::ProcessResult r = st.ship(c, {"QIV1_KEEP_DAYS=0"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("connection refused"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Rétention : rien n'est retiré"), std::string::npos) << r.output;
    const ShipStatus s = st.status();
    EXPECT_EQ(s.outcome, ShipOutcome::kFailed);
    EXPECT_EQ(s.backlog_files, dump);
    EXPECT_NE(s.last_error.find("connection refused"), std::string::npos);
    ASSERT_TRUE(s.failing_since);
    if (failing_since) {
      EXPECT_EQ(*s.failing_since, *failing_since) << "failing since the first failure";
    }
    failing_since = s.failing_since;
    EXPECT_NE(st.prom().find("\nqiv1_ship_failing_since_timestamp_seconds "), std::string::npos);
    EXPECT_NE(st.prom().find("\nqiv1_ship_backlog_files " + std::to_string(dump) + "\n"),
              std::string::npos);
  }
  EXPECT_TRUE(file_exists(st.data("r0010010.26o")))
      << "nothing removed while the centre cannot be listed";
  EXPECT_EQ(st.ledger().size(), 1u);

  c.start();
  const testing::ProcessResult back = st.ship(c, {"QIV1_KEEP_DAYS=0"});
  ASSERT_EQ(back.status, 0) << back.output;
  for (int dump = 1; dump <= 3; ++dump) {
    const std::string rel = "r00" + std::to_string(dump) + "0020.26o";
    EXPECT_TRUE(shipped(st, c, rel, "dump " + std::to_string(dump))) << back.output;
    EXPECT_TRUE(file_exists(st.data(rel)))
        << "just shipped: removed only once listed there by a later run";
  }
  EXPECT_FALSE(file_exists(st.data("r0010010.26o")))
      << "held and listed at the centre: retention takes it";
  const ShipStatus s = st.status();
  EXPECT_EQ(s.outcome, ShipOutcome::kOk);
  EXPECT_EQ(s.backlog_files, 0);
  EXPECT_FALSE(s.failing_since);
  EXPECT_EQ(st.prom().find("\nqiv1_ship_failing_since_timestamp_seconds "), std::string::npos);
}

// A transfer cut by SIGKILL (the tool and rclone with it, as a power cut
// or the service manager's kill would): the partial file at the
// destination is never recorded as shipped, and the next run sends it whole.
TEST(ShipKilled, APartialTransferIsNeverRecordedAndGoesWholeNextTime) {
  NEED_RCLONE();
  if (in_path("ssh-keygen").empty())
    GTEST_SKIP() << "ssh-keygen is not installed (Debian package openssh-client)";
  ShipStation st;
  Centre c(Centre::kSftp, st.work() + "/centre");
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 7919) >> 3);
  st.put("r0010010.26o", big);
  bool cut = false;
  const testing::ProcessResult r = st.ship(c, {"QIV1_SHIP_BWLIMIT=128k"}, {}, [&](int pid) {
    cut = eventually([&] {
      struct stat s {};
      return ::stat(c.file("r0010010.26o").c_str(), &s) == 0 && s.st_size > 0;
    });
    std::istringstream children(
        read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    for (int child; children >> child;) ::kill(child, SIGKILL);
    ::kill(pid, SIGKILL);
  });
  ASSERT_TRUE(cut) << r.output;
  ASSERT_LT(stdfs::file_size(c.file("r0010010.26o")), big.size()) << "the transfer was not cut";
  EXPECT_EQ(st.ledger().find(c.to(), "r0010010.26o"), nullptr);

  // The server is started again, so no write of the killed session can
  // still land on the file while the next run sends and checks it.
  c.stop();
  c.start();
  const testing::ProcessResult again = st.ship(c);
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_TRUE(shipped(st, c, "r0010010.26o", big));
}

// Settings that would reach further than they say stop the run before
// anything is sent, and say so in the status.
TEST(ShipRefused, UnsafeOrWrongSettingsStopTheRun) {
  ShipStation st;
  Centre c(Centre::kLocal, st.work() + "/centre");
  st.put("r0010010.26o", "data");
  struct Case {
    std::vector<std::string> env;
    const char* said;
  } cases[] = {
      {{"QIV1_SHIP_TO=:sftp,host=centre,pass=secret:stations"}, "secrets"},
      {{"QIV1_SHIP_TO=relative/path"}, "chemin absolu"},
      {{"QIV1_KEEP_DAYS=forever"}, "QIV1_KEEP_DAYS"},
      {{"QIV1_SHIP_BWLIMIT=--delete"}, "QIV1_SHIP_BWLIMIT"},
      {{"QIV1_SHIP_TO=centre:stations", "QIV1_SHIP_RCLONE_CONFIG=" + st.work() + "/missing.conf"},
       "ne s'ouvre pas"},
  };
  for (const Case& k : cases) {
    const testing::ProcessResult r = st.ship(c, k.env);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(k.said), std::string::npos) << r.output;
    EXPECT_EQ(st.status().outcome, ShipOutcome::kFailed);
    EXPECT_NE(st.status().last_error.find(k.said), std::string::npos);
  }
  EXPECT_FALSE(file_exists(c.file("r0010010.26o")));
  // A local destination that is not there (a disk not mounted) is never
  // made in its place.
  if (!in_path("rclone").empty()) {
    const testing::ProcessResult unmounted =
        st.ship(c, {"QIV1_SHIP_TO=" + st.work() + "/disk/zemro"});
    EXPECT_EQ(unmounted.status, 1) << unmounted.output;
    EXPECT_NE(unmounted.output.find("n'est pas là (disque non monté ?)"), std::string::npos)
        << unmounted.output;
    EXPECT_FALSE(stdfs::exists(st.work() + "/disk"));
  }
  const testing::ProcessResult off = st.ship(c, {"QIV1_SHIP_TO"});
  EXPECT_EQ(off.status, 0);
  EXPECT_NE(off.output.find("QIV1_SHIP_TO n'est pas réglé"), std::string::npos);
  EXPECT_FALSE(st.status().configured);
}

}  // namespace
}  // namespace qiv::station_tool
